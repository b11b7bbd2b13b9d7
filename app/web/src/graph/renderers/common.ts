// What both graph renderers share: the renderer operations, node sizes, placing new nodes, the
// growth plan, the timing of lit traces, picking over a grid, and the label text.
import type { GraphEdge, GraphNode, TraceStep } from "../../client/types";
import type { Layers, Quality } from "../devState";
import type { RenderStyle } from "../settings";

export interface RendererOptions {
  /** Storage key of the saved layout, or null to save none. */
  layoutKey: string | null;
  /** SVG only: the 2-D layout that seeds a missing one. */
  seedLayoutKey?: string | null;
  dims: 2 | 3;
  onClick(id: string): void;
  onHover(id: string | null): void;
}

export interface PlayOptions {
  extend: boolean;
  reducedMotion: boolean;
}

/** What the test builds read of a renderer. */
export interface RendererProbe {
  frames: number;
  /** Layout results received for the current run (the first slice, a few a second, the last). */
  slices?: number;
  /** No frame is scheduled and no layout runs. */
  idle: boolean;
  zoom: number;
  camera: { x: number; y: number; z: number; yaw: number; pitch: number };
  layoutDone: boolean;
  nodes: Array<{ id: string; x: number; y: number; visible: boolean; alpha: number; lit: number; scale: number; pinned?: boolean }>;
  labels: string[];
  /** Links whose both ends are shown. */
  linksShown?: number;
  sparks: Array<{ from: string | null; to: string; leap: boolean }>;
  /** Screen point of a layout point. */
  toScreen(x: number, y: number, z?: number): [number, number];
  /** Layout point under a screen point (2-D). */
  toWorld(x: number, y: number): [number, number];
  /** Layout positions by node id. */
  layout?(): ReadonlyArray<readonly [string, number, number]>;
  /** Pixels of the last frame that differ from the clear colour. */
  painted?(): number;
}

export interface GraphRenderer {
  setGraph(nodes: GraphNode[], edges: GraphEdge[]): void;
  setStyle(style: RenderStyle): void;
  setTheme(theme: "dark" | "light"): void;
  setLayers(layers: Layers): void;
  setQuality(quality: Quality): void;
  setActive(id: string | null): void;
  highlight(id: string | null): void;
  play(trace: TraceStep[], options: PlayOptions): void;
  clear(): void;
  dispose(): void;
  probe(): RendererProbe;
}

export const ZOOM_MIN = 0.02;
export const ZOOM_MAX = 12;
export const clampZoom = (z: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

/** Node size in layout units from its degree. */
export function nodeSize(degree: number): number {
  return 1.6 + Math.sqrt(Math.min(degree, 9)) * 0.85 + Math.log(Math.max(degree, 9) / 9) * 1.2;
}

/** A value in 0..1 from the FNV-1a hash of an id and a suffix. */
export function hash01(id: string, suffix: string): number {
  let h = 2166136261;
  const text = id + suffix;
  for (let i = 0; i < text.length; i += 1) h = Math.imul(h ^ text.charCodeAt(i), 16777619);
  return (h >>> 0) / 4294967296;
}

/** Deduplicated links as index pairs: one per unordered pair, no self links, both ends known. */
export function linkPairs(ids: Map<string, number>, edges: readonly GraphEdge[]): Uint32Array {
  const seen = new Set<number>();
  const out: number[] = [];
  const n = ids.size;
  for (const edge of edges) {
    const a = ids.get(edge.source);
    const b = ids.get(edge.target);
    if (a === undefined || b === undefined || a === b) continue;
    const key = Math.min(a, b) * n + Math.max(a, b);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(a, b);
  }
  return Uint32Array.from(out);
}

/**
 * Places nodes without a position near placed neighbours (breadth first), else on a golden-angle
 * spiral, highest degree first. `placed[i]` tells which positions are set.
 */
export function placeNodes(
  nodes: readonly GraphNode[],
  pairs: Uint32Array,
  dims: 2 | 3,
  pos: Float32Array,
  placed: Uint8Array,
  random: () => number,
): void {
  const n = nodes.length;
  const adjacent: number[][] = Array.from({ length: n }, () => []);
  for (let k = 0; k + 1 < pairs.length; k += 2) {
    adjacent[pairs[k]!]!.push(pairs[k + 1]!);
    adjacent[pairs[k + 1]!]!.push(pairs[k]!);
  }
  let count = 0;
  const queue: number[] = [];
  for (let i = 0; i < n; i += 1) {
    if (placed[i] === 1) {
      count += 1;
      queue.push(i);
    }
  }
  let spiral = Math.floor(Math.sqrt(count) * 4);
  const byDegree = [...nodes.keys()].sort((a, b) => nodes[b]!.degree - nodes[a]!.degree);
  let next = 0;
  while (count < n) {
    while (queue.length > 0) {
      const i = queue.shift()!;
      for (const j of adjacent[i]!) {
        if (placed[j] === 1) continue;
        const id = nodes[j]!.id;
        const distance = 7 + hash01(id, ":d") * 10;
        const angle = hash01(id, ":a") * Math.PI * 2;
        if (dims === 2) {
          pos[j * 2] = pos[i * 2]! + Math.cos(angle) * distance;
          pos[j * 2 + 1] = pos[i * 2 + 1]! + Math.sin(angle) * distance;
        } else {
          const up = hash01(id, ":z") * 2 - 1;
          const flat = Math.sqrt(1 - up * up);
          pos[j * 3] = pos[i * 3]! + Math.cos(angle) * flat * distance;
          pos[j * 3 + 1] = pos[i * 3 + 1]! + Math.sin(angle) * flat * distance;
          pos[j * 3 + 2] = pos[i * 3 + 2]! + up * distance;
        }
        placed[j] = 1;
        count += 1;
        queue.push(j);
      }
    }
    if (count >= n) break;
    while (placed[byDegree[next]!] === 1) next += 1;
    const i = byDegree[next]!;
    const k = spiral++;
    const angle = 2.39996 * k + random() * 0.8;
    if (dims === 2) {
      const radius = Math.sqrt(k + 0.5) * 16 * (0.85 + random() * 0.3);
      pos[i * 2] = Math.cos(angle) * radius;
      pos[i * 2 + 1] = Math.sin(angle) * radius;
    } else {
      const radius = Math.cbrt(k + 0.5) * 16 * 2 * (0.85 + random() * 0.3);
      pos[i * 3] = Math.cos(angle) * radius;
      pos[i * 3 + 1] = (random() - 0.5) * radius;
      pos[i * 3 + 2] = Math.sin(angle) * radius;
    }
    placed[i] = 1;
    count += 1;
    queue.push(i);
  }
}

/**
 * Birth times (seconds from now) of a first graph: each connected group, in order of its
 * highest-degree node, is born breadth first; single nodes within 1.8 s.
 */
export function growthPlan(nodes: readonly GraphNode[], pairs: Uint32Array, random: () => number): Float64Array {
  const n = nodes.length;
  const births = new Float64Array(n);
  const adjacent: number[][] = Array.from({ length: n }, () => []);
  for (let k = 0; k + 1 < pairs.length; k += 2) {
    adjacent[pairs[k]!]!.push(pairs[k + 1]!);
    adjacent[pairs[k + 1]!]!.push(pairs[k]!);
  }
  const seen = new Uint8Array(n);
  const order = [...nodes.keys()].sort((a, b) => nodes[b]!.degree - nodes[a]!.degree);
  let group = 0;
  for (const root of order) {
    if (seen[root] === 1) continue;
    seen[root] = 1;
    if (adjacent[root]!.length === 0) {
      births[root] = random() * 1.8;
      continue;
    }
    const members = [root];
    for (let q = 0; q < members.length; q += 1) {
      for (const j of adjacent[members[q]!]!) {
        if (seen[j] === 1) continue;
        seen[j] = 1;
        members.push(j);
      }
    }
    const span = 1.8 * Math.min(Math.max(Math.sqrt(members.length / 300), 0.25), 1);
    const offset = Math.min(group * 0.05, 0.5);
    members.forEach((m, k) => {
      births[m] = offset + (k / members.length) * span + random() * 0.05;
    });
    group += 1;
  }
  return births;
}

/** Growth of a node born `age` seconds ago: 0 to 1 over 0.55 s with a slight overshoot. */
export function growth(age: number): number {
  if (age <= 0) return 0;
  const u = age / 0.55;
  if (u >= 1) return 1;
  const c1 = 1.2;
  const c3 = c1 + 1;
  return 1 + c3 * (u - 1) ** 3 + c1 * (u - 1) ** 2;
}

export const smootherstep = (t: number) => t * t * t * (t * (t * 6 - 15) + 10);
export const cubicInOut = (t: number) => (t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) ** 3 / 2);

export interface Spark {
  from: number;
  to: number;
  /** From the origin across the graph rather than along a link. */
  leap: boolean;
  start: number;
  duration: number;
}

export interface TracePlan {
  origin: number;
  ignite: number;
  /** Arrival time and strength per lit node index; via marks pass-through notes. */
  arrivals: Map<number, { at: number; strength: number; via: boolean }>;
  sparks: Spark[];
  last: number;
  /** Shown at once (reduced motion): no pops, ripples or breathing. */
  instant: boolean;
}

/**
 * The timing of a lit trace: the strongest visible non-pass-through step ignites at `ignite`;
 * steps whose source is lit walk from it, the others leap from the origin.
 */
export function planTrace(
  trace: readonly TraceStep[],
  index: Map<string, number>,
  visible: (i: number) => boolean,
  distance: (a: number, b: number) => number,
  medianLink: number,
  ignite: number,
  instant: boolean,
  lit: Map<number, { at: number; strength: number; via: boolean }> = new Map(),
): TracePlan | null {
  let origin = -1;
  let best = -Infinity;
  for (const step of trace) {
    const i = index.get(step.to);
    if (i === undefined || !visible(i) || step.via) continue;
    if (step.strength > best) {
      best = step.strength;
      origin = i;
    }
  }
  if (origin < 0) return null;
  const arrivals = new Map(lit);
  const light = (i: number, at: number, strength: number, via: boolean) => {
    const before = arrivals.get(i);
    if (before === undefined) arrivals.set(i, { at, strength, via });
    else arrivals.set(i, { at: Math.min(before.at, at), strength: Math.max(before.strength, strength), via: before.via && via });
  };
  light(origin, ignite, best, false);
  const sparks: Spark[] = [];
  let leaps = 0;
  let last = ignite;
  const median = Math.max(medianLink, 1);
  for (const step of trace) {
    const to = index.get(step.to);
    if (to === undefined || to === origin || !visible(to)) continue;
    const from = step.from === null ? undefined : index.get(step.from);
    const source = from !== undefined ? arrivals.get(from) : undefined;
    let spark: Spark;
    if (from !== undefined && source !== undefined) {
      const start = Math.max(source.at, ignite) + 0.04;
      spark = { from, to, leap: false, start, duration: 0.16 + 0.22 * Math.min(distance(from, to) / (2.5 * median), 1) };
    } else {
      const start = ignite + 0.06 + leaps * 0.08;
      leaps += 1;
      spark = { from: origin, to, leap: true, start, duration: 0.24 + 0.3 * Math.min(distance(origin, to) / (8 * median), 1) };
    }
    if (instant) {
      spark.start = ignite;
      spark.duration = 0;
    }
    sparks.push(spark);
    const at = spark.start + spark.duration;
    light(to, at, step.strength, step.via);
    last = Math.max(last, at);
  }
  return { origin, ignite, arrivals, sparks, last, instant };
}

/** A uniform grid of 40-unit cells over 2-D positions for picking. */
export class PickGrid {
  private cells = new Map<number, number[]>();
  static readonly CELL = 40;

  build(n: number, x: (i: number) => number, y: (i: number) => number, include: (i: number) => boolean): void {
    this.cells.clear();
    for (let i = 0; i < n; i += 1) {
      if (!include(i)) continue;
      const key = PickGrid.key(Math.floor(x(i) / PickGrid.CELL), Math.floor(y(i) / PickGrid.CELL));
      const cell = this.cells.get(key);
      if (cell === undefined) this.cells.set(key, [i]);
      else cell.push(i);
    }
  }

  private static key(cx: number, cy: number): number {
    return (cx + 32768) * 65536 + (cy + 32768);
  }

  /** The nearest node within its hit radius of (px, py), searching `reach` units around. */
  pick(px: number, py: number, reach: number, x: (i: number) => number, y: (i: number) => number, radius: (i: number) => number): number {
    let best = -1;
    let bestDistance = Infinity;
    const c = PickGrid.CELL;
    for (let cx = Math.floor((px - reach) / c); cx <= Math.floor((px + reach) / c); cx += 1) {
      for (let cy = Math.floor((py - reach) / c); cy <= Math.floor((py + reach) / c); cy += 1) {
        for (const i of this.cells.get(PickGrid.key(cx, cy)) ?? []) {
          const d = Math.hypot(x(i) - px, y(i) - py);
          if (d <= radius(i) && d < bestDistance) {
            bestDistance = d;
            best = i;
          }
        }
      }
    }
    return best;
  }
}

/** A label's text: the title cut to 40 characters and "…" when longer than 42. */
export function labelText(title: string): string {
  return title.length > 42 ? `${title.slice(0, 40)}…` : title;
}

export function median(values: number[]): number {
  if (values.length === 0) return 16;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

/** A cubic ease out that passes its end a little before settling on it. */
export function backOut(t: number, overshoot = 1.70158): number {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  const u = t - 1;
  return 1 + (overshoot + 1) * u * u * u + overshoot * u * u;
}

/**
 * Where a regrouping node is at progress `u` (0..1 of its 1.7 s) on its way from `from` to `to`:
 * a cubic ease with an overshoot, bowing sideways by 0.38 of the way; in 3-D also outward from
 * `centre` by 0.22 of the way. Writes x, y, z into `out` at `o`.
 */
export function glidePoint(from: ArrayLike<number>, to: ArrayLike<number>, o: number, centre: readonly number[], u: number, dims: 2 | 3, out: Float32Array): void {
  const t = Math.min(1, Math.max(0, u));
  const e = backOut(t);
  const bow = Math.sin(Math.PI * t);
  const dx = to[o]! - from[o]!;
  const dy = to[o + 1]! - from[o + 1]!;
  const dz = dims === 3 ? to[o + 2]! - from[o + 2]! : 0;
  const way = Math.hypot(dx, dy, dz);
  // Sideways: across the way in the plane of the screen (x, y), or about the vertical axis in 3-D.
  let sx = -dy;
  let sy = dx;
  let sz = 0;
  if (dims === 3) {
    sx = -dz;
    sy = 0;
    sz = dx;
    if (Math.hypot(sx, sz) < 1e-9 * (way + 1)) {
      sx = -dy;
      sy = dx;
      sz = 0;
    }
  }
  const side = Math.hypot(sx, sy, sz);
  const k = side > 0 ? (0.38 * way * bow) / side : 0;
  out[o] = from[o]! + dx * e + sx * k;
  out[o + 1] = from[o + 1]! + dy * e + sy * k;
  out[o + 2] = dims === 3 ? from[o + 2]! + dz * e + sz * k : from[o + 2]!;
  if (dims === 3) {
    const ox = from[o]! - centre[0]!;
    const oy = from[o + 1]! - centre[1]!;
    const oz = from[o + 2]! - centre[2]!;
    const out0 = Math.hypot(ox, oy, oz);
    if (out0 > 0) {
      const q = (0.22 * way * bow) / out0;
      out[o] = out[o]! + ox * q;
      out[o + 1] = out[o + 1]! + oy * q;
      out[o + 2] = out[o + 2]! + oz * q;
    }
  }
}

/** A 3-D camera: it looks at the centre from `1 / zoom` focal lengths away, turned by yaw and pitch. */
export interface CameraView {
  cx: number;
  cy: number;
  cz: number;
  zoom: number;
  yaw: number;
  pitch: number;
}

/** Screen point (CSS pixels) and depth of a point seen by a 45-degree perspective camera; depth <= 0 lies behind it. */
export function project3d(view: CameraView, width: number, height: number, x: number, y: number, z: number): [number, number, number] {
  const focal = height / 2 / Math.tan(Math.PI / 8);
  const distance = focal / view.zoom;
  const cp = Math.cos(view.pitch);
  // Camera position and its axes (forward, right, up), as a look-at with the world's y up.
  const px = view.cx + distance * cp * Math.sin(view.yaw);
  const py = view.cy + distance * Math.sin(view.pitch);
  const pz = view.cz + distance * cp * Math.cos(view.yaw);
  const fx = (view.cx - px) / distance;
  const fy = (view.cy - py) / distance;
  const fz = (view.cz - pz) / distance;
  let rx = -fz;
  let rz = fx;
  const rl = Math.hypot(rx, rz) || 1;
  rx /= rl;
  rz /= rl;
  const ux = -rz * fy;
  const uy = rz * fx - rx * fz;
  const uz = rx * fy;
  const qx = x - px;
  const qy = y - py;
  const qz = z - pz;
  const depth = qx * fx + qy * fy + qz * fz;
  const s = depth > 0 ? focal / depth : 0;
  return [width / 2 + (qx * rx + qz * rz) * s, height / 2 - (qx * ux + qy * uy + qz * uz) * s, depth];
}

/**
 * The 3-D view that frames the given points: seen from `yaw` and `pitch`, as large as fits with
 * the points 48px from the sides and between 40px from the top and 66 % of the height, the zoom
 * found by bisection (at most `maxZoom`). The centre shifts along the screen so the points sit in
 * that band.
 */
export function frameInBand(
  points: ReadonlyArray<readonly [number, number, number]>,
  angles: { yaw: number; pitch: number },
  width: number,
  height: number,
  maxZoom = ZOOM_MAX,
): CameraView | null {
  if (points.length === 0) return null;
  const n = points.length;
  const c = [0, 1, 2].map((d) => points.reduce((s, p) => s + p[d]!, 0) / n);
  const left = 48;
  const right = width - 48;
  const top = 40;
  const bottom = height * 0.66;
  // Screen-plane axes of the camera (right and up), to move the centre by screen pixels.
  const cp = Math.cos(angles.pitch);
  const f = [-cp * Math.sin(angles.yaw), -Math.sin(angles.pitch), -cp * Math.cos(angles.yaw)];
  const rl = Math.hypot(f[2]!, f[0]!) || 1;
  const r = [-f[2]! / rl, 0, f[0]! / rl];
  const u = [-r[2]! * f[1]!, r[2]! * f[0]! - r[0]! * f[2]!, r[0]! * f[1]!];
  const attempt = (zoom: number): CameraView | null => {
    let view: CameraView = { cx: c[0]!, cy: c[1]!, cz: c[2]!, zoom, ...angles };
    // Centre the box in the band; points off the centre's depth move a little more or less (and the
    // box changes size), so repeat before measuring.
    for (let pass = 0; pass < 8; pass += 1) {
      let x0 = Infinity;
      let x1 = -Infinity;
      let y0 = Infinity;
      let y1 = -Infinity;
      for (const p of points) {
        const [sx, sy, depth] = project3d(view, width, height, p[0], p[1], p[2]);
        if (depth <= 0) return null;
        x0 = Math.min(x0, sx);
        x1 = Math.max(x1, sx);
        y0 = Math.min(y0, sy);
        y1 = Math.max(y1, sy);
      }
      if (pass === 7) return x0 >= left - 0.5 && x1 <= right + 0.5 && y0 >= top - 0.5 && y1 <= bottom + 0.5 ? view : null;
      // Pixels the box must move, in world units at the centre's depth (zoom pixels per unit).
      const mx = ((left + right) / 2 - (x0 + x1) / 2) / zoom;
      const my = ((top + bottom) / 2 - (y0 + y1) / 2) / zoom;
      view = { ...view, cx: view.cx - r[0]! * mx + u[0]! * my, cy: view.cy - r[1]! * mx + u[1]! * my, cz: view.cz - r[2]! * mx + u[2]! * my };
    }
    return null;
  };
  let lo = Math.log(ZOOM_MIN);
  let hi = Math.log(maxZoom);
  let best = attempt(ZOOM_MIN);
  if (best === null) return { cx: c[0]!, cy: c[1]!, cz: c[2]!, zoom: ZOOM_MIN, ...angles };
  const closest = attempt(maxZoom);
  if (closest !== null) return closest;
  for (let k = 0; k < 40; k += 1) {
    const mid = (lo + hi) / 2;
    const view = attempt(Math.exp(mid));
    if (view !== null) {
      best = view;
      lo = mid;
    } else hi = mid;
  }
  return best;
}
