// Many-body repulsion in 2-D over a quadtree kept in flat typed arrays. The tree is rebuilt on
// every tick into the same buffers, so a tick allocates nothing once the buffers have grown.

const EMPTY = -1;
const INNER = -2;

export interface BarnesHutOptions {
  strength: number;
  theta: number;
  distanceMax: number;
  /** Uniform in [0, 1); the jitter that separates coincident points. */
  random: () => number;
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
  private stack = new Int32Array(0);

  constructor(private readonly options: BarnesHutOptions) {}

  /**
   * Adds the repulsion of every point to the velocities of the free ones. `x`, `y` are the
   * positions, `vx`, `vy` the velocities, `fixed[i]` 1 for a pinned point.
   */
  apply(n: number, x: Float64Array, y: Float64Array, vx: Float64Array, vy: Float64Array, fixed: Uint8Array, alpha: number): void {
    if (n === 0) return;
    this.build(n, x, y);
    const { strength, theta, distanceMax, random } = this.options;
    const theta2 = theta * theta;
    const max2 = distanceMax * distanceMax;
    const jiggle = () => (random() - 0.5) * 1e-6;
    let stack = this.stack;
    for (let o = 0; o < n; o += 1) {
      const i = this.order[o]!;
      if (fixed[i] === 1) continue;
      const xi = x[i]!;
      const yi = y[i]!;
      let fx = 0;
      let fy = 0;
      let top = 0;
      stack[top++] = 0;
      while (top > 0) {
        const c = stack[--top]!;
        const q = this.charge[c]!;
        if (q === 0) continue;
        let dx = this.bodyX[c]! - xi;
        let dy = this.bodyY[c]! - yi;
        const w = this.side[c]!;
        let l = dx * dx + dy * dy;
        if ((w * w) / theta2 < l) {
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
            const f = (q * alpha) / l;
            fx += dx * f;
            fy += dy * f;
          }
          continue;
        }
        const p = this.point[c]!;
        if (p === INNER) {
          if (top + 4 > stack.length) {
            const grown = new Int32Array(stack.length * 2);
            grown.set(stack);
            stack = this.stack = grown;
          }
          for (let k = 3; k >= 0; k -= 1) {
            const ch = this.child[c * 4 + k]!;
            if (ch !== EMPTY) stack[top++] = ch;
          }
          continue;
        }
        if (l >= max2) continue;
        if (p !== i || this.next[p]! !== -1) {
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
        for (let j = p; j !== -1; j = this.next[j]!) {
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

  private grow(min: number): void {
    let capacity = Math.max(this.capacity * 2, min);
    while (capacity < min) capacity *= 2;
    const copyI = (a: Int32Array, k: number) => {
      const b = new Int32Array(capacity * k);
      b.set(a);
      return b;
    };
    const copyF = (a: Float64Array) => {
      const b = new Float64Array(capacity);
      b.set(a);
      return b;
    };
    this.child = copyI(this.child, 4);
    this.point = copyI(this.point, 1);
    this.cornerX = copyF(this.cornerX);
    this.cornerY = copyF(this.cornerY);
    this.side = copyF(this.side);
    this.bodyX = copyF(this.bodyX);
    this.bodyY = copyF(this.bodyY);
    this.charge = copyF(this.charge);
    this.capacity = capacity;
  }

  private cell(x0: number, y0: number, side: number): number {
    if (this.cells === this.capacity) this.grow(this.capacity * 2);
    const c = this.cells++;
    this.child.fill(EMPTY, c * 4, c * 4 + 4);
    this.point[c] = EMPTY;
    this.cornerX[c] = x0;
    this.cornerY[c] = y0;
    this.side[c] = side;
    return c;
  }

  private childOf(c: number, px: number, py: number): number {
    const half = this.side[c]! / 2;
    const right = px >= this.cornerX[c]! + half ? 1 : 0;
    const below = py >= this.cornerY[c]! + half ? 2 : 0;
    const k = c * 4 + right + below;
    let ch = this.child[k]!;
    if (ch === EMPTY) {
      ch = this.cell(this.cornerX[c]! + right * half, this.cornerY[c]! + (below / 2) * half, half);
      this.child[k] = ch;
    }
    return ch;
  }

  private build(n: number, x: Float64Array, y: Float64Array): void {
    if (this.capacity < Math.max(2 * n + 1, 64)) this.grow(Math.max(2 * n + 1, 64));
    if (this.next.length < n) {
      this.next = new Int32Array(n);
      this.order = new Int32Array(n);
    }
    if (this.stack.length < 256) this.stack = new Int32Array(256);
    this.cells = 0;
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    for (let i = 0; i < n; i += 1) {
      const xi = x[i]!;
      const yi = y[i]!;
      if (xi < x0) x0 = xi;
      if (xi > x1) x1 = xi;
      if (yi < y0) y0 = yi;
      if (yi > y1) y1 = yi;
    }
    x0 = Math.floor(x0);
    y0 = Math.floor(y0);
    let side = 1;
    while (x0 + side <= x1 || y0 + side <= y1) side *= 2;
    const root = this.cell(x0, y0, side);
    const tiny = side * 1e-12;
    for (let i = 0; i < n; i += 1) {
      this.next[i] = -1;
      const xi = x[i]!;
      const yi = y[i]!;
      let c = root;
      for (;;) {
        const p = this.point[c]!;
        if (p === INNER) {
          c = this.childOf(c, xi, yi);
          continue;
        }
        if (p === EMPTY) {
          this.point[c] = i;
          break;
        }
        if ((x[p] === xi && y[p] === yi) || this.side[c]! < tiny) {
          this.next[i] = this.next[p]!;
          this.next[p] = i;
          break;
        }
        this.point[c] = INNER;
        const moved = this.childOf(c, x[p]!, y[p]!);
        this.point[moved] = p;
      }
    }
    // Children are created after their parents: the reverse creation order aggregates bottom-up.
    const strength = this.options.strength;
    for (let c = this.cells - 1; c >= 0; c -= 1) {
      const p = this.point[c]!;
      if (p === EMPTY) {
        this.charge[c] = 0;
      } else if (p !== INNER) {
        let count = 0;
        for (let j = p; j !== -1; j = this.next[j]!) count += 1;
        this.bodyX[c] = x[p]!;
        this.bodyY[c] = y[p]!;
        this.charge[c] = strength * count;
      } else {
        let sum = 0;
        let weight = 0;
        let bx = 0;
        let by = 0;
        for (let k = 0; k < 4; k += 1) {
          const ch = this.child[c * 4 + k]!;
          if (ch === EMPTY) continue;
          const q = this.charge[ch]!;
          const a = Math.abs(q);
          sum += q;
          weight += a;
          bx += a * this.bodyX[ch]!;
          by += a * this.bodyY[ch]!;
        }
        this.charge[c] = sum;
        this.bodyX[c] = weight > 0 ? bx / weight : 0;
        this.bodyY[c] = weight > 0 ? by / weight : 0;
      }
    }
    // Depth-first point order keeps neighbours together while the forces are summed.
    let top = 0;
    let count = 0;
    let stack = this.stack;
    stack[top++] = root;
    while (top > 0) {
      const c = stack[--top]!;
      const p = this.point[c]!;
      if (p === INNER) {
        if (top + 4 > stack.length) {
          const grown = new Int32Array(stack.length * 2);
          grown.set(stack);
          stack = this.stack = grown;
        }
        for (let k = 3; k >= 0; k -= 1) {
          const ch = this.child[c * 4 + k]!;
          if (ch !== EMPTY) stack[top++] = ch;
        }
      } else if (p !== EMPTY) {
        for (let j = p; j !== -1; j = this.next[j]!) this.order[count++] = j;
      }
    }
  }
}
