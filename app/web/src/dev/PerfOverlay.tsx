import { useEffect, useState } from "react";
import { graphAt, revisionStore } from "../client/revision";
import { mergeSynthetic, syntheticStore, type Layers } from "../graph";

interface Stats {
  fps: number;
  longest: number;
  longTasks: number;
  blocked: number;
  notes: number;
  links: number;
  heapMb: number | null;
}

/** Frame statistics of the last second, the notes and links drawn, and the script heap. */
export function PerfOverlay({ layers }: { layers: Layers }) {
  const [stats, setStats] = useState<Stats | null>(null);
  useEffect(() => {
    let frames = 0;
    let longest = 0;
    let last = performance.now();
    let raf = 0;
    const frame = (t: number) => {
      frames += 1;
      longest = Math.max(longest, t - last);
      last = t;
      raf = requestAnimationFrame(frame);
    };
    raf = requestAnimationFrame(frame);
    let tasks: number[] = [];
    let observer: PerformanceObserver | null = null;
    try {
      observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) tasks.push(entry.duration);
      });
      observer.observe({ type: "longtask", buffered: false });
    } catch {
      observer = null;
    }
    let live = true;
    const timer = setInterval(() => {
      const counted = { frames, longest, tasks };
      frames = 0;
      longest = 0;
      tasks = [];
      void graphAt(revisionStore.get())
        .catch(() => null)
        .then((g) => {
          if (!live) return;
          const graph = mergeSynthetic(
            Array.isArray(g?.nodes) ? g : { nodes: [], edges: [] },
            syntheticStore.get(),
          );
          const memory = (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory;
          setStats({
            fps: counted.frames,
            longest: counted.longest,
            longTasks: counted.tasks.length,
            blocked: counted.tasks.reduce((sum, d) => sum + Math.max(0, d - 50), 0),
            notes: graph.nodes.length,
            links: graph.edges.length,
            heapMb: memory !== undefined ? memory.usedJSHeapSize / 1_048_576 : null,
          });
        });
    }, 1000);
    return () => {
      live = false;
      cancelAnimationFrame(raf);
      clearInterval(timer);
      observer?.disconnect();
    };
  }, []);
  const notes = layers.nodes ? (stats?.notes ?? 0) : 0;
  const links = layers.links ? (stats?.links ?? 0) : 0;
  return (
    <div className="perf-overlay" data-testid="perf-overlay" aria-live="off">
      {stats === null ? (
        <span>measuring…</span>
      ) : (
        <>
          <span data-bad={stats.fps < 45 ? "" : undefined}>{stats.fps} fps</span>
          <span>longest {stats.longest.toFixed(1)} ms</span>
          <span data-bad={stats.longTasks > 0 ? "" : undefined}>
            {stats.longTasks} long tasks · {Math.round(stats.blocked)} ms blocked
          </span>
          <span>
            {notes} notes · {links} links drawn
          </span>
          {stats.heapMb !== null ? <span>{stats.heapMb.toFixed(0)} MB heap</span> : null}
        </>
      )}
    </div>
  );
}
