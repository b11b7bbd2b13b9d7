// The page's revision counter and the graph fetch that many views share. Every view that caches
// backend data keys it by the revision, so a `cortex-changed` event makes the next render re-read.
import { commands } from "./commands";
import type { Graph } from "./types";

type Listener = (revision: number) => void;

let current = 0;
const listeners = new Set<Listener>();

export const revisionStore = {
  get: (): number => current,
  bump(): number {
    current += 1;
    for (const listener of [...listeners]) listener(current);
    return current;
  },
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
};

/** One graph fetch per revision, shared by every caller of that revision. */
export function createGraphCache(fetch: () => Promise<Graph>) {
  const cache = new Map<number, Promise<Graph>>();
  return (revision: number): Promise<Graph> => {
    const cached = cache.get(revision);
    if (cached !== undefined) return cached;
    // Older revisions are never asked for again.
    for (const key of cache.keys()) if (key < revision) cache.delete(key);
    const promise = fetch();
    cache.set(revision, promise);
    // A failed fetch leaves the cache, so the next request tries again.
    promise.catch(() => {
      if (cache.get(revision) === promise) cache.delete(revision);
    });
    return promise;
  };
}

export const graphAt = createGraphCache(() => commands.graph());
