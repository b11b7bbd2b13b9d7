// Labels of the WebGL graph, drawn on a 2-D canvas above it. Each rendered label (its text, size,
// colour and halo) is kept as a small bitmap, so a frame only copies bitmaps; labels fade, grow
// and recolour by easing towards what the frame asks of them.

export interface LabelLook {
  text: string;
  emphasised: boolean;
  /** CSS colour of the text. */
  colour: string;
  /** CSS colour of the halo (the background). */
  halo: string;
}

export interface RenderedLabel {
  canvas: HTMLCanvasElement;
  /** Size in CSS pixels, halo included. */
  width: number;
  height: number;
  textWidth: number;
}

export const QUIET_SIZE = 11.5;
export const EMPHASISED_SIZE = 12.5;
const SERIF = '"Newsreader Variable", "Newsreader", Georgia, serif';
const PAD = 4;
const MAX_WIDTHS = 100_000;

export const labelFont = (emphasised: boolean) =>
  `${emphasised ? 520 : 400} ${emphasised ? EMPHASISED_SIZE : QUIET_SIZE}px ${SERIF}`;
const lookKey = (look: LabelLook) => `${look.emphasised ? 1 : 0}|${look.colour}|${look.halo}|${look.text}`;

/** Rendered labels, the least recently used dropped beyond `limit`. */
export class LabelCache {
  private readonly map = new Map<string, RenderedLabel>();
  /** Text widths by font and text: measuring is cheap, a bitmap is not. */
  private readonly widths = new Map<string, number>();
  private readonly measurer: CanvasRenderingContext2D;
  /** The measurer's font: setting a font parses it, which costs more than measuring. */
  private measuring = "";
  /** This frame's budgets and when its first new text was measured and first new bitmap rendered. */
  private measureMs = Infinity;
  private renderMs = Infinity;
  private measureFrom = -1;
  private renderFrom = -1;

  constructor(
    private ratio: number,
    private readonly limit = 440,
  ) {
    this.measurer = document.createElement("canvas").getContext("2d")!;
  }

  get size(): number {
    return this.map.size;
  }

  /** Forgets every bitmap (the face has loaded, or the pixel ratio changed). */
  reset(ratio = this.ratio): void {
    this.ratio = ratio;
    this.map.clear();
    this.widths.clear();
    this.measuring = "";
  }

  /**
   * Starts a frame that may spend `measureMs` measuring texts and `renderMs` rendering bitmaps
   * it has not seen before. While a large graph is laid out or zoomed, thousands of labels come
   * into question at once; measuring and rendering them all in one frame is what made frames
   * long. What is beyond the budget is done in the next frames.
   */
  beginFrame(measureMs: number, renderMs: number): void {
    this.measureMs = measureMs;
    this.renderMs = renderMs;
    this.measureFrom = -1;
    this.renderFrom = -1;
  }

  /**
   * Whether a frame may do one more piece of new work, given when its first piece began: the
   * budget counts from there, so every frame does at least one and labels always come.
   */
  private static within(from: number, budget: number): number | null {
    const now = performance.now();
    if (from < 0) return now;
    return now - from <= budget ? from : null;
  }

  /** As `textWidth`, but null when the text is not measured yet and this frame's budget is spent. */
  measuredWidth(look: Pick<LabelLook, "text" | "emphasised">): number | null {
    const known = this.widths.get(`${look.emphasised ? 1 : 0}|${look.text}`);
    if (known !== undefined) return known;
    const from = LabelCache.within(this.measureFrom, this.measureMs);
    if (from === null) return null;
    this.measureFrom = from;
    return this.textWidth(look);
  }

  /** The width of a label's text in CSS pixels, without rendering its bitmap. */
  textWidth(look: Pick<LabelLook, "text" | "emphasised">): number {
    const key = `${look.emphasised ? 1 : 0}|${look.text}`;
    let width = this.widths.get(key);
    if (width === undefined) {
      const font = labelFont(look.emphasised);
      if (this.measuring !== font) {
        this.measurer.font = font;
        this.measuring = font;
      }
      width = this.measurer.measureText(look.text).width;
      // Widths are small: room for every title of a large graph, so none is measured twice.
      if (this.widths.size >= MAX_WIDTHS) this.widths.clear();
      this.widths.set(key, width);
    }
    return width;
  }

  /** The label's bitmap, rendered when missing; null when this frame's budget is spent. */
  get(look: LabelLook): RenderedLabel | null {
    const key = lookKey(look);
    const hit = this.map.get(key);
    if (hit !== undefined) {
      this.map.delete(key);
      this.map.set(key, hit);
      return hit;
    }
    const from = LabelCache.within(this.renderFrom, this.renderMs);
    if (from === null) return null;
    this.renderFrom = from;
    const made = this.render(look);
    this.map.set(key, made);
    while (this.map.size > this.limit) this.map.delete(this.map.keys().next().value!);
    return made;
  }

  private render(look: LabelLook): RenderedLabel {
    const font = labelFont(look.emphasised);
    const textWidth = this.textWidth(look);
    const lineHeight = look.emphasised ? 15 : 14;
    const width = Math.ceil(textWidth + 2 * PAD);
    const height = lineHeight + 2;
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.ceil(width * this.ratio));
    canvas.height = Math.max(1, Math.ceil(height * this.ratio));
    const g = canvas.getContext("2d")!;
    g.scale(this.ratio, this.ratio);
    g.font = font;
    g.textBaseline = "top";
    g.lineJoin = "round";
    // The halo: 2.5px around quiet labels, 3px around emphasised ones.
    g.lineWidth = look.emphasised ? 6 : 5;
    g.strokeStyle = look.halo;
    g.strokeText(look.text, PAD, 1);
    g.fillStyle = look.colour;
    g.fillText(look.text, PAD, 1);
    return { canvas, width, height, textWidth };
  }
}

/** What a frame asks of one label. */
export interface LabelWish {
  look: LabelLook;
  alpha: number;
  /** Keep inside the view horizontally (hovered and highlighted notes). */
  keepInside: boolean;
}

interface LabelState {
  look: LabelLook;
  previous: LabelLook | null;
  /** 0..1 from the previous look to the current one. */
  mix: number;
  alpha: number;
  /** 0 quiet size, 1 emphasised size. */
  grow: number;
  keepInside: boolean;
  wanted: boolean;
  wantAlpha: number;
}

/** Where a label goes: the screen point under its node (centre x, top y). */
export type LabelAnchor = (i: number) => [number, number] | null;

/**
 * The labels on screen, by node index: each eases its opacity, its size and its colour towards
 * what the latest frame wished (time constant 0.09 s), and fades out once no longer wished.
 */
export class LabelAnimator {
  private readonly states = new Map<number, LabelState>();

  clear(): void {
    this.states.clear();
  }

  /** Sets this frame's wishes; labels not among them fade out. */
  wish(wishes: Map<number, LabelWish>): void {
    for (const state of this.states.values()) state.wanted = false;
    for (const [i, w] of wishes) {
      let state = this.states.get(i);
      if (state === undefined) {
        state = {
          look: w.look,
          previous: null,
          mix: 1,
          alpha: 0,
          grow: w.look.emphasised ? 1 : 0,
          keepInside: w.keepInside,
          wanted: true,
          wantAlpha: w.alpha,
        };
        this.states.set(i, state);
      } else if (lookKey(state.look) !== lookKey(w.look)) {
        // A change of look cross-fades from whatever was showing.
        state.previous = state.mix < 0.5 && state.previous !== null ? state.previous : state.look;
        state.look = w.look;
        state.mix = 0;
      }
      state.wanted = true;
      state.wantAlpha = w.alpha;
      state.keepInside = w.keepInside;
    }
  }

  /** Advances by dt seconds (instantly when dt is Infinity); returns whether anything still moves. */
  step(dt: number): boolean {
    const k = Number.isFinite(dt) ? 1 - Math.exp(-dt / 0.09) : 1;
    let moving = false;
    const ease = (value: number, goal: number) => {
      const next = value + (goal - value) * k;
      if (Math.abs(goal - next) < 0.01) return goal;
      moving = true;
      return next;
    };
    for (const [i, state] of this.states) {
      state.alpha = ease(state.alpha, state.wanted ? state.wantAlpha : 0);
      state.grow = ease(state.grow, state.look.emphasised ? 1 : 0);
      state.mix = ease(state.mix, 1);
      if (state.mix === 1) state.previous = null;
      if (!state.wanted && state.alpha === 0) this.states.delete(i);
    }
    return moving;
  }

  /**
   * Draws every label with some opacity left at its node's anchor; returns whether a label
   * waits for its bitmap (the cache's frame budget was spent), so that another frame follows.
   */
  draw(g: CanvasRenderingContext2D, cache: LabelCache, anchor: LabelAnchor, width: number): boolean {
    let waiting = false;
    for (const [i, state] of this.states) {
      if (state.alpha <= 0.01) continue;
      const at = anchor(i);
      if (at === null) continue;
      const size = QUIET_SIZE + (EMPHASISED_SIZE - QUIET_SIZE) * state.grow;
      const layers: Array<[LabelLook, number]> = [[state.look, state.mix]];
      if (state.previous !== null) layers.push([state.previous, 1 - state.mix]);
      for (const [look, weight] of layers) {
        if (weight <= 0.01) continue;
        const bitmap = cache.get(look);
        if (bitmap === null) {
          waiting = true;
          continue;
        }
        const scale = size / (look.emphasised ? EMPHASISED_SIZE : QUIET_SIZE);
        const w = bitmap.width * scale;
        let x = at[0] - w / 2;
        if (state.keepInside) x = Math.min(Math.max(4, x), width - w - 4);
        g.globalAlpha = Math.min(1, state.alpha * weight);
        g.drawImage(bitmap.canvas, x, at[1], w, bitmap.height * scale);
      }
    }
    g.globalAlpha = 1;
    return waiting;
  }
}
