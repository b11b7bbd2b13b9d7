// "Move to…": which entry the move picker is open for; the explorer shows the picker.
import type { TreeEntry } from "../client/types";
import type { EntryOps } from "../ui/entryOps";
import { createStore } from "../lib/storage";

export interface MoveRequest {
  tree: readonly TreeEntry[];
  entry: TreeEntry;
  ops: EntryOps;
}

export const movePickerStore = createStore<MoveRequest | null>(null);

export function openMovePicker(tree: readonly TreeEntry[], entry: TreeEntry, ops: EntryOps): void {
  movePickerStore.set({ tree, entry, ops });
}
