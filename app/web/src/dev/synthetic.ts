// Synthetic notes for stress-testing the graph: made-up notes with clustered links, some of
// them into the real notes, and the simulated answer trace.
import type { Graph, GraphEdge, GraphNode, TraceStep } from "../client/types";

const ADJECTIVES = [
  "quiet",
  "bright",
  "hidden",
  "early",
  "distant",
  "careful",
  "open",
  "rough",
  "steady",
  "sharp",
  "gentle",
  "late",
  "broad",
  "narrow",
  "plain",
  "wild",
];
const NOUNS = [
  "harbor",
  "signal",
  "garden",
  "ledger",
  "engine",
  "bridge",
  "archive",
  "meadow",
  "lantern",
  "circuit",
  "compass",
  "river",
  "orbit",
  "workshop",
  "canvas",
  "thread",
];
const TAGS = ["project/atlas", "project/orion", "research", "ops", "idea", "person", "reading"];
const FOLDERS: readonly [string, number][] = [
  ["memory", 0.35],
  ["user", 0.33],
  ["facts", 0.2],
  ["decisions", 0.12],
];

export type Random = () => number;

const pick = <T>(list: readonly T[], random: Random): T => list[Math.floor(random() * list.length)] as T;

function folderOf(random: Random): string {
  let r = random();
  for (const [folder, weight] of FOLDERS) {
    if (r < weight) return folder;
    r -= weight;
  }
  return "user";
}

/** The generator's page-wide state: the note counter and the cluster of recent notes. */
export interface SyntheticState {
  counter: number;
  cluster: string[];
}

export const pageSynthetic: SyntheticState = { counter: 0, cluster: [] };

/**
 * Adds n synthetic notes with about `linksEach` links each. Real notes are link targets only when
 * `linkReal` is set.
 */
export function addSynthetic(
  synthetic: Graph,
  real: Graph,
  n: number,
  linksEach: number,
  linkReal: boolean,
  random: Random = Math.random,
  state: SyntheticState = pageSynthetic,
): Graph {
  const nodes = [...synthetic.nodes];
  const edges = [...synthetic.edges];
  const degree = new Map<string, number>();
  for (const node of nodes) degree.set(node.id, node.degree);
  const seen = new Set(edges.map((e) => `${e.source}\n${e.target}`));
  const realIds = real.nodes.filter((node) => !node.id.startsWith("asset:")).map((node) => node.id);
  for (let i = 0; i < n; i++) {
    state.counter += 1;
    const k = state.counter;
    const adjective = pick(ADJECTIVES, random);
    const tags: string[] = [];
    if (random() < 0.6) tags.push(pick(TAGS, random));
    if (random() < 0.15) {
      const second = pick(TAGS, random);
      if (!tags.includes(second)) tags.push(second);
    }
    const id = `dev:${k}`;
    const node: GraphNode = {
      id,
      title: `${adjective.charAt(0).toUpperCase()}${adjective.slice(1)} ${pick(NOUNS, random)} ${k}`,
      path: `dev/${k}.md`,
      folder: folderOf(random),
      status: null,
      degree: 0,
      tags,
    };
    if (state.cluster.length === 0 || random() < 0.06) state.cluster = [];
    const links =
      random() < 0.04 ? 0 : Math.floor(linksEach) + (random() < linksEach - Math.floor(linksEach) ? 1 : 0);
    for (let l = 0; l < links; l++) {
      let target: string | undefined;
      if (state.cluster.length > 0 && (l === 0 || random() < 0.75)) {
        for (let t = 0; t < 4; t++) {
          const candidate = pick(state.cluster, random);
          if (target === undefined || (degree.get(candidate) ?? 0) > (degree.get(target) ?? 0))
            target = candidate;
        }
      } else if (linkReal && realIds.length > 0 && random() < 0.9) {
        target = pick(realIds, random);
      } else if (nodes.length > 0) {
        target = pick(nodes, random).id;
      }
      if (target === undefined || target === id) continue;
      const key = `${id}\n${target}`;
      if (seen.has(key) || seen.has(`${target}\n${id}`)) continue;
      seen.add(key);
      edges.push({ source: id, target } as GraphEdge);
      degree.set(id, (degree.get(id) ?? 0) + 1);
      if (degree.has(target)) degree.set(target, (degree.get(target) ?? 0) + 1);
    }
    nodes.push(node);
    degree.set(id, degree.get(id) ?? 0);
    state.cluster.push(id);
  }
  return { nodes: nodes.map((node) => ({ ...node, degree: degree.get(node.id) ?? 0 })), edges };
}

/** Removes `count` random synthetic notes with their links. */
export function removeSynthetic(synthetic: Graph, count: number, random: Random = Math.random): Graph {
  if (count <= 0) return synthetic;
  if (count >= synthetic.nodes.length) return { nodes: [], edges: [] };
  const order = synthetic.nodes.map((node) => node.id);
  for (let i = order.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [order[i], order[j]] = [order[j] as string, order[i] as string];
  }
  const gone = new Set(order.slice(0, count));
  const edges = synthetic.edges.filter((e) => !gone.has(e.source) && !gone.has(e.target));
  const degree = new Map<string, number>();
  for (const e of edges) {
    degree.set(e.source, (degree.get(e.source) ?? 0) + 1);
    degree.set(e.target, (degree.get(e.target) ?? 0) + 1);
  }
  pageSynthetic.cluster = pageSynthetic.cluster.filter((id) => !gone.has(id));
  return {
    nodes: synthetic.nodes
      .filter((node) => !gone.has(node.id))
      .map((node) => ({ ...node, degree: degree.get(node.id) ?? 0 })),
    edges,
  };
}

/**
 * A made-up answer trace: breadth-first from one of the best-connected notes, up to three random
 * unvisited neighbours per note until `steps` steps, then two unlinked notes.
 */
export function simulatedTrace(graph: Graph, steps: number, random: Random = Math.random): TraceStep[] {
  const neighbours = new Map<string, string[]>();
  const add = (a: string, b: string) => {
    const list = neighbours.get(a) ?? [];
    neighbours.set(a, list);
    list.push(b);
  };
  for (const e of graph.edges) {
    add(e.source, e.target);
    add(e.target, e.source);
  }
  const linked = graph.nodes.filter((node) => (neighbours.get(node.id)?.length ?? 0) > 0);
  if (linked.length === 0) return [];
  const best = [...linked].sort(
    (a, b) => (neighbours.get(b.id)?.length ?? 0) - (neighbours.get(a.id)?.length ?? 0),
  );
  const start = pick(best.slice(0, Math.max(10, Math.floor(linked.length / 8))), random).id;
  const trace: TraceStep[] = [];
  const visited = new Set([start]);
  let level: string[] = [start];
  let depth = 1;
  while (trace.length < steps && level.length > 0) {
    const next: string[] = [];
    for (const from of level) {
      const open = (neighbours.get(from) ?? []).filter((id) => !visited.has(id));
      for (let i = 0; i < 3 && open.length > 0 && trace.length < steps; i++) {
        const [to] = open.splice(Math.floor(random() * open.length), 1) as [string];
        visited.add(to);
        next.push(to);
        const via = depth >= 2 && random() < 0.2;
        trace.push({ from, to, strength: via ? 0 : 0.3 + random() * 0.6, via });
      }
      if (trace.length >= steps) break;
    }
    level = next;
    depth += 1;
  }
  const rest = graph.nodes.filter((node) => !visited.has(node.id));
  for (let i = 0; i < 2 && rest.length > 0; i++) {
    const [node] = rest.splice(Math.floor(random() * rest.length), 1) as [GraphNode];
    trace.push({ from: null, to: node.id, strength: 0.35, via: false });
  }
  return trace;
}
