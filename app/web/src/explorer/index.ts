// The file explorer: the note index the switcher and the editor look names up in, and the
// explorer's stored state that settings change.
export * from "./noteIndex";
export * from "./state";
