// Many-body repulsion over a quadtree (2-D) or an octree (3-D) kept in flat typed arrays. The
// tree is rebuilt on every tick into the same buffers, so a tick allocates nothing once the
// buffers have grown.
//
// After building, the cells that carry charge are copied in depth-first order (children in
// quadrant order) into one packed array, each with the index just past its subtree. The force
// walk then reads memory front to back: a cell far enough away is taken as one body and the walk
// jumps past its subtree; otherwise it steps into the next cell, which is its first child. It
// visits the same cells in the same order as a walk with a stack would, so the sums and the
// jitter draws come out the same; it is just several times faster on large graphs.

const OCTREE_LEVEL_SCALE = Math.sqrt(4 / 8);
const EMPTY = -1;
const INNER = -2;

export interface BarnesHutOptions {
  strength: number;
  theta: number;
  distanceMax: number;
  /** Uniform in [0, 1); the jitter that separates coincident points. */
  random: () => number;
}

/** The packed cell record: position (dims values), charge, and the squared opening distance. */
const stride = (dims: number) => dims + 2;

class BarnesHut {
  private capacity = 0;
  private cells = 0;
  private readonly fan: number;
  private child = new Int32Array(0);
  private point = new Int32Array(0);
  private corner: Float64Array[];
  private side = new Float64Array(0);
  private body: Float64Array[];
  private charge = new Float64Array(0);
  private next = new Int32Array(0);
  protected order = new Int32Array(0);
  private stack = new Int32Array(0);
  /** Packed cells in walk order (see `stride`). */
  protected packed = new Float64Array(0);
  /** Per packed cell: the index past its subtree, then its point (INNER for an inner cell). */
  protected links = new Int32Array(0);
  protected packedCount = 0;

  constructor(
    protected readonly options: BarnesHutOptions,
    private readonly dims: 2 | 3,
  ) {
    this.fan = 1 << dims;
    this.corner = Array.from({ length: dims }, () => new Float64Array(0));
    this.body = Array.from({ length: dims }, () => new Float64Array(0));
  }

  protected get chain(): Int32Array {
    return this.next;
  }

  private grow(min: number): void {
    let capacity = Math.max(this.capacity * 2, min);
    while (capacity < min) capacity *= 2;
    const copyI = (a: Int32Array, k: number) => {
      const b = new Int32Array(capacity * k);
      b.set(a);
      return b;
    };
    const copyF = (a: Float64Array, k = 1) => {
      const b = new Float64Array(capacity * k);
      b.set(a);
      return b;
    };
    this.child = copyI(this.child, this.fan);
    this.point = copyI(this.point, 1);
    this.corner = this.corner.map((a) => copyF(a));
    this.side = copyF(this.side);
    this.body = this.body.map((a) => copyF(a));
    this.charge = copyF(this.charge);
    this.packed = new Float64Array(capacity * stride(this.dims));
    this.links = new Int32Array(capacity * 2);
    this.capacity = capacity;
  }

  private cell(at: readonly number[], side: number): number {
    if (this.cells === this.capacity) this.grow(this.capacity * 2);
    const c = this.cells++;
    this.child.fill(EMPTY, c * this.fan, c * this.fan + this.fan);
    this.point[c] = EMPTY;
    for (let d = 0; d < this.dims; d += 1) this.corner[d]![c] = at[d]!;
    this.side[c] = side;
    return c;
  }

  private readonly at = [0, 0, 0];

  private childOf(c: number, p: readonly Float64Array[], i: number): number {
    const half = this.side[c]! / 2;
    let k = 0;
    for (let d = 0; d < this.dims; d += 1) if (p[d]![i]! >= this.corner[d]![c]! + half) k |= 1 << d;
    const slot = c * this.fan + k;
    let ch = this.child[slot]!;
    if (ch === EMPTY) {
      const at = this.at;
      for (let d = 0; d < this.dims; d += 1) at[d] = this.corner[d]![c]! + ((k >> d) & 1) * half;
      ch = this.cell(at, half);
      this.child[slot] = ch;
    }
    return ch;
  }

  protected build(n: number, p: readonly Float64Array[]): void {
    const dims = this.dims;
    const fan = this.fan;
    if (this.capacity < Math.max(2 * n + 1, 64)) this.grow(Math.max(2 * n + 1, 64));
    if (this.next.length < n) {
      this.next = new Int32Array(n);
      this.order = new Int32Array(n);
    }
    if (this.stack.length < 256) this.stack = new Int32Array(256);
    this.cells = 0;
    const lo = [Infinity, Infinity, Infinity];
    const hi = [-Infinity, -Infinity, -Infinity];
    for (let d = 0; d < dims; d += 1) {
      const a = p[d]!;
      let l = Infinity;
      let h = -Infinity;
      for (let i = 0; i < n; i += 1) {
        const v = a[i]!;
        if (v < l) l = v;
        if (v > h) h = v;
      }
      lo[d] = Math.floor(l);
      hi[d] = h;
    }
    let side = 1;
    const covers = () => {
      for (let d = 0; d < dims; d += 1) if (lo[d]! + side <= hi[d]!) return false;
      return true;
    };
    while (!covers()) side *= 2;
    const root = this.cell(lo, side);
    const tiny = side * 1e-12;
    for (let i = 0; i < n; i += 1) {
      this.next[i] = -1;
      let c = root;
      for (;;) {
        const q = this.point[c]!;
        if (q === INNER) {
          c = this.childOf(c, p, i);
          continue;
        }
        if (q === EMPTY) {
          this.point[c] = i;
          break;
        }
        let same = true;
        for (let d = 0; d < dims; d += 1) if (p[d]![q] !== p[d]![i]) same = false;
        if (same || this.side[c]! < tiny) {
          this.next[i] = this.next[q]!;
          this.next[q] = i;
          break;
        }
        this.point[c] = INNER;
        const moved = this.childOf(c, p, q);
        this.point[moved] = q;
      }
    }
    // Children are created after their parents: the reverse creation order aggregates bottom-up.
    const strength = this.options.strength;
    const body = this.body;
    for (let c = this.cells - 1; c >= 0; c -= 1) {
      const q = this.point[c]!;
      if (q === EMPTY) {
        this.charge[c] = 0;
      } else if (q !== INNER) {
        let count = 0;
        for (let j = q; j !== -1; j = this.next[j]!) count += 1;
        for (let d = 0; d < dims; d += 1) body[d]![c] = p[d]![q]!;
        this.charge[c] = strength * count;
      } else {
        let sum = 0;
        let weight = 0;
        let bx = 0;
        let by = 0;
        let bz = 0;
        for (let k = 0; k < fan; k += 1) {
          const ch = this.child[c * fan + k]!;
          if (ch === EMPTY) continue;
          const q = this.charge[ch]!;
          const a = Math.abs(q);
          sum += q;
          weight += a;
          bx += a * body[0]![ch]!;
          by += a * body[1]![ch]!;
          if (dims === 3) bz += a * body[2]![ch]!;
        }
        // The 3-D force has always weakened each octree level's total by sqrt(4 / 8), as the
        // many-body force it replaced did; layouts keep the spread they had.
        this.charge[c] = dims === 3 ? sum * OCTREE_LEVEL_SCALE : sum;
        body[0]![c] = weight > 0 ? bx / weight : 0;
        body[1]![c] = weight > 0 ? by / weight : 0;
        if (dims === 3) body[2]![c] = weight > 0 ? bz / weight : 0;
      }
    }
    this.pack(root);
  }

  /** The charged cells in walk order with the index past each one's subtree; the point order. */
  private pack(root: number): void {
    const dims = this.dims;
    const fan = this.fan;
    const s = stride(dims);
    const theta2 = this.options.theta * this.options.theta;
    const packed = this.packed;
    const links = this.links;
    let stack = this.stack;
    let top = 0;
    let count = 0;
    let m = 0;
    // A stack entry is a cell index, or -(packed index + 1) to close that packed cell's subtree.
    stack[top++] = root;
    while (top > 0) {
      const c = stack[--top]!;
      if (c < 0) {
        links[2 * (-c - 1)] = m;
        continue;
      }
      const q = this.point[c]!;
      const charge = this.charge[c]!;
      if (charge === 0) continue;
      const at = m++;
      const w = this.side[c]!;
      const o = at * s;
      for (let d = 0; d < dims; d += 1) packed[o + d] = this.body[d]![c]!;
      packed[o + dims] = charge;
      packed[o + dims + 1] = (w * w) / theta2;
      links[2 * at + 1] = q;
      if (q !== INNER) {
        links[2 * at] = m;
        continue;
      }
      if (top + fan + 1 > stack.length) {
        const grown = new Int32Array(stack.length * 2);
        grown.set(stack);
        stack = this.stack = grown;
      }
      stack[top++] = -(at + 1);
      for (let k = fan - 1; k >= 0; k -= 1) {
        const ch = this.child[c * fan + k]!;
        if (ch !== EMPTY) stack[top++] = ch;
      }
    }
    this.packedCount = m;
    // Depth-first point order keeps neighbours together while the forces are summed.
    top = 0;
    stack[top++] = root;
    while (top > 0) {
      const c = stack[--top]!;
      const q = this.point[c]!;
      if (q === INNER) {
        for (let k = fan - 1; k >= 0; k -= 1) {
          const ch = this.child[c * fan + k]!;
          if (ch !== EMPTY) stack[top++] = ch;
        }
      } else if (q !== EMPTY) {
        for (let j = q; j !== -1; j = this.next[j]!) this.order[count++] = j;
      }
    }
  }
}

export class BarnesHut2D extends BarnesHut {
  constructor(options: BarnesHutOptions) {
    super(options, 2);
  }

  /**
   * Adds the repulsion of every point to the velocities of the free ones. `x`, `y` are the
   * positions, `vx`, `vy` the velocities, `fixed[i]` 1 for a pinned point.
   */
  apply(n: number, x: Float64Array, y: Float64Array, vx: Float64Array, vy: Float64Array, fixed: Uint8Array, alpha: number): void {
    if (n === 0) return;
    this.build(n, [x, y]);
    const { strength, distanceMax, random } = this.options;
    const max2 = distanceMax * distanceMax;
    const jiggle = () => (random() - 0.5) * 1e-6;
    const packed = this.packed;
    const links = this.links;
    const next = this.chain;
    const order = this.order;
    const m = this.packedCount;
    for (let o = 0; o < n; o += 1) {
      const i = order[o]!;
      if (fixed[i] === 1) continue;
      const xi = x[i]!;
      const yi = y[i]!;
      let fx = 0;
      let fy = 0;
      let c = 0;
      while (c < m) {
        const base = c * 4;
        let dx = packed[base]! - xi;
        let dy = packed[base + 1]! - yi;
        let l = dx * dx + dy * dy;
        if (packed[base + 3]! < l) {
          if (l < max2) {
            if (dx === 0) {
              dx = jiggle();
              l += dx * dx;
            }
            if (dy === 0) {
              dy = jiggle();
              l += dy * dy;
            }
            if (l < 1) l = Math.sqrt(l);
            const f = (packed[base + 2]! * alpha) / l;
            fx += dx * f;
            fy += dy * f;
          }
          c = links[2 * c]!;
          continue;
        }
        const p = links[2 * c + 1]!;
        if (p === INNER) {
          c += 1;
          continue;
        }
        c = links[2 * c]!;
        if (l >= max2) continue;
        if (p !== i || next[p]! !== -1) {
          if (dx === 0) {
            dx = jiggle();
            l += dx * dx;
          }
          if (dy === 0) {
            dy = jiggle();
            l += dy * dy;
          }
          if (l < 1) l = Math.sqrt(l);
        }
        for (let j = p; j !== -1; j = next[j]!) {
          if (j === i) continue;
          const f = (strength * alpha) / l;
          fx += dx * f;
          fy += dy * f;
        }
      }
      vx[i] = vx[i]! + fx;
      vy[i] = vy[i]! + fy;
    }
  }
}

export class BarnesHut3D extends BarnesHut {
  constructor(options: BarnesHutOptions) {
    super(options, 3);
  }

  /** As `BarnesHut2D.apply`, with a third axis. */
  apply(
    n: number,
    x: Float64Array,
    y: Float64Array,
    z: Float64Array,
    vx: Float64Array,
    vy: Float64Array,
    vz: Float64Array,
    fixed: Uint8Array,
    alpha: number,
  ): void {
    if (n === 0) return;
    this.build(n, [x, y, z]);
    const { strength, distanceMax, random } = this.options;
    const max2 = distanceMax * distanceMax;
    const jiggle = () => (random() - 0.5) * 1e-6;
    const packed = this.packed;
    const links = this.links;
    const next = this.chain;
    const order = this.order;
    const m = this.packedCount;
    for (let o = 0; o < n; o += 1) {
      const i = order[o]!;
      if (fixed[i] === 1) continue;
      const xi = x[i]!;
      const yi = y[i]!;
      const zi = z[i]!;
      let fx = 0;
      let fy = 0;
      let fz = 0;
      let c = 0;
      while (c < m) {
        const base = c * 5;
        let dx = packed[base]! - xi;
        let dy = packed[base + 1]! - yi;
        let dz = packed[base + 2]! - zi;
        let l = dx * dx + dy * dy + dz * dz;
        if (packed[base + 4]! < l) {
          if (l < max2) {
            if (dx === 0) {
              dx = jiggle();
              l += dx * dx;
            }
            if (dy === 0) {
              dy = jiggle();
              l += dy * dy;
            }
            if (dz === 0) {
              dz = jiggle();
              l += dz * dz;
            }
            if (l < 1) l = Math.sqrt(l);
            const f = (packed[base + 3]! * alpha) / l;
            fx += dx * f;
            fy += dy * f;
            fz += dz * f;
          }
          c = links[2 * c]!;
          continue;
        }
        const p = links[2 * c + 1]!;
        if (p === INNER) {
          c += 1;
          continue;
        }
        c = links[2 * c]!;
        if (l >= max2) continue;
        if (p !== i || next[p]! !== -1) {
          if (dx === 0) {
            dx = jiggle();
            l += dx * dx;
          }
          if (dy === 0) {
            dy = jiggle();
            l += dy * dy;
          }
          if (dz === 0) {
            dz = jiggle();
            l += dz * dz;
          }
          if (l < 1) l = Math.sqrt(l);
        }
        for (let j = p; j !== -1; j = next[j]!) {
          if (j === i) continue;
          const f = (strength * alpha) / l;
          fx += dx * f;
          fy += dy * f;
          fz += dz * f;
        }
      }
      vx[i] = vx[i]! + fx;
      vy[i] = vy[i]! + fy;
      vz[i] = vz[i]! + fz;
    }
  }
}
