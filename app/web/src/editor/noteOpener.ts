// How views inside the editor open another note in the workspace; set by the note tab.
let opener: (path: string) => void = () => undefined;

export function setNoteOpener(open: (path: string) => void): void {
  opener = open;
}

export function openNoteByPath(path: string): void {
  opener(path);
}
