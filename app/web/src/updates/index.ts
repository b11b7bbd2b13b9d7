// Updates: the updater of the page, the "What's new" notes and the About tab settings shows.
export * from "./AboutTab";
export * from "./page";
export * from "./whatsNew";
