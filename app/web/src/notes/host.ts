// What the note features reach of the app shell: opening notes, telling it of created notes and
// the loaded tree. The shell's notes host fills it in while it is mounted.
import type { TreeEntry } from "../client/types";

export interface NotesHost {
  open(path: string): void;
  /** A note was created: the tree reloads and, unless told otherwise, the note opens. */
  created(path: string, open?: boolean): Promise<void>;
  tree(): readonly TreeEntry[];
}

const detached: NotesHost = {
  open: () => undefined,
  created: () => Promise.resolve(),
  tree: () => [],
};

let current: NotesHost = detached;

export const notesHost = (): NotesHost => current;

export function setNotesHost(host: NotesHost | null): void {
  current = host ?? detached;
}
