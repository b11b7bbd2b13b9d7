// The three graph views: the graph home (a tab), the sidebar graph and the local graph (a tab).
// The graph component and its renderers load on demand.
import { ChevronDown, ChevronRight } from "lucide-react";
import { lazy, Suspense, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { graphAt } from "../client/revision";
import type { Graph } from "../client/types";
import { currentNoteStore } from "../ui/currentNote";
import { useShell } from "../ui/shellContext";
import { createStore, isRecord, readJson, readText, STORAGE_KEYS, writeJson, writeText } from "../lib/storage";
import { devStateStore, mergeSynthetic, syntheticStore } from "./devState";
import { localGraph } from "./model";

const MemoryGraph = lazy(() => import("./MemoryGraph"));

const EMPTY: Graph = { nodes: [], edges: [] };

/** The cortex graph of the current revision with the synthetic graph merged in. */
export function useGraph(): { graph: Graph; loaded: boolean } {
  const { revision } = useShell();
  const [fetched, setFetched] = useState<{ revision: number; graph: Graph } | null>(null);
  const synthetic = useSyncExternalStore(syntheticStore.subscribe, syntheticStore.get);
  useEffect(() => {
    let live = true;
    graphAt(revision).then(
      (graph) => live && setFetched({ revision, graph }),
      (error: unknown) => console.error("Couldn't load the graph:", error),
    );
    return () => {
      live = false;
    };
  }, [revision]);
  const graph = useMemo(() => mergeSynthetic(fetched?.graph ?? EMPTY, synthetic), [fetched, synthetic]);
  return { graph, loaded: fetched !== null };
}

function useOpenNode(graph: Graph): (id: string) => void {
  const { ops } = useShell();
  return (id) => {
    if (id.startsWith("dev:")) return;
    const node = graph.nodes.find((n) => n.id === id);
    if (node === undefined) return;
    if (id.startsWith("asset:")) ops.openAttachment(node.path);
    else ops.open(node.path);
  };
}

export function GraphHome() {
  const { graph, loaded } = useGraph();
  const dev = useSyncExternalStore(devStateStore.subscribe, devStateStore.get);
  const open = useOpenNode(graph);
  if (loaded && graph.nodes.length === 0) {
    return (
      <div className="graph-home graph-empty qv-graph-home">
        <p className="graph-empty-title">Your memory is empty.</p>
        <p className="graph-empty-text">Create a note from the left panel, or connect an agent to start remembering.</p>
      </div>
    );
  }
  const mode = dev.graphMode;
  return (
    <div className={`graph-home qv-graph-home${mode === "split" ? " graph-split" : ""}`} data-testid="graph-home">
      <Suspense fallback={null}>
        {mode !== "d3" ? (
          <div className="graph-pane">
            {mode === "split" ? <span className="graph-caption">WebGL · three.js</span> : null}
            <MemoryGraph graph={graph} onOpen={open} renderer="webgl" name="home" />
          </div>
        ) : null}
        {mode !== "webgl" ? (
          <div className="graph-pane">
            {mode === "split" ? <span className="graph-caption">D3 · SVG</span> : null}
            <MemoryGraph graph={graph} onOpen={open} renderer="d3" name={mode === "split" ? "home-svg" : "home"} />
          </div>
        ) : null}
      </Suspense>
    </div>
  );
}

// ---- The local graph ----

function readDepth(): number {
  const value = Number.parseInt(readText(STORAGE_KEYS.localGraphDepth) ?? "", 10);
  return value >= 1 && value <= 3 ? value : 1;
}

export function LocalGraphView() {
  const { graph } = useGraph();
  const path = useSyncExternalStore(currentNoteStore.subscribe, currentNoteStore.get);
  const [depth, setDepth] = useState(readDepth);
  const open = useOpenNode(graph);
  const local = useMemo(() => (path === null ? null : localGraph(graph, path, depth)), [graph, path, depth]);
  const node = path === null ? undefined : graph.nodes.find((n) => n.path === path);
  const title = node?.title ?? (path === null ? "No note open" : (path.split("/").pop() ?? path).replace(/\.md$/i, ""));
  return (
    <div className="graph-local">
      <div className="graph-local-bar">
        <span className="graph-local-title" data-tip={path ?? undefined}>
          {title}
        </span>
        <label className="graph-local-depth">
          <input
            type="range"
            min={1}
            max={3}
            step={1}
            value={depth}
            aria-label="How many links away"
            onChange={(e) => {
              const value = Number(e.currentTarget.value);
              setDepth(value);
              writeText(STORAGE_KEYS.localGraphDepth, String(value));
            }}
          />
          <span>
            {depth} {depth === 1 ? "link" : "links"} away
          </span>
        </label>
      </div>
      {path === null ? (
        <p className="graph-empty-text">Open a note to see what it links to.</p>
      ) : local === null ? (
        <p className="graph-empty-text">This note isn't in the graph yet.</p>
      ) : (
        <div className="graph-local-body">
          <Suspense fallback={null}>
            <MemoryGraph graph={local} onOpen={open} renderer="webgl" save={false} name="local" />
          </Suspense>
        </div>
      )}
    </div>
  );
}

// ---- The sidebar graph ----

export const SIDEBAR_GRAPH_DEFAULT = 260;
export const SIDEBAR_GRAPH_MIN = 120;

/** The height kept between 120px and the sidebar's height minus 160px (never below 120). */
export function clampSidebarGraph(height: number, sidebar: number): number {
  return Math.round(Math.max(SIDEBAR_GRAPH_MIN, Math.min(height, sidebar - 160)));
}

function parseSidebarGraph(value: unknown): { height: number; open: boolean } {
  const v = isRecord(value) ? value : {};
  const height = typeof v.height === "number" && Number.isFinite(v.height) ? Math.max(SIDEBAR_GRAPH_MIN, v.height) : SIDEBAR_GRAPH_DEFAULT;
  return { height, open: v.open !== false };
}

export const sidebarGraphStore = createStore(parseSidebarGraph(readJson(STORAGE_KEYS.sidebarGraph)), (value) => writeJson(STORAGE_KEYS.sidebarGraph, value));

export function SidebarGraph() {
  const state = useSyncExternalStore(sidebarGraphStore.subscribe, sidebarGraphStore.get);
  const dev = useSyncExternalStore(devStateStore.subscribe, devStateStore.get);
  const { ops } = useShell();
  const { graph } = useGraph();
  const open = useOpenNode(graph);
  const section = useRef<HTMLElement>(null);
  const drag = useRef<{ y: number; height: number } | null>(null);
  // The sidebar graph starts once the page has settled after load, so it never delays the frame.
  const [ready, setReady] = useState(false);
  useEffect(() => {
    if (typeof requestIdleCallback !== "function") {
      setReady(true);
      return;
    }
    const id = requestIdleCallback(() => setReady(true), { timeout: 1500 });
    return () => cancelIdleCallback(id);
  }, []);
  const sidebarHeight = () => section.current?.parentElement?.getBoundingClientRect().height ?? 800;
  const setHeight = (height: number) => sidebarGraphStore.set({ ...sidebarGraphStore.get(), height: clampSidebarGraph(height, sidebarHeight()) });
  return (
    <section ref={section} className="sidebar-graph" aria-label="Graph" data-testid="sidebar-graph">
      {state.open ? (
        <div
          className="sidebar-graph-grip"
          data-tip="Drag to resize"
          data-testid="sidebar-graph-grip"
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            e.currentTarget.setPointerCapture(e.pointerId);
            drag.current = { y: e.clientY, height: state.height };
          }}
          onPointerMove={(e) => {
            if (drag.current !== null) setHeight(drag.current.height - (e.clientY - drag.current.y));
          }}
          onPointerUp={() => {
            drag.current = null;
          }}
          onDoubleClick={() => setHeight(SIDEBAR_GRAPH_DEFAULT)}
        />
      ) : null}
      <header className="sidebar-graph-head">
        <button type="button" className="sidebar-graph-fold" aria-expanded={state.open} onClick={() => sidebarGraphStore.set({ ...state, open: !state.open })}>
          {state.open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
          Graph
        </button>
        <button type="button" className="sidebar-graph-ask" data-tip="Open the graph and ask" data-tip-keys="Esc" onClick={() => ops.openGraph()}>
          Open the graph and ask
        </button>
      </header>
      {state.open ? (
        <div className="sidebar-graph-body" style={{ height: state.height }}>
          {ready ? (
            <Suspense fallback={null}>
              <MemoryGraph graph={graph} onOpen={open} renderer={dev.graphMode === "d3" ? "d3" : "webgl"} name="sidebar" />
            </Suspense>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}
