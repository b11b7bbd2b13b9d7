// Groups of notes for the layout's group pull: given groups (the note types or tags) and, for
// the automatic mode, communities found by modularity over links and shared tags.

const MIN_GROUP = 3;
const MAX_PASSES = 12;
const MAX_LEVELS = 8;

/** Drops groups of fewer than 3 members (-1) and renumbers the rest from 0 in order of first appearance. */
export function keepLargeGroups(groups: ArrayLike<number>): Int32Array {
  const count = new Map<number, number>();
  for (let i = 0; i < groups.length; i += 1) {
    const g = groups[i]!;
    if (g >= 0) count.set(g, (count.get(g) ?? 0) + 1);
  }
  const renumber = new Map<number, number>();
  const out = new Int32Array(groups.length);
  for (let i = 0; i < groups.length; i += 1) {
    const g = groups[i]!;
    if (g < 0 || (count.get(g) ?? 0) < MIN_GROUP) {
      out[i] = -1;
      continue;
    }
    let r = renumber.get(g);
    if (r === undefined) {
      r = renumber.size;
      renumber.set(g, r);
    }
    out[i] = r;
  }
  return out;
}

/** An undirected weighted graph in compressed rows; `self` holds each node's loop weight, counted twice. */
interface WeightedGraph {
  n: number;
  start: Int32Array;
  to: Int32Array;
  weight: Float64Array;
  self: Float64Array;
}

function compress(n: number, pairs: Map<number, number>[], self: Float64Array): WeightedGraph {
  const start = new Int32Array(n + 1);
  for (let i = 0; i < n; i += 1) start[i + 1] = start[i]! + pairs[i]!.size;
  const to = new Int32Array(start[n]!);
  const weight = new Float64Array(start[n]!);
  for (let i = 0; i < n; i += 1) {
    let k = start[i]!;
    for (const [j, w] of pairs[i]!) {
      to[k] = j;
      weight[k] = w;
      k += 1;
    }
  }
  return { n, start, to, weight, self };
}

/** One Louvain phase: returns each node's community (numbered 0..k-1) and the count k. */
function localMoves(g: WeightedGraph): { community: Int32Array; count: number } {
  const { n, start, to, weight, self } = g;
  const degree = new Float64Array(n);
  let total = 0;
  for (let i = 0; i < n; i += 1) {
    let d = self[i]!;
    for (let k = start[i]!; k < start[i + 1]!; k += 1) d += weight[k]!;
    degree[i] = d;
    total += d;
  }
  const community = new Int32Array(n);
  const tot = new Float64Array(n);
  for (let i = 0; i < n; i += 1) {
    community[i] = i;
    tot[i] = degree[i]!;
  }
  if (total === 0) return { community, count: n };
  const linkTo = new Float64Array(n);
  const touched: number[] = [];
  for (let pass = 0; pass < MAX_PASSES; pass += 1) {
    let moved = false;
    for (let i = 0; i < n; i += 1) {
      if (start[i] === start[i + 1]) continue;
      const own = community[i]!;
      const ki = degree[i]!;
      tot[own] = tot[own]! - ki;
      touched.length = 0;
      for (let k = start[i]!; k < start[i + 1]!; k += 1) {
        const c = community[to[k]!]!;
        if (linkTo[c] === 0) touched.push(c);
        linkTo[c] = linkTo[c]! + weight[k]!;
      }
      const gain = (c: number) => linkTo[c]! - (tot[c]! * ki) / total;
      const stay = gain(own);
      let best = own;
      let bestGain = stay;
      for (const c of touched) {
        const value = gain(c);
        if (value > bestGain) {
          bestGain = value;
          best = c;
        }
      }
      if (best !== own && bestGain - stay > 1e-12) {
        community[i] = best;
        moved = true;
      } else {
        best = own;
      }
      tot[best] = tot[best]! + ki;
      for (const c of touched) linkTo[c] = 0;
    }
    if (!moved) break;
  }
  const renumber = new Int32Array(n).fill(-1);
  let count = 0;
  for (let i = 0; i < n; i += 1) {
    const c = community[i]!;
    if (renumber[c] === -1) renumber[c] = count++;
    community[i] = renumber[c]!;
  }
  return { community, count };
}

function aggregate(g: WeightedGraph, community: Int32Array, count: number): WeightedGraph {
  const pairs = Array.from({ length: count }, () => new Map<number, number>());
  const self = new Float64Array(count);
  for (let i = 0; i < g.n; i += 1) {
    const ci = community[i]!;
    self[ci] = self[ci]! + g.self[i]!;
    for (let k = g.start[i]!; k < g.start[i + 1]!; k += 1) {
      const cj = community[g.to[k]!]!;
      const w = g.weight[k]!;
      // Each undirected link appears in both rows: inside a community that counts it twice.
      if (ci === cj) self[ci] = self[ci]! + w;
      else pairs[ci]!.set(cj, (pairs[ci]!.get(cj) ?? 0) + w);
    }
  }
  return compress(count, pairs, self);
}

/** Communities by modularity (Louvain) of a weighted graph given as rows of neighbour maps. */
export function louvain(n: number, pairs: Map<number, number>[]): Int32Array {
  let graph = compress(n, pairs, new Float64Array(n));
  const membership = new Int32Array(n);
  for (let i = 0; i < n; i += 1) membership[i] = i;
  for (let level = 0; level < MAX_LEVELS; level += 1) {
    const { community, count } = localMoves(graph);
    if (count === graph.n) break;
    for (let i = 0; i < n; i += 1) membership[i] = community[membership[i]!]!;
    graph = aggregate(graph, community, count);
  }
  return membership;
}

function addWeight(pairs: Map<number, number>[], a: number, b: number, w: number): void {
  pairs[a]!.set(b, (pairs[a]!.get(b) ?? 0) + w);
  pairs[b]!.set(a, (pairs[b]!.get(a) ?? 0) + w);
}

/**
 * Automatic groups from links and shared tags. Each tag is a node of its own joined to its notes
 * (pairs of notes would grow with the square of a tag's size). A note takes its community when
 * that community holds at least 3 notes, else its group from `groups`, numbered after the
 * communities; groups of fewer than 3 are dropped.
 */
export function autoGroups(
  n: number,
  edges: ArrayLike<number>,
  tags: { start: ArrayLike<number>; ids: ArrayLike<number> },
  groups: ArrayLike<number> | null,
): Int32Array {
  const carriers = new Map<number, number>();
  for (let k = 0; k < tags.ids.length; k += 1) carriers.set(tags.ids[k]!, (carriers.get(tags.ids[k]!) ?? 0) + 1);
  const maxCarriers = Math.max(8, n / 3);
  const tagNode = new Map<number, number>();
  for (const [tag, c] of carriers) if (c >= 2 && c <= maxCarriers) tagNode.set(tag, n + tagNode.size);
  const total = n + tagNode.size;
  const pairs = Array.from({ length: total }, () => new Map<number, number>());
  for (let k = 0; k + 1 < edges.length; k += 2) {
    const a = edges[k]!;
    const b = edges[k + 1]!;
    if (a !== b && a < n && b < n) addWeight(pairs, a, b, 1);
  }
  for (let i = 0; i < n; i += 1) {
    for (let k = tags.start[i]!; k < tags.start[i + 1]!; k += 1) {
      const id = tags.ids[k]!;
      const node = tagNode.get(id);
      if (node !== undefined) addWeight(pairs, i, node, Math.min(1, 1.5 / Math.sqrt(carriers.get(id)!)));
    }
  }
  const community = louvain(total, pairs);
  const notes = new Map<number, number>();
  for (let i = 0; i < n; i += 1) notes.set(community[i]!, (notes.get(community[i]!) ?? 0) + 1);
  let communities = 0;
  for (const c of community) communities = Math.max(communities, c + 1);
  const out = new Int32Array(n);
  for (let i = 0; i < n; i += 1) {
    const c = community[i]!;
    const fallback = groups?.[i] ?? -1;
    out[i] = (notes.get(c) ?? 0) >= MIN_GROUP ? c : fallback >= 0 ? communities + fallback : -1;
  }
  return keepLargeGroups(out);
}
