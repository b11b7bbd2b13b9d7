// The demo's sample graph: a seeded cluster graph large enough to exercise the graph views,
// its search, and the trace that lights notes up during an answer.
import type { Graph, GraphNode, SearchHit, TraceStep } from "../types";
import { mulberry32, pick } from "./random";

const TOPICS: readonly (readonly string[])[] = [
  ["core", "parser", "memory", "cache", "runtime", "module"],
  ["embedding", "vector", "model", "semantic", "similarity"],
  ["graph", "render", "layout", "shader", "physics", "canvas"],
  ["agent", "tool", "prompt", "session", "context"],
  ["editor", "markdown", "preview", "cursor", "syntax", "outline"],
  ["decision", "tradeoff", "review", "proposal", "outcome"],
  ["fact", "source", "evidence", "claim", "verification"],
  ["search", "index", "ranking", "query", "keyword", "snippet"],
  ["travel", "itinerary", "train", "coast", "mountain"],
  ["reading", "novel", "essay", "poetry", "library", "author"],
  ["gardening", "compost", "seedling", "tomato", "pruning"],
  ["fitness", "running", "strength", "recovery", "mobility", "sleep"],
];

const KINDS = [
  "notes",
  "plan",
  "idea",
  "log",
  "questions",
  "summary",
  "draft",
  "checklist",
  "lessons",
  "sketch",
];

const FOLDER_POOL = ["memory", "memory", "memory", "user", "user", "decisions", "facts"];

export interface SampleGraph {
  graph: Graph;
  /** The three words each note node was named from, by node index. */
  words: string[][];
  /** Neighbours in both directions, by node id. */
  adjacent: Map<string, string[]>;
}

/** The node count a page address asks for: `nodes` at least 10, 1500 when absent. */
export function nodeCount(search: string): number {
  const raw = new URLSearchParams(search).get("nodes");
  if (raw === null || raw.trim() === "") return 1500;
  const n = Number.parseInt(raw, 10);
  return Number.isFinite(n) ? Math.max(10, n) : 1500;
}

export function buildSampleGraph(count: number): SampleGraph {
  const random = mulberry32(7);
  const clusters = Math.max(12, Math.round(count / 110));
  const nodes: GraphNode[] = [];
  const words: string[][] = [];
  const links: Array<[number, number]> = [];
  const members: number[][] = Array.from({ length: clusters }, () => []);
  const pools: number[][] = Array.from({ length: clusters }, () => []);

  for (let i = 0; i < count; i += 1) {
    const cluster = i < clusters ? i : Math.floor(random() * clusters);
    const topic = TOPICS[cluster % TOPICS.length] ?? [];
    const first = pick(topic, random);
    const second = pick(topic, random);
    const kind = pick(KINDS, random);
    const title = `${first[0]?.toUpperCase()}${first.slice(1)}${first === second ? "" : ` and ${second}`} ${kind}`;
    words.push([first, second, kind]);
    nodes.push({
      id: `n${i}`,
      title,
      path: `demo/${i}.md`,
      folder: pick(FOLDER_POOL, random),
      status: null,
      degree: 0,
      tags: [topic[0] ?? ""],
    });

    const own = members[cluster] ?? [];
    const pool = pools[cluster] ?? [];
    if (own.length > 0) {
      const draws = 2 + Math.floor(random() * 3);
      for (let d = 0; d < draws; d += 1) {
        const target = pool.length > 0 && random() < 0.7 ? pick(pool, random) : pick(own, random);
        if (target !== i) {
          links.push([i, target]);
          pool.push(i, target);
        }
      }
    }
    if (i >= clusters && random() < 0.08) links.push([i, Math.floor(random() * i)]);
    own.push(i);
    pool.push(i);
  }

  const edges = links.map(([a, b]) => ({ source: `n${a}`, target: `n${b}` }));
  for (let at = 3, t = 0; at < count; at += 23 + Math.floor(random() * 20), t += 1) {
    const name = t % 5 === 4 ? `sheet-${t}.xlsx` : `photo-${t}.svg`;
    const path = `assets/${name}`;
    const id = `asset:${path}`;
    nodes.push({ id, title: name, path, folder: "assets", status: null, degree: 0, tags: [] });
    edges.push({ source: `n${at}`, target: id });
    if (random() < 0.3) edges.push({ source: `n${Math.floor(random() * count)}`, target: id });
  }

  const byId = new Map(nodes.map((node) => [node.id, node]));
  const adjacent = new Map<string, string[]>();
  for (const { source, target } of edges) {
    const a = byId.get(source);
    const b = byId.get(target);
    if (a !== undefined) a.degree += 1;
    if (b !== undefined) b.degree += 1;
    link(adjacent, source, target);
    link(adjacent, target, source);
  }
  return { graph: { nodes, edges }, words, adjacent };
}

function link(adjacent: Map<string, string[]>, from: string, to: string): void {
  const list = adjacent.get(from);
  if (list === undefined) adjacent.set(from, [to]);
  else list.push(to);
}

export function queryWords(query: string, longerThan: number): string[] {
  return query
    .toLowerCase()
    .split(/[^\p{L}\p{N}_]+/u)
    .filter((word) => word.length > longerThan);
}

/** Note nodes matching the query's words, best first, kept while score / best ≥ ratio. */
export function searchSampleGraph(
  sample: SampleGraph,
  query: string,
  limit: number,
  ratio: number,
): SearchHit[] {
  const asked = queryWords(query, 2);
  if (asked.length === 0) return [];
  const scored: Array<{ node: GraphNode; score: number }> = [];
  sample.words.forEach((own, index) => {
    const matches = asked.filter((q) => own.some((w) => w.startsWith(q) || q.startsWith(w))).length;
    const node = sample.graph.nodes[index];
    if (matches > 0 && node !== undefined) {
      scored.push({ node, score: matches + Math.log(1 + node.degree) * 0.3 });
    }
  });
  scored.sort((a, b) => b.score - a.score);
  const best = scored[0]?.score ?? 0;
  return scored
    .filter(({ score }) => score / best >= ratio)
    .slice(0, limit)
    .map(({ node, score }) => ({
      note_id: node.id,
      path: node.path,
      title: node.title,
      folder: node.folder,
      status: null,
      heading_path: node.title,
      snippet: `A demo note about \u0002${node.title.toLowerCase()}\u0003.`,
      score,
      relevance: score / best,
      breakdown: { keyword: score, boost: 1 },
    }));
}

/** The trail of lit notes for a set of hits, joined over at most three links. */
export function traceOf(sample: SampleGraph, hits: readonly SearchHit[]): TraceStep[] {
  const top = Math.max(0, ...hits.map((hit) => hit.relevance));
  const strength = new Map<string, number>();
  for (const hit of hits) {
    if (!strength.has(hit.note_id)) strength.set(hit.note_id, top > 0 ? Math.min(1, hit.relevance / top) : 0);
  }
  const lit = new Set<string>();
  const steps: TraceStep[] = [];
  for (const hit of hits) {
    const start = hit.note_id;
    if (lit.has(start)) continue;
    const cameFrom = new Map<string, string | null>([[start, null]]);
    let frontier = [start];
    let found: string | null = null;
    for (let depth = 0; depth < 3 && found === null && frontier.length > 0; depth += 1) {
      const next: string[] = [];
      for (const at of frontier) {
        for (const neighbour of sample.adjacent.get(at) ?? []) {
          if (cameFrom.has(neighbour)) continue;
          cameFrom.set(neighbour, at);
          if (lit.has(neighbour)) {
            found = neighbour;
            break;
          }
          next.push(neighbour);
        }
        if (found !== null) break;
      }
      frontier = next;
    }
    if (found === null) {
      steps.push({ from: null, to: start, strength: strength.get(start) ?? 0, via: false });
      lit.add(start);
      continue;
    }
    // Walk from the lit note back towards the hit, lighting what is not lit yet.
    let previous = found;
    for (let at = cameFrom.get(found) ?? null; at !== null; at = cameFrom.get(at) ?? null) {
      if (!lit.has(at)) {
        const isHit = strength.has(at);
        steps.push({ from: previous, to: at, strength: isHit ? (strength.get(at) ?? 0) : 0, via: !isHit });
        lit.add(at);
      }
      previous = at;
    }
  }
  return steps;
}
