// The developer state that the graph views follow (renderer mode, drawing layers, WebGL quality)
// and the synthetic graph added to every view. The state is read from storage only when the
// developer flag was set when the page loaded.
import type { Graph, GraphEdge, GraphNode } from "../client/types";
import { createStore, isRecord, readJson, STORAGE_KEYS, writeJson } from "../lib/storage";
import { devEnabled } from "../ui/devMode";

export type GraphMode = "webgl" | "d3" | "split";
export interface Layers {
  nodes: boolean;
  links: boolean;
  labels: boolean;
  effects: boolean;
}
export interface Quality {
  motionRes: boolean;
  bloom: boolean;
}
export interface DevState {
  open: boolean;
  graphMode: GraphMode;
  perf: boolean;
  layers: Layers;
  webgl: Quality;
}

export const DEFAULT_DEV_STATE: DevState = {
  open: false,
  graphMode: "webgl",
  perf: false,
  layers: { nodes: true, links: true, labels: true, effects: true },
  webgl: { motionRes: true, bloom: false },
};

const bool = (value: unknown, fallback: boolean) => (typeof value === "boolean" ? value : fallback);

export function parseDevState(value: unknown): DevState {
  const v = isRecord(value) ? value : {};
  const d = DEFAULT_DEV_STATE;
  const layers = isRecord(v.layers) ? v.layers : {};
  const webgl = isRecord(v.webgl) ? v.webgl : {};
  return {
    open: bool(v.open, d.open),
    graphMode: v.graphMode === "d3" || v.graphMode === "split" || v.graphMode === "webgl" ? v.graphMode : d.graphMode,
    perf: bool(v.perf, d.perf),
    layers: {
      nodes: bool(layers.nodes, true),
      links: bool(layers.links, true),
      labels: bool(layers.labels, true),
      effects: bool(layers.effects, true),
    },
    webgl: { motionRes: bool(webgl.motionRes, true), bloom: bool(webgl.bloom, false) },
  };
}

export { devEnabled };

export const devStateStore = createStore<DevState>(
  devEnabled ? parseDevState(readJson(STORAGE_KEYS.devtoolsState)) : DEFAULT_DEV_STATE,
  (value) => {
    if (devEnabled) writeJson(STORAGE_KEYS.devtoolsState, value);
  },
);

/** The synthetic notes and links of the stress test (never stored). */
export const syntheticStore = createStore<Graph>({ nodes: [], edges: [] });

/**
 * The cortex graph with the synthetic graph appended: a real node touched by synthetic links
 * gains their count in its degree (synthetic nodes count only synthetic links); synthetic edges
 * are kept only when both ends exist.
 */
export function mergeSynthetic(graph: Graph, synthetic: Graph): Graph {
  if (synthetic.nodes.length === 0) return graph;
  const ids = new Set<string>();
  for (const node of graph.nodes) ids.add(node.id);
  for (const node of synthetic.nodes) ids.add(node.id);
  const edges: GraphEdge[] = synthetic.edges.filter((e) => ids.has(e.source) && ids.has(e.target));
  const extra = new Map<string, number>();
  for (const edge of edges) {
    extra.set(edge.source, (extra.get(edge.source) ?? 0) + 1);
    extra.set(edge.target, (extra.get(edge.target) ?? 0) + 1);
  }
  const bump = (node: GraphNode): GraphNode => {
    const more = extra.get(node.id) ?? 0;
    return more === 0 ? node : { ...node, degree: node.degree + more };
  };
  const synthetic0 = synthetic.nodes.map((node) => ({ ...node, degree: extra.get(node.id) ?? 0 }));
  return { nodes: [...graph.nodes.map(bump), ...synthetic0], edges: [...graph.edges, ...edges] };
}
