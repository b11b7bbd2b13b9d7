// The page's subscriptions to backend events.
import { bridge } from "./bridge";

/** Calls back with the changed cortex-relative paths; resolves to the unsubscribe function. */
export function onCortexChanged(callback: (paths: string[]) => void): Promise<() => void> {
  if (bridge === null) return Promise.resolve(() => {});
  return bridge.listen("cortex-changed", (payload) => {
    callback(Array.isArray(payload) ? payload.filter((p): p is string => typeof p === "string") : []);
  });
}

/**
 * Calls back with true when the program's index starts catching up with the notes (a scan, an
 * embedding pass) and false when it has caught up; resolves to the unsubscribe function.
 */
export function onIndexingChanged(callback: (indexing: boolean) => void): Promise<() => void> {
  if (bridge === null) return Promise.resolve(() => {});
  return bridge.listen("indexing-changed", (payload) => {
    if (typeof payload === "object" && payload !== null && "indexing" in payload) callback(payload.indexing === true);
  });
}
