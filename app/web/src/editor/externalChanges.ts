// Per-note change counters from the file watcher's `cortex-changed` events: an editor re-reads
// its note whenever its path's counter moves. The subscription starts with the first editor.
import { useSyncExternalStore } from "react";
import { onCortexChanged } from "../client/events";

const counters = new Map<string, number>();
const listeners = new Set<() => void>();
let tick = 0;
let started = false;

function start() {
  if (started) return;
  started = true;
  void onCortexChanged((paths) => {
    tick += 1;
    for (const path of paths) counters.set(path, tick);
    for (const listener of [...listeners]) listener();
  });
}

function subscribe(listener: () => void): () => void {
  start();
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** A number that changes whenever the watcher reports the path; 0 until it first does. */
export function useExternalChange(path: string): number {
  return useSyncExternalStore(subscribe, () => counters.get(path) ?? 0);
}
