// Pure helpers of the graph views: the local neighbourhood of a note, the obsolete layout keys
// and the saved layouts.
import type { Graph } from "../client/types";
import { isRecord, readJson, removeKey, writeJson, writeText } from "../lib/storage";

/** The note and every note within `depth` links of it (links in both directions), with the links among them. */
export function localGraph(graph: Graph, path: string, depth: number): Graph | null {
  const centre = graph.nodes.find((node) => node.path === path);
  if (centre === undefined) return null;
  const adjacent = new Map<string, string[]>();
  for (const edge of graph.edges) {
    (adjacent.get(edge.source) ?? adjacent.set(edge.source, []).get(edge.source)!).push(edge.target);
    (adjacent.get(edge.target) ?? adjacent.set(edge.target, []).get(edge.target)!).push(edge.source);
  }
  const seen = new Set([centre.id]);
  let frontier = [centre.id];
  for (let level = 0; level < depth && frontier.length > 0; level += 1) {
    const next: string[] = [];
    for (const id of frontier) {
      for (const other of adjacent.get(id) ?? []) {
        if (seen.has(other)) continue;
        seen.add(other);
        next.push(other);
      }
    }
    frontier = next;
  }
  return {
    nodes: graph.nodes.filter((node) => seen.has(node.id)),
    edges: graph.edges.filter((edge) => seen.has(edge.source) && seen.has(edge.target)),
  };
}

const OBSOLETE_LAYOUTS = ["quorvane.layout.v1", "quorvane.layout.v2", "quorvane.layout.3d.v1"];

export function removeObsoleteLayouts(): void {
  for (const key of OBSOLETE_LAYOUTS) removeKey(key);
}

export type SavedLayout = Map<string, number[]>;

/** A saved layout: node id to its position, only entries with `dims` finite numbers. */
export function readLayout(key: string, dims: number): SavedLayout {
  const value = readJson(key);
  const out: SavedLayout = new Map();
  if (!isRecord(value)) return out;
  for (const [id, position] of Object.entries(value)) {
    if (Array.isArray(position) && position.length === dims && position.every((v) => typeof v === "number" && Number.isFinite(v))) {
      out.set(id, position as number[]);
    }
  }
  return out;
}

export function readLayoutGroup(key: string): string | null {
  const value = readJson(`${key}.group`);
  return typeof value === "string" ? value : null;
}

const round = (v: number) => Math.round(v * 10) / 10;

export function writeLayout(key: string, positions: Iterable<[string, ArrayLike<number>]>, group: string | null): void {
  // Written out directly: a layout of ten thousand notes as one object of ten thousand keys is
  // slow to build and to serialise, and it is saved while the page is drawing. Parsed, the text
  // is the object (a repeated id keeps its last position, as an object would).
  const parts: string[] = [];
  for (const [id, p] of positions) {
    let entry = `${JSON.stringify(id)}:[`;
    for (let d = 0; d < p.length; d += 1) entry += (d > 0 ? "," : "") + JSON.stringify(round(p[d]!));
    parts.push(`${entry}]`);
  }
  writeText(key, `{${parts.join(",")}}`);
  if (group !== null) writeJson(`${key}.group`, group);
}
