import { describe, expect, test } from "vitest";
import { forceManyBody, type Body3D } from "d3-force-3d";
import { BarnesHut2D, BarnesHut3D } from "./barnesHut";
import { autoGroups } from "./groups";
import { ALPHA_MIN, FAST_DECAY, LONG_RUN_MS, LayoutSimulation, PROGRESS_MS, createLayoutHost, lcg, type LayoutRequest, type LayoutResult } from "./simulation";

function request(n: number, positions: number[], extra: Partial<LayoutRequest> = {}): LayoutRequest {
  return {
    run: 1,
    dims: 2,
    positions: Float32Array.from(positions),
    pinned: new Uint8Array(n),
    edges: new Uint32Array(0),
    sizes: new Float32Array(n).fill(2),
    groups: null,
    tags: null,
    alpha: 1,
    ...extra,
  };
}

describe("Barnes-Hut repulsion", () => {
  function forces(theta: number, x: Float64Array, y: Float64Array) {
    const n = x.length;
    const vx = new Float64Array(n);
    const vy = new Float64Array(n);
    new BarnesHut2D({ strength: -26, theta, distanceMax: 420, random: lcg() }).apply(n, x, y, vx, vy, new Uint8Array(n), 1);
    return { vx, vy };
  }

  test("agrees with brute force within 1 % at a small theta and stays close at 0.95", () => {
    const random = lcg();
    const n = 2000;
    const x = Float64Array.from({ length: n }, () => random() * 280);
    const y = Float64Array.from({ length: n }, () => random() * 280);
    const ex = new Float64Array(n);
    const ey = new Float64Array(n);
    for (let i = 0; i < n; i += 1) {
      for (let j = 0; j < n; j += 1) {
        if (i === j) continue;
        const dx = x[j]! - x[i]!;
        const dy = y[j]! - y[i]!;
        let l = dx * dx + dy * dy;
        if (l < 1) l = Math.sqrt(l);
        ex[i] = ex[i]! + (dx * -26) / l;
        ey[i] = ey[i]! + (dy * -26) / l;
      }
    }
    const error = (theta: number) => {
      const { vx, vy } = forces(theta, x, y);
      let diff = 0;
      let total = 0;
      for (let i = 0; i < n; i += 1) {
        diff += Math.hypot(vx[i]! - ex[i]!, vy[i]! - ey[i]!);
        total += Math.hypot(ex[i]!, ey[i]!);
      }
      return diff / total;
    };
    expect(error(0.2)).toBeLessThan(0.01);
    expect(error(0.95)).toBeLessThan(0.08);
  });

  test("in 3-D it gives the velocities of d3-force-3d's many-body force, coincident points included", () => {
    const random = lcg();
    const n = 3000;
    const p = [0, 1, 2].map(() => Float64Array.from({ length: n }, () => (random() - 0.5) * 900));
    for (const d of [0, 1, 2]) p[d]![7] = p[d]![3]!;
    const v = [0, 1, 2].map(() => new Float64Array(n));
    const fixed = new Uint8Array(n);
    fixed[11] = 1;
    new BarnesHut3D({ strength: -20, theta: 0.95, distanceMax: 420, random: lcg() }).apply(n, p[0]!, p[1]!, p[2]!, v[0]!, v[1]!, v[2]!, fixed, 0.6);
    const bodies: Body3D[] = Array.from({ length: n }, (_, i) => ({ index: i, x: p[0]![i]!, y: p[1]![i]!, z: p[2]![i]!, vx: 0, vy: 0, vz: 0 }));
    const force = forceManyBody().strength(-20).theta(0.95).distanceMax(420);
    force.initialize(bodies, lcg(), 3);
    force(0.6);
    const close = (a: number, b: number) => Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b));
    let differ = 0;
    for (let i = 0; i < n; i += 1) {
      if (i === 11) continue;
      const b = bodies[i]!;
      if (!close(v[0]![i]!, b.vx) || !close(v[1]![i]!, b.vy) || !close(v[2]![i]!, b.vz)) differ += 1;
    }
    expect(differ).toBe(0);
    expect([v[0]![11], v[1]![11], v[2]![11]]).toEqual([0, 0, 0]);
    expect(Math.hypot(v[0]![3]! - v[0]![7]!, v[1]![3]! - v[1]![7]!)).toBeGreaterThan(0);
  });

  test("a tree kept across ticks gives the velocities of a fresh tree, with points at one spot and all but at one spot", () => {
    for (const dims of [2, 3] as const) {
      const random = lcg();
      const n = 1500;
      const p = Array.from({ length: dims }, () => Float64Array.from({ length: n }, () => (random() - 0.5) * 600));
      for (let i = 0; i < 60; i += 1) {
        const at = 100 + (i % 7);
        for (let d = 0; d < dims; d += 1) p[d]![300 + i * 3] = p[d]![at]!;
        // Within a cell smaller than the tree's root side x 1e-12: chained, not split.
        for (let d = 0; d < dims; d += 1) p[d]![301 + i * 3] = p[d]![at]! + (d === 0 ? 1e-11 : 0);
      }
      const fixed = new Uint8Array(n);
      fixed[5] = 1;
      const options = { strength: -20, theta: 0.95, distanceMax: 420 };
      const kept2 = new BarnesHut2D({ ...options, random: lcg() });
      const kept3 = new BarnesHut3D({ ...options, random: lcg() });
      const freshRandom = lcg();
      for (let tick = 0; tick < 6; tick += 1) {
        const a = Array.from({ length: dims }, () => new Float64Array(n));
        const b = Array.from({ length: dims }, () => new Float64Array(n));
        if (dims === 2) {
          kept2.apply(n, p[0]!, p[1]!, a[0]!, a[1]!, fixed, 0.5);
          new BarnesHut2D({ ...options, random: freshRandom }).apply(n, p[0]!, p[1]!, b[0]!, b[1]!, fixed, 0.5);
        } else {
          kept3.apply(n, p[0]!, p[1]!, p[2]!, a[0]!, a[1]!, a[2]!, fixed, 0.5);
          new BarnesHut3D({ ...options, random: freshRandom }).apply(n, p[0]!, p[1]!, p[2]!, b[0]!, b[1]!, b[2]!, fixed, 0.5);
        }
        for (let d = 0; d < dims; d += 1) expect(a[d]).toEqual(b[d]);
        // Points move (the spot's points apart only by the jitter), so the next tick's tree differs.
        for (let d = 0; d < dims; d += 1) for (let i = 0; i < n; i += 1) p[d]![i] = p[d]![i]! + a[d]![i]!;
      }
    }
  });

  test("two coincident nodes are separated", () => {
    const simulation = new LayoutSimulation(request(2, [5, 5, 5, 5]));
    for (let i = 0; i < 50; i += 1) simulation.tick();
    const p = simulation.positions();
    expect(Math.hypot(p[0]! - p[2]!, p[1]! - p[3]!)).toBeGreaterThan(1);
  });
});

describe("the simulation", () => {
  test("with every node pinned it cools at the fast decay and moves nothing", () => {
    const positions = [0, 0, 10, 3, -4, 8, 20, -7];
    const simulation = new LayoutSimulation(request(4, positions, { pinned: new Uint8Array(4).fill(1), edges: Uint32Array.from([0, 1, 1, 2]) }));
    expect(simulation.alphaDecay).toBe(FAST_DECAY);
    while (!simulation.done) simulation.tick();
    expect(simulation.ticks).toBe(Math.ceil(Math.log(ALPHA_MIN) / Math.log(1 - FAST_DECAY)));
    expect([...simulation.positions()]).toEqual(positions);
  });

  test("3-D runs spread the nodes on every axis", () => {
    const n = 30;
    const simulation = new LayoutSimulation(request(n, Array.from({ length: n * 3 }, (_, i) => (i * 7919) % 13), { dims: 3 }));
    while (!simulation.done) simulation.tick();
    const p = simulation.positions();
    for (let d = 0; d < 3; d += 1) {
      const values = Array.from({ length: n }, (_, i) => p[i * 3 + d]!);
      expect(Math.max(...values) - Math.min(...values)).toBeGreaterThan(10);
    }
  });

  test("with only groups of fewer than 3 no group force acts", () => {
    const positions = Array.from({ length: 12 }, (_, i) => (i * 37) % 50);
    const run = (groups: Int32Array | null) => {
      const simulation = new LayoutSimulation(request(6, positions, { groups }));
      for (let i = 0; i < 40; i += 1) simulation.tick();
      return [...simulation.positions()];
    };
    const small = Int32Array.from([0, 0, 1, 1, 2, -1]);
    expect(run(small)).toEqual(run(null));
    expect(run(Int32Array.from([0, 0, 0, 1, 1, 1]))).not.toEqual(run(null));
  });
});

describe("automatic groups", () => {
  const tagsOf = (lists: number[][]) => {
    const start = new Uint32Array(lists.length + 1);
    lists.forEach((l, i) => (start[i + 1] = start[i]! + l.length));
    return { start, ids: Uint32Array.from(lists.flat()) };
  };

  test("two 5-cliques joined by one link form two groups", () => {
    const edges: number[] = [];
    for (const base of [0, 5]) for (let a = 0; a < 5; a += 1) for (let b = a + 1; b < 5; b += 1) edges.push(base + a, base + b);
    edges.push(4, 5);
    const groups = autoGroups(10, edges, tagsOf(Array.from({ length: 10 }, () => [])), null);
    expect([...groups]).toEqual([0, 0, 0, 0, 0, 1, 1, 1, 1, 1]);
  });

  test("a tag carried by more than max(8, n / 3) notes forms no group; a smaller one does", () => {
    const n = 30;
    const wide = autoGroups(n, [], tagsOf(Array.from({ length: n }, () => [7])), null);
    expect([...wide].every((g) => g === -1)).toBe(true);
    const narrow = autoGroups(n, [], tagsOf(Array.from({ length: n }, (_, i) => (i < 5 ? [3] : []))), null);
    expect([...narrow.slice(0, 5)]).toEqual([0, 0, 0, 0, 0]);
    expect([...narrow.slice(5)].every((g) => g === -1)).toBe(true);
  });

  test("notes outside any community keep their type group, numbered after the communities", () => {
    const edges = [0, 1, 1, 2, 0, 2];
    const groups = autoGroups(7, edges, tagsOf(Array.from({ length: 7 }, () => [])), Int32Array.from([5, 5, 5, 1, 1, 1, 2]));
    expect([...groups]).toEqual([0, 0, 0, 1, 1, 1, -1]);
  });
});

describe("the worker's slices", () => {
  test("a newer request stops the old run after its slice; only its results arrive", () => {
    const posted: LayoutResult[] = [];
    const queue: Array<() => void> = [];
    let clock = 0;
    const start = createLayoutHost(
      (result) => posted.push(result),
      (slice) => queue.push(slice),
      () => (clock += 1),
    );
    const n = 200;
    const positions = Array.from({ length: n * 2 }, (_, i) => (i * 7919) % 300);
    start(request(n, positions, { run: 1 }));
    queue.shift()!();
    expect(posted.map((r) => r.run)).toEqual([1]);
    start(request(n, positions, { run: 2 }));
    while (queue.length > 0) queue.shift()!();
    expect(posted.slice(1).every((r) => r.run === 2)).toBe(true);
    expect(posted.at(-1)?.done).toBe(true);
  });

  test("a run posts every slice for its first second, then a few results a second, then the last; the positions are those of the run alone", () => {
    const posted: Array<{ result: LayoutResult; at: number; transfer: Transferable[] }> = [];
    const queue: Array<() => void> = [];
    let clock = 0;
    let slices = 0;
    let earlySlices = 0;
    // Each tick reads the clock once, and a reading is 10 ms: a slice is a few ticks.
    const start = createLayoutHost(
      (result, transfer) => posted.push({ result, at: clock, transfer }),
      (slice) => queue.push(slice),
      () => (clock += 10),
    );
    const n = 300;
    const positions = Array.from({ length: n * 2 }, (_, i) => (i * 7919) % 300);
    start(request(n, positions, { run: 1, alpha: 1 }));
    while (queue.length > 0) {
      slices += 1;
      queue.shift()!();
      if (clock < LONG_RUN_MS) earlySlices += 1;
    }
    const early = posted.filter((p) => p.at < LONG_RUN_MS);
    const late = posted.filter((p) => p.at >= LONG_RUN_MS);
    expect(clock).toBeGreaterThan(3 * LONG_RUN_MS);
    expect(earlySlices).toBeGreaterThan(5);
    expect(early.length).toBe(earlySlices);
    expect(late.length).toBeGreaterThan(2);
    expect(posted.length).toBeLessThan(slices);
    expect(posted.filter((p) => p.result.done).length).toBe(1);
    expect(posted.at(-1)!.result.done).toBe(true);
    for (let k = 1; k + 1 < late.length; k += 1) expect(late[k]!.at - late[k - 1]!.at).toBeGreaterThanOrEqual(PROGRESS_MS);
    // Each result's positions are handed over, not copied.
    for (const p of posted) expect(p.transfer).toEqual([p.result.positions.buffer]);
    const alone = new LayoutSimulation(request(n, positions, { run: 1 }));
    while (!alone.done) alone.tick();
    expect([...posted.at(-1)!.result.positions]).toEqual([...alone.positions()]);
  });
});

