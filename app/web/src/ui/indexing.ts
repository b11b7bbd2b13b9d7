// Whether the program's index is catching up with the notes (a scan, an embedding pass):
// asked once, then followed through the program's event. The demo indexes at once.
import { useSyncExternalStore } from "react";
import { commands } from "../client/commands";
import { desktopMode } from "../client/bridge";
import { onIndexingChanged } from "../client/events";
import { createStore } from "../lib/storage";

export const indexingStore = createStore<boolean>(false);

let following = false;

/** Starts following the program's indexing state, once per page; later calls do nothing. */
export function followIndexing(): void {
  if (following || !desktopMode) return;
  following = true;
  let heard = false;
  const set = (indexing: boolean) => {
    if (indexingStore.get() !== indexing) indexingStore.set(indexing);
  };
  // Listening comes first, so no change falls between the answer and the subscription; an
  // event heard before the answer is the newer word.
  void onIndexingChanged((indexing) => {
    heard = true;
    set(indexing);
  }).then(() =>
    commands.indexStatus().then(
      (status: unknown) => {
        if (!heard) set(typeof status === "object" && status !== null && "indexing" in status && status.indexing === true);
      },
      () => {},
    ),
  );
}

/** The indexing state, following it from the first use. */
export function useIndexing(): boolean {
  followIndexing();
  return useSyncExternalStore(indexingStore.subscribe, indexingStore.get);
}
