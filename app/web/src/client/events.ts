// The page's one subscription to backend events.
import { bridge } from "./bridge";

/** Calls back with the changed cortex-relative paths; resolves to the unsubscribe function. */
export function onCortexChanged(callback: (paths: string[]) => void): Promise<() => void> {
  if (bridge === null) return Promise.resolve(() => {});
  return bridge.listen("cortex-changed", (payload) => {
    callback(Array.isArray(payload) ? payload.filter((p): p is string => typeof p === "string") : []);
  });
}
