// The note features: templates, daily notes and their preferences. Their commands, completion
// and the daily-note bar register from register.ts.
export * from "./daily";
export * from "./dateFormat";
export * from "./prefs";
export { NotesHost } from "./NotesHost";
