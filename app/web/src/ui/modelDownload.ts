// The search-model download indicator's state: polled from the program in desktop mode, or
// simulated on the window event "quorvane:simulate-model-download".
import { createStore } from "../lib/storage";

export interface ModelProgress {
  received: number;
  total: number;
  /** Why the last download failed; a failed download is no progress. */
  failure?: string;
}

/** How often the program is asked while a download is under way, and after it failed. */
export const POLL_MS = 1000;
export const FAILED_POLL_MS = 10_000;

export const SIMULATE_EVENT = "quorvane:simulate-model-download";
export const SIMULATED_BYTES = 133_806_100;

export const modelStore = createStore<ModelProgress | null>(null);

export function percent(progress: ModelProgress): number {
  if (progress.total <= 0) return 0;
  return Math.min(100, Math.round((progress.received / progress.total) * 100));
}

export function modelTip(progress: ModelProgress): string {
  if (progress.failure !== undefined) {
    return `Couldn't download the search model: ${progress.failure}. Search uses keywords; the download is tried again later.`;
  }
  const mb = Math.round(progress.total / 1_000_000);
  return `Downloading the search model, once (${mb} MB). Search uses keywords until it's ready.`;
}

export function modelText(progress: ModelProgress): string {
  return progress.failure !== undefined ? "Search model not downloaded" : `Search model ${percent(progress)}%`;
}

function asProgress(reply: unknown): ModelProgress | null {
  if (!Array.isArray(reply) || reply.length < 2) return null;
  const [received, total, failure] = reply as unknown[];
  if (typeof received !== "number" || typeof total !== "number") return null;
  if (typeof failure !== "string" || failure === "") return { received, total };
  // The program's error kind says nothing a person needs here.
  return { received, total, failure: failure.replace(/^embedding failed: /, "") };
}

/**
 * Polls `ask` at once and 1 s after each non-null reply (10 s after a failure, which the
 * program retries only after a back-off of its own); null hides and ends, and calls `ended`.
 * Returns a stop.
 */
export function pollModelDownload(ask: () => Promise<unknown>, ended?: () => void): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const poll = () => {
    ask().then(
      (reply) => {
        if (stopped) return;
        const progress = asProgress(reply);
        modelStore.set(progress);
        if (progress !== null) timer = setTimeout(poll, progress.failure !== undefined ? FAILED_POLL_MS : POLL_MS);
        else ended?.();
      },
      () => {
        if (stopped) return;
        modelStore.set(null);
        ended?.();
      },
    );
  };
  poll();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

/** A simulated download over 6 s in 100 ms steps. Returns a stop. */
export function simulateModelDownload(): () => void {
  let step = 0;
  const steps = 60;
  modelStore.set({ received: 0, total: SIMULATED_BYTES });
  const timer = setInterval(() => {
    step += 1;
    if (step >= steps) {
      clearInterval(timer);
      modelStore.set(null);
      return;
    }
    modelStore.set({ received: Math.round((SIMULATED_BYTES * step) / steps), total: SIMULATED_BYTES });
  }, 100);
  return () => clearInterval(timer);
}

/**
 * The indicator's polling in the program: polls at once, and again whenever `wake` calls back
 * while no poll runs. The model is downloaded only when notes first need it, which the index
 * tells as the start of its catch-up work: a download that starts later is seen then. Returns
 * a stop.
 */
export function followModelDownload(ask: () => Promise<unknown>, wake: (callback: () => void) => () => void): () => void {
  let polling = true;
  let stop = pollModelDownload(ask, () => (polling = false));
  const unsubscribe = wake(() => {
    if (polling) return;
    polling = true;
    stop = pollModelDownload(ask, () => (polling = false));
  });
  return () => {
    unsubscribe();
    stop();
  };
}
