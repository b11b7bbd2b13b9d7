// The force simulation of the graph layout: links, centring, many-body repulsion (our own
// Barnes-Hut over flat arrays, a quadtree in 2-D and an octree in 3-D) and the pull of each group
// towards its centroid. It runs in the layout worker and, for tests and benchmarks, anywhere else.
import { BarnesHut2D, BarnesHut3D } from "./barnesHut";
import { autoGroups, keepLargeGroups } from "./groups";

export interface LayoutRequest {
  run: number;
  dims: 2 | 3;
  positions: Float32Array;
  pinned: Uint8Array;
  edges: Uint32Array;
  sizes: Float32Array;
  groups: Int32Array | null;
  tags: { start: Uint32Array; ids: Uint32Array } | null;
  alpha: number;
}

export interface LayoutResult {
  run: number;
  positions: Float32Array;
  done: boolean;
}

export const ALPHA_MIN = 0.001;
export const VELOCITY_DECAY = 0.42;
export const FAST_DECAY = 0.06;
export const SLOW_DECAY = 0.0228;
const THETA = 0.95;
const DISTANCE_MAX = 420;
const GROUP_PULL = 0.07;

/** A small linear congruential generator, as d3-force uses, so runs repeat exactly. */
export function lcg(): () => number {
  let s = 1;
  return () => {
    s = (1664525 * s + 1013904223) % 4294967296;
    return s / 4294967296;
  };
}

export class LayoutSimulation {
  readonly n: number;
  readonly dims: 2 | 3;
  alpha: number;
  readonly alphaDecay: number;
  readonly groups: Int32Array;
  ticks = 0;
  private readonly pos: Float64Array[];
  private readonly vel: Float64Array[];
  private readonly fixed: Uint8Array;
  private readonly sources: Uint32Array;
  private readonly targets: Uint32Array;
  private readonly distance: Float64Array;
  private readonly strength: Float64Array;
  private readonly bias: Float64Array;
  private readonly centre: number;
  private readonly groupCount: number;
  private readonly sums: Float64Array;
  private readonly members: Float64Array;
  private readonly random = lcg();
  private readonly charge2d: BarnesHut2D | null = null;
  private readonly charge3d: BarnesHut3D | null = null;

  constructor(request: LayoutRequest) {
    const n = request.pinned.length;
    const dims = request.dims;
    this.n = n;
    this.dims = dims;
    this.alpha = request.alpha;
    this.pos = [];
    this.vel = [];
    for (let d = 0; d < dims; d += 1) {
      const p = new Float64Array(n);
      for (let i = 0; i < n; i += 1) p[i] = request.positions[i * dims + d]!;
      this.pos.push(p);
      this.vel.push(new Float64Array(n));
    }
    this.fixed = request.pinned.slice();
    let pinned = 0;
    for (let i = 0; i < n; i += 1) if (this.fixed[i] === 1) pinned += 1;
    this.alphaDecay = n - pinned < 0.2 * n ? FAST_DECAY : SLOW_DECAY;

    if (request.tags !== null && request.groups !== null) this.groups = autoGroups(n, request.edges, request.tags, request.groups);
    else if (request.groups !== null) this.groups = keepLargeGroups(request.groups);
    else this.groups = new Int32Array(n).fill(-1);
    let groupCount = 0;
    for (const g of this.groups) groupCount = Math.max(groupCount, g + 1);
    this.groupCount = groupCount;
    this.sums = new Float64Array(groupCount * dims);
    this.members = new Float64Array(groupCount);

    const m = Math.floor(request.edges.length / 2);
    this.sources = new Uint32Array(m);
    this.targets = new Uint32Array(m);
    this.distance = new Float64Array(m);
    this.strength = new Float64Array(m);
    this.bias = new Float64Array(m);
    const count = new Float64Array(n);
    for (let k = 0; k < m; k += 1) {
      const a = request.edges[2 * k]!;
      const b = request.edges[2 * k + 1]!;
      this.sources[k] = a;
      this.targets[k] = b;
      count[a] = count[a]! + 1;
      count[b] = count[b]! + 1;
      const sizes = request.sizes[a]! + request.sizes[b]!;
      this.distance[k] = 16 + 1.5 * Math.max(0, sizes - 6);
      const ga = this.groups[a]!;
      const gb = this.groups[b]!;
      this.strength[k] = ga >= 0 && gb >= 0 && ga !== gb ? 0.25 : 0.7;
    }
    for (let k = 0; k < m; k += 1) {
      const a = count[this.sources[k]!]!;
      this.bias[k] = a / (a + count[this.targets[k]!]!);
    }
    this.centre = Math.min(0.035, 2.5 / Math.sqrt(n + 1) / 10);

    if (dims === 2) {
      this.charge2d = new BarnesHut2D({ strength: -26, theta: THETA, distanceMax: DISTANCE_MAX, random: this.random });
    } else {
      this.charge3d = new BarnesHut3D({ strength: -20, theta: THETA, distanceMax: DISTANCE_MAX, random: this.random });
    }
  }

  get done(): boolean {
    return this.alpha < ALPHA_MIN;
  }

  tick(): void {
    const { n, dims, pos, vel, fixed } = this;
    this.alpha += (0 - this.alpha) * this.alphaDecay;
    const alpha = this.alpha;
    this.ticks += 1;

    // Links, one iteration, as d3-force's link force does.
    for (let k = 0; k < this.sources.length; k += 1) {
      const s = this.sources[k]!;
      const t = this.targets[k]!;
      const x = pos[0]!;
      const y = pos[1]!;
      const vx = vel[0]!;
      const vy = vel[1]!;
      let dx = x[t]! + vx[t]! - x[s]! - vx[s]! || (this.random() - 0.5) * 1e-6;
      let dy = y[t]! + vy[t]! - y[s]! - vy[s]! || (this.random() - 0.5) * 1e-6;
      let dz = 0;
      if (dims === 3) dz = pos[2]![t]! + vel[2]![t]! - pos[2]![s]! - vel[2]![s]! || (this.random() - 0.5) * 1e-6;
      const l = Math.sqrt(dx * dx + dy * dy + dz * dz);
      const f = ((l - this.distance[k]!) / l) * alpha * this.strength[k]!;
      const b = this.bias[k]!;
      dx *= f;
      dy *= f;
      dz *= f;
      vx[t] = vx[t]! - dx * b;
      vy[t] = vy[t]! - dy * b;
      vx[s] = vx[s]! + dx * (1 - b);
      vy[s] = vy[s]! + dy * (1 - b);
      if (dims === 3) {
        const vz = vel[2]!;
        vz[t] = vz[t]! - dz * b;
        vz[s] = vz[s]! + dz * (1 - b);
      }
    }

    // Centring on every axis.
    const centre = this.centre * alpha;
    for (let d = 0; d < dims; d += 1) {
      const p = pos[d]!;
      const v = vel[d]!;
      for (let i = 0; i < n; i += 1) v[i] = v[i]! - p[i]! * centre;
    }

    // Many-body repulsion.
    if (this.charge2d !== null) {
      this.charge2d.apply(n, pos[0]!, pos[1]!, vel[0]!, vel[1]!, fixed, alpha);
    } else if (this.charge3d !== null) {
      this.charge3d.apply(n, pos[0]!, pos[1]!, pos[2]!, vel[0]!, vel[1]!, vel[2]!, fixed, alpha);
    }

    // Group pull towards each group's centroid (pinned members count in the centroid).
    if (this.groupCount > 0) {
      const { sums, members, groups } = this;
      sums.fill(0);
      members.fill(0);
      for (let i = 0; i < n; i += 1) {
        const g = groups[i]!;
        if (g < 0) continue;
        members[g] = members[g]! + 1;
        for (let d = 0; d < dims; d += 1) sums[g * dims + d] = sums[g * dims + d]! + pos[d]![i]!;
      }
      const pull = GROUP_PULL * alpha;
      for (let i = 0; i < n; i += 1) {
        const g = groups[i]!;
        if (g < 0 || fixed[i] === 1) continue;
        for (let d = 0; d < dims; d += 1) {
          const c = sums[g * dims + d]! / members[g]!;
          vel[d]![i] = vel[d]![i]! + (c - pos[d]![i]!) * pull;
        }
      }
    }

    const keep = 1 - VELOCITY_DECAY;
    for (let d = 0; d < dims; d += 1) {
      const p = pos[d]!;
      const v = vel[d]!;
      for (let i = 0; i < n; i += 1) {
        if (fixed[i] === 1) {
          v[i] = 0;
          continue;
        }
        v[i] = v[i]! * keep;
        p[i] = p[i]! + v[i]!;
      }
    }
  }

  /** A fresh copy of the positions, `dims` floats per node. */
  positions(): Float32Array {
    const out = new Float32Array(this.n * this.dims);
    for (let d = 0; d < this.dims; d += 1) {
      const p = this.pos[d]!;
      for (let i = 0; i < this.n; i += 1) out[i * this.dims + d] = p[i]!;
    }
    return out;
  }
}

export const SLICE_MS = 30;
/** A run is long once it has lasted this long: its results then come a few a second. */
export const LONG_RUN_MS = 1000;
/** The shortest time between two results of a long run that is not done. */
export const PROGRESS_MS = 250;

/**
 * The worker's run loop: the newest request wins; each slice ticks for at most 30 ms and
 * schedules the next slice as a task, so a newer request gets in first. The positions are posted
 * after every slice for the first second, so a short run shows smoothly; after that at most every
 * PROGRESS_MS, and once the run is done: a long run's progress is a few views a second, and
 * drawing them leaves the worker the machine.
 */
export function createLayoutHost(
  post: (result: LayoutResult, transfer: Transferable[]) => void,
  schedule: (slice: () => void) => void,
  now: () => number,
): (request: LayoutRequest) => void {
  let newest = 0;
  return (request) => {
    newest = request.run;
    const simulation = new LayoutSimulation(request);
    let startedAt = -1;
    let postedAt = -Infinity;
    const slice = () => {
      if (request.run !== newest) return;
      const began = now();
      if (startedAt < 0) startedAt = began;
      while (!simulation.done && now() - began < SLICE_MS) simulation.tick();
      const at = now();
      if (simulation.done || at - startedAt < LONG_RUN_MS || at - postedAt >= PROGRESS_MS) {
        postedAt = at;
        const positions = simulation.positions();
        post({ run: request.run, positions, done: simulation.done }, [positions.buffer]);
      }
      if (!simulation.done) schedule(slice);
    };
    schedule(slice);
  };
}
