// Bookmarks of notes and headings: the stored list and its changes, shown by the explorer, the
// search pane, the outline and the palette.
export * from "./bookmarks";
