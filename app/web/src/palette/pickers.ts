// Which of the two command pickers is open: the command palette or the quick switcher.
import { createStore } from "../lib/storage";

export type PickerKind = "palette" | "switcher";

export const pickerStore = createStore<PickerKind | null>(null);

/** Opens the picker, or closes it when it is the one open. */
export function togglePicker(kind: PickerKind): void {
  pickerStore.set(pickerStore.get() === kind ? null : kind);
}
