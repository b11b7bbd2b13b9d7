// The last timings of the quick switcher and the search pane, recorded only while the developer
// panel is enabled.
import { devEnabled } from "./devMode";
import { createStore } from "../lib/storage";

export type TimedView = "switcher" | "search";

export interface Timing {
  ms: number;
  count: number;
}

export const timingsStore = createStore<Partial<Record<TimedView, Timing>>>({});

export function recordTiming(view: TimedView, ms: number, count: number): void {
  if (!devEnabled) return;
  timingsStore.set({ ...timingsStore.get(), [view]: { ms, count } });
}

/** Runs `work` and records how long it took and how many items it gave. */
export function timed<T extends readonly unknown[]>(view: TimedView, work: () => T): T {
  if (!devEnabled) return work();
  const start = performance.now();
  const result = work();
  recordTiming(view, performance.now() - start, result.length);
  return result;
}

export function timingText(timing: Timing | undefined, unit: string): string {
  if (timing === undefined) return "not run yet";
  return `${timing.ms.toFixed(1)} ms · ${timing.count} ${unit}`;
}
