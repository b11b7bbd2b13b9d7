// Many-body repulsion over a quadtree (2-D) or an octree (3-D) kept in flat typed arrays. The
// tree is rebuilt on every tick into the same buffers, so a tick allocates nothing once the
// buffers have grown. The 2-D and 3-D trees are written out separately: a loop over the axes
// inside the insertion and the walk costs more than the arithmetic it wraps.
//
// After building, the cells that carry charge are copied in depth-first order (children in
// quadrant order) into one packed array, each with the index just past its subtree. The force
// walk then reads memory front to back: a cell far enough away is taken as one body and the walk
// jumps past its subtree; otherwise it steps into the next cell, which is its first child. It
// visits the same cells in the same order as a walk with a stack would, so the sums and the
// jitter draws come out the same; it is just several times faster on large graphs.
//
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

/** Grows an array to `capacity * k` entries keeping its contents. */
function grownI(a: Int32Array, capacity: number, k = 1): Int32Array<ArrayBuffer> {
  const b = new Int32Array(capacity * k);
  b.set(a);
  return b;
}
function grownF(a: Float64Array, capacity: number, k = 1): Float64Array<ArrayBuffer> {
  const b = new Float64Array(capacity * k);
  b.set(a);
  return b;
}

/**
 * Puts the points chained in leaf c in the order that inserting them by index gives: the
 * smallest index first (it is the leaf's point), then the others from the largest down. The
 * tree's cells do not depend on the insertion order, only the chains do; so the points can be
 * inserted in any order that is kind to the cache, and the sums and the jitter draws, which
 * follow the chains, come out as before.
 */
function canonicalChain(point: Int32Array, next: Int32Array, c: number, scratch: Int32Array): void {
  let k = 0;
  for (let j = point[c]!; j !== -1; j = next[j]!) {
    // Insertion sort: chains are short (points at one spot).
    let at = k++;
    while (at > 0 && scratch[at - 1]! > j) {
      scratch[at] = scratch[at - 1]!;
      at -= 1;
    }
    scratch[at] = j;
  }
  point[c] = scratch[0]!;
  let tail = scratch[0]!;
  for (let a = k - 1; a >= 1; a -= 1) {
    next[tail] = scratch[a]!;
    tail = scratch[a]!;
  }
  next[tail] = -1;
}

export class BarnesHut2D {
  private capacity = 0;
  private cells = 0;
  private child = new Int32Array(0);
  private point = new Int32Array(0);
  private cornerX = new Float64Array(0);
  private cornerY = new Float64Array(0);
  private side = new Float64Array(0);
  private bodyX = new Float64Array(0);
  private bodyY = new Float64Array(0);
  private charge = new Float64Array(0);
  private next = new Int32Array(0);
  private order = new Int32Array(0);
  /** Whether `order` holds the last build's point order (used as the next insertion order). */
  private ordered = 0;
  /** Room to sort a chain. */
  private scratch = new Int32Array(0);
  private stack = new Int32Array(256);
  /** Packed cells in walk order: x, y, charge, squared opening distance. */
  private packed = new Float64Array(0);
  /** Per packed cell: the index past its subtree, then its point (INNER for an inner cell). */
  private links = new Int32Array(0);
  private packedCount = 0;

  constructor(private readonly options: BarnesHutOptions) {}

  private grow(min: number): void {
    let capacity = Math.max(this.capacity * 2, min);
    while (capacity < min) capacity *= 2;
    this.child = grownI(this.child, capacity, 4);
    this.point = grownI(this.point, capacity);
    this.cornerX = grownF(this.cornerX, capacity);
    this.cornerY = grownF(this.cornerY, capacity);
    this.side = grownF(this.side, capacity);
    this.bodyX = grownF(this.bodyX, capacity);
    this.bodyY = grownF(this.bodyY, capacity);
    this.charge = grownF(this.charge, capacity);
    this.packed = new Float64Array(capacity * 4);
    this.links = new Int32Array(capacity * 2);
    this.capacity = capacity;
  }

  private cell(x: number, y: number, side: number): number {
    if (this.cells === this.capacity) this.grow(this.capacity * 2);
    const c = this.cells++;
    const child = this.child;
    child[4 * c] = EMPTY;
    child[4 * c + 1] = EMPTY;
    child[4 * c + 2] = EMPTY;
    child[4 * c + 3] = EMPTY;
    this.point[c] = EMPTY;
    this.cornerX[c] = x;
    this.cornerY[c] = y;
    this.side[c] = side;
    return c;
  }

  /** The child of cell c in the quadrant of (px, py), created when missing. */
  private childOf(c: number, px: number, py: number): number {
    const half = this.side[c]! / 2;
    const x0 = this.cornerX[c]!;
    const y0 = this.cornerY[c]!;
    const right = px >= x0 + half ? 1 : 0;
    const top = py >= y0 + half ? 1 : 0;
    const slot = 4 * c + right + 2 * top;
    let ch = this.child[slot]!;
    if (ch === EMPTY) {
      ch = this.cell(x0 + right * half, y0 + top * half, half);
      this.child[slot] = ch;
    }
    return ch;
  }

  private build(n: number, x: Float64Array, y: Float64Array): void {
    if (this.capacity < Math.max(2 * n + 1, 64)) this.grow(Math.max(2 * n + 1, 64));
    if (this.next.length < n) {
      this.next = new Int32Array(n);
      this.order = new Int32Array(n);
      this.scratch = new Int32Array(n);
      this.ordered = 0;
    }
    this.cells = 0;
    let lx = Infinity;
    let hx = -Infinity;
    let ly = Infinity;
    let hy = -Infinity;
    for (let i = 0; i < n; i += 1) {
      const a = x[i]!;
      const b = y[i]!;
      if (a < lx) lx = a;
      if (a > hx) hx = a;
      if (b < ly) ly = b;
      if (b > hy) hy = b;
    }
    lx = Math.floor(lx);
    ly = Math.floor(ly);
    let side = 1;
    while (lx + side <= hx || ly + side <= hy) side *= 2;
    const root = this.cell(lx, ly, side);
    const tiny = side * 1e-12;
    const next = this.next;
    next.fill(-1, 0, n);
    // Inserting in the last tick's depth-first order walks the same cells one point after
    // another, which the cache keeps; the index order is the first tick's.
    const order = this.order;
    const byOrder = this.ordered === n;
    let chains = 0;
    for (let o = 0; o < n; o += 1) {
      const i = byOrder ? order[o]! : o;
      const px = x[i]!;
      const py = y[i]!;
      let c = root;
      for (;;) {
        const q = this.point[c]!;
        if (q === INNER) {
          c = this.childOf(c, px, py);
          continue;
        }
        if (q === EMPTY) {
          this.point[c] = i;
          break;
        }
        if ((x[q] === px && y[q] === py) || this.side[c]! < tiny) {
          chains += 1;
          next[i] = next[q]!;
          next[q] = i;
          break;
        }
        this.point[c] = INNER;
        const moved = this.childOf(c, x[q]!, y[q]!);
        this.point[moved] = q;
      }
    }
    // A chained leaf may have been split since (its points moved down together): look at the leaves.
    if (byOrder && chains > 0) {
      for (let c = 0; c < this.cells; c += 1) {
        const q = this.point[c]!;
        if (q >= 0 && next[q] !== -1) canonicalChain(this.point, next, c, this.scratch);
      }
    }
    // Children are created after their parents: the reverse creation order aggregates bottom-up.
    const strength = this.options.strength;
    const { child, point, charge, bodyX, bodyY } = this;
    for (let c = this.cells - 1; c >= 0; c -= 1) {
      const q = point[c]!;
      if (q === EMPTY) {
        charge[c] = 0;
      } else if (q !== INNER) {
        let count = 0;
        for (let j = q; j !== -1; j = next[j]!) count += 1;
        bodyX[c] = x[q]!;
        bodyY[c] = y[q]!;
        charge[c] = strength * count;
      } else {
        let sum = 0;
        let weight = 0;
        let bx = 0;
        let by = 0;
        for (let k = 0; k < 4; k += 1) {
          const ch = child[4 * c + k]!;
          if (ch === EMPTY) continue;
          const q = charge[ch]!;
          const a = Math.abs(q);
          sum += q;
          weight += a;
          bx += a * bodyX[ch]!;
          by += a * bodyY[ch]!;
        }
        charge[c] = sum;
        bodyX[c] = weight > 0 ? bx / weight : 0;
        bodyY[c] = weight > 0 ? by / weight : 0;
      }
    }
    this.pack(root);
  }

  /** The charged cells in walk order with the index past each one's subtree; the point order. */
  private pack(root: number): void {
    const theta2 = this.options.theta * this.options.theta;
    const { packed, links, child, point, charge, side, bodyX, bodyY, next, order } = this;
    let stack = this.stack;
    let top = 0;
    let m = 0;
    let count = 0;
    // A stack entry is a cell index, or -(packed index + 1) to close that packed cell's subtree.
    stack[top++] = root;
    while (top > 0) {
      const c = stack[--top]!;
      if (c < 0) {
        links[2 * (-c - 1)] = m;
        continue;
      }
      const q = point[c]!;
      // Depth-first point order keeps neighbours together while the forces are summed.
      if (q >= 0) for (let j = q; j !== -1; j = next[j]!) order[count++] = j;
      if (charge[c] === 0) continue;
      const at = m++;
      const w = side[c]!;
      const o = at * 4;
      packed[o] = bodyX[c]!;
      packed[o + 1] = bodyY[c]!;
      packed[o + 2] = charge[c]!;
      packed[o + 3] = (w * w) / theta2;
      links[2 * at + 1] = q;
      if (q !== INNER) {
        links[2 * at] = m;
        continue;
      }
      if (top + 5 > stack.length) {
        stack = this.stack = grownI(stack, stack.length * 2);
      }
      stack[top++] = -(at + 1);
      for (let k = 3; k >= 0; k -= 1) {
        const ch = child[4 * c + k]!;
        if (ch !== EMPTY) stack[top++] = ch;
      }
    }
    this.packedCount = m;
    this.ordered = count;
  }

  /**
   * Adds the repulsion of every point to the velocities of the free ones. `x`, `y` are the
   * positions, `vx`, `vy` the velocities, `fixed[i]` 1 for a pinned point.
   */
  apply(
    n: number,
    x: Float64Array,
    y: Float64Array,
    vx: Float64Array,
    vy: Float64Array,
    fixed: Uint8Array,
    alpha: number,
  ): void {
    const { strength, distanceMax, random } = this.options;
    if (n === 0 || strength === 0) return;
    this.build(n, x, y);
    const max2 = distanceMax * distanceMax;
    const jiggle = () => (random() - 0.5) * 1e-6;
    const { packed, links, next, order } = this;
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

export class BarnesHut3D {
  private capacity = 0;
  private cells = 0;
  private child = new Int32Array(0);
  private point = new Int32Array(0);
  private cornerX = new Float64Array(0);
  private cornerY = new Float64Array(0);
  private cornerZ = new Float64Array(0);
  private side = new Float64Array(0);
  private bodyX = new Float64Array(0);
  private bodyY = new Float64Array(0);
  private bodyZ = new Float64Array(0);
  private charge = new Float64Array(0);
  private next = new Int32Array(0);
  private order = new Int32Array(0);
  /** Whether `order` holds the last build's point order (used as the next insertion order). */
  private ordered = 0;
  /** Room to sort a chain. */
  private scratch = new Int32Array(0);
  private stack = new Int32Array(256);
  /** Packed cells in walk order: x, y, z, charge, squared opening distance. */
  private packed = new Float64Array(0);
  /** Per packed cell: the index past its subtree, then its point (INNER for an inner cell). */
  private links = new Int32Array(0);
  private packedCount = 0;

  constructor(private readonly options: BarnesHutOptions) {}

  private grow(min: number): void {
    let capacity = Math.max(this.capacity * 2, min);
    while (capacity < min) capacity *= 2;
    this.child = grownI(this.child, capacity, 8);
    this.point = grownI(this.point, capacity);
    this.cornerX = grownF(this.cornerX, capacity);
    this.cornerY = grownF(this.cornerY, capacity);
    this.cornerZ = grownF(this.cornerZ, capacity);
    this.side = grownF(this.side, capacity);
    this.bodyX = grownF(this.bodyX, capacity);
    this.bodyY = grownF(this.bodyY, capacity);
    this.bodyZ = grownF(this.bodyZ, capacity);
    this.charge = grownF(this.charge, capacity);
    this.packed = new Float64Array(capacity * 5);
    this.links = new Int32Array(capacity * 2);
    this.capacity = capacity;
  }

  private cell(x: number, y: number, z: number, side: number): number {
    if (this.cells === this.capacity) this.grow(this.capacity * 2);
    const c = this.cells++;
    this.child.fill(EMPTY, 8 * c, 8 * c + 8);
    this.point[c] = EMPTY;
    this.cornerX[c] = x;
    this.cornerY[c] = y;
    this.cornerZ[c] = z;
    this.side[c] = side;
    return c;
  }

  /** The child of cell c in the octant of (px, py, pz), created when missing. */
  private childOf(c: number, px: number, py: number, pz: number): number {
    const half = this.side[c]! / 2;
    const x0 = this.cornerX[c]!;
    const y0 = this.cornerY[c]!;
    const z0 = this.cornerZ[c]!;
    const bx = px >= x0 + half ? 1 : 0;
    const by = py >= y0 + half ? 1 : 0;
    const bz = pz >= z0 + half ? 1 : 0;
    const slot = 8 * c + bx + 2 * by + 4 * bz;
    let ch = this.child[slot]!;
    if (ch === EMPTY) {
      ch = this.cell(x0 + bx * half, y0 + by * half, z0 + bz * half, half);
      this.child[slot] = ch;
    }
    return ch;
  }

  private build(n: number, x: Float64Array, y: Float64Array, z: Float64Array): void {
    if (this.capacity < Math.max(2 * n + 1, 64)) this.grow(Math.max(2 * n + 1, 64));
    if (this.next.length < n) {
      this.next = new Int32Array(n);
      this.order = new Int32Array(n);
      this.scratch = new Int32Array(n);
      this.ordered = 0;
    }
    this.cells = 0;
    let lx = Infinity;
    let hx = -Infinity;
    let ly = Infinity;
    let hy = -Infinity;
    let lz = Infinity;
    let hz = -Infinity;
    for (let i = 0; i < n; i += 1) {
      const a = x[i]!;
      const b = y[i]!;
      const e = z[i]!;
      if (a < lx) lx = a;
      if (a > hx) hx = a;
      if (b < ly) ly = b;
      if (b > hy) hy = b;
      if (e < lz) lz = e;
      if (e > hz) hz = e;
    }
    lx = Math.floor(lx);
    ly = Math.floor(ly);
    lz = Math.floor(lz);
    let side = 1;
    while (lx + side <= hx || ly + side <= hy || lz + side <= hz) side *= 2;
    const root = this.cell(lx, ly, lz, side);
    const tiny = side * 1e-12;
    const next = this.next;
    next.fill(-1, 0, n);
    const order = this.order;
    const byOrder = this.ordered === n;
    let chains = 0;
    for (let o = 0; o < n; o += 1) {
      const i = byOrder ? order[o]! : o;
      const px = x[i]!;
      const py = y[i]!;
      const pz = z[i]!;
      let c = root;
      for (;;) {
        const q = this.point[c]!;
        if (q === INNER) {
          c = this.childOf(c, px, py, pz);
          continue;
        }
        if (q === EMPTY) {
          this.point[c] = i;
          break;
        }
        if ((x[q] === px && y[q] === py && z[q] === pz) || this.side[c]! < tiny) {
          chains += 1;
          next[i] = next[q]!;
          next[q] = i;
          break;
        }
        this.point[c] = INNER;
        const moved = this.childOf(c, x[q]!, y[q]!, z[q]!);
        this.point[moved] = q;
      }
    }
    // A chained leaf may have been split since (its points moved down together): look at the leaves.
    if (byOrder && chains > 0) {
      for (let c = 0; c < this.cells; c += 1) {
        const q = this.point[c]!;
        if (q >= 0 && next[q] !== -1) canonicalChain(this.point, next, c, this.scratch);
      }
    }
    // Children are created after their parents: the reverse creation order aggregates bottom-up.
    const strength = this.options.strength;
    const { child, point, charge, bodyX, bodyY, bodyZ } = this;
    for (let c = this.cells - 1; c >= 0; c -= 1) {
      const q = point[c]!;
      if (q === EMPTY) {
        charge[c] = 0;
      } else if (q !== INNER) {
        let count = 0;
        for (let j = q; j !== -1; j = next[j]!) count += 1;
        bodyX[c] = x[q]!;
        bodyY[c] = y[q]!;
        bodyZ[c] = z[q]!;
        charge[c] = strength * count;
      } else {
        let sum = 0;
        let weight = 0;
        let bx = 0;
        let by = 0;
        let bz = 0;
        for (let k = 0; k < 8; k += 1) {
          const ch = child[8 * c + k]!;
          if (ch === EMPTY) continue;
          const q = charge[ch]!;
          const a = Math.abs(q);
          sum += q;
          weight += a;
          bx += a * bodyX[ch]!;
          by += a * bodyY[ch]!;
          bz += a * bodyZ[ch]!;
        }
        // The 3-D force has always weakened each octree level's total by sqrt(4 / 8), as the
        // many-body force it replaced did; layouts keep the spread they had.
        charge[c] = sum * OCTREE_LEVEL_SCALE;
        bodyX[c] = weight > 0 ? bx / weight : 0;
        bodyY[c] = weight > 0 ? by / weight : 0;
        bodyZ[c] = weight > 0 ? bz / weight : 0;
      }
    }
    this.pack(root);
  }

  /** As `BarnesHut2D`'s packing, with eight children and a third coordinate. */
  private pack(root: number): void {
    const theta2 = this.options.theta * this.options.theta;
    const { packed, links, child, point, charge, side, bodyX, bodyY, bodyZ, next, order } = this;
    let stack = this.stack;
    let top = 0;
    let m = 0;
    let count = 0;
    stack[top++] = root;
    while (top > 0) {
      const c = stack[--top]!;
      if (c < 0) {
        links[2 * (-c - 1)] = m;
        continue;
      }
      const q = point[c]!;
      if (q >= 0) for (let j = q; j !== -1; j = next[j]!) order[count++] = j;
      if (charge[c] === 0) continue;
      const at = m++;
      const w = side[c]!;
      const o = at * 5;
      packed[o] = bodyX[c]!;
      packed[o + 1] = bodyY[c]!;
      packed[o + 2] = bodyZ[c]!;
      packed[o + 3] = charge[c]!;
      packed[o + 4] = (w * w) / theta2;
      links[2 * at + 1] = q;
      if (q !== INNER) {
        links[2 * at] = m;
        continue;
      }
      if (top + 9 > stack.length) {
        stack = this.stack = grownI(stack, stack.length * 2);
      }
      stack[top++] = -(at + 1);
      for (let k = 7; k >= 0; k -= 1) {
        const ch = child[8 * c + k]!;
        if (ch !== EMPTY) stack[top++] = ch;
      }
    }
    this.packedCount = m;
    this.ordered = count;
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
    const { strength, distanceMax, random } = this.options;
    if (n === 0 || strength === 0) return;
    this.build(n, x, y, z);
    const max2 = distanceMax * distanceMax;
    const jiggle = () => (random() - 0.5) * 1e-6;
    const packed = this.packed;
    const links = this.links;
    const next = this.next;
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
