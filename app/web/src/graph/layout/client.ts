// The page side of the layout worker: one run per layout key, shared by every view that shows
// the same graph with the same grouping, and at most one idle worker kept for the next run.
import type { LayoutRequest, LayoutResult } from "./simulation";

export interface WorkerLike {
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<LayoutResult>) => void) | null;
}

export type LayoutListener = (result: LayoutResult, first: boolean) => void;

interface Run {
  id: number;
  key: string;
  worker: WorkerLike;
  listeners: LayoutListener[];
  last: LayoutResult | null;
}

/** The key that identifies one layout: view storage key and group mode, node ids and edges. */
export function layoutKey(storageKey: string, groupMode: string, ids: readonly string[], edges: ArrayLike<number>): string {
  let nodeHash = 2166136261;
  for (const id of ids) {
    for (let i = 0; i < id.length; i += 1) nodeHash = Math.imul(nodeHash ^ id.charCodeAt(i), 16777619);
    nodeHash = Math.imul(nodeHash ^ 31, 16777619);
  }
  let edgeHash = 2166136261;
  for (let i = 0; i < edges.length; i += 1) edgeHash = Math.imul(edgeHash ^ edges[i]!, 16777619);
  return `${storageKey}|${groupMode}:${ids.length}:${nodeHash >>> 0}:${edges.length}:${edgeHash >>> 0}`;
}

export function createLayoutClient(spawn: () => WorkerLike) {
  const runs = new Map<string, Run>();
  let idle: WorkerLike | null = null;
  let nextId = 0;

  function release(worker: WorkerLike): void {
    worker.onmessage = null;
    if (idle === null) idle = worker;
    else worker.terminate();
  }

  return {
    /** Starts a run for the key or joins the one under way; returns the leave function. */
    startOrJoin(key: string, request: Omit<LayoutRequest, "run">, listener: LayoutListener): () => void {
      let run = runs.get(key);
      if (run !== undefined) {
        const joined = run;
        joined.listeners.push(listener);
        queueMicrotask(() => {
          if (joined.last !== null && joined.listeners.includes(listener)) listener(joined.last, false);
        });
      } else {
        const worker = idle ?? spawn();
        idle = null;
        nextId += 1;
        const created: Run = { id: nextId, key, worker, listeners: [listener], last: null };
        run = created;
        runs.set(key, created);
        worker.onmessage = (event) => {
          const result = event.data;
          if (result.run !== created.id) return;
          created.last = result;
          created.listeners.forEach((l, index) => l(result, index === 0));
          if (result.done && runs.get(key) === created) {
            runs.delete(key);
            release(worker);
          }
        };
        // The worker takes ownership of what it is sent: it gets copies, the caller keeps its arrays.
        const positions = request.positions.slice();
        const pinned = request.pinned.slice();
        const edges = request.edges.slice();
        worker.postMessage({ ...request, run: created.id, positions, pinned, edges }, [positions.buffer, pinned.buffer, edges.buffer]);
      }
      const mine = run;
      return () => {
        const index = mine.listeners.indexOf(listener);
        if (index >= 0) mine.listeners.splice(index, 1);
        if (mine.listeners.length === 0 && runs.get(mine.key) === mine) {
          runs.delete(mine.key);
          mine.worker.onmessage = null;
          mine.worker.terminate();
        }
      };
    },
    /** Whether a run for the key is under way. */
    running: (key: string) => runs.has(key),
  };
}

let shared: ReturnType<typeof createLayoutClient> | null = null;

/** The page's one layout client over the module worker. */
export function layoutClient(): ReturnType<typeof createLayoutClient> {
  shared ??= createLayoutClient(
    () => new Worker(new URL("./layout.worker.ts", import.meta.url), { type: "module", name: "layout.worker" }) as unknown as WorkerLike,
  );
  return shared;
}
