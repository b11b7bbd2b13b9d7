// The streaming reveal: an answer that starts while it is still being written shows its text
// gradually, faster the further it lags behind, each newly shown word fading in.
import { renderAnswer, type AnswerOptions } from "./render";

/** Frames longer than this count as this long. */
export const MAX_FRAME_MS = 100;
/** How long a newly shown word fades in. */
const FADE_MS = 320;

/** The shown length after a frame: it grows by max(60, 3 × the hidden characters) per second. */
export function revealStep(shown: number, length: number, elapsedMs: number): number {
  if (shown >= length) return length;
  const dt = Math.min(Math.max(elapsedMs, 0), MAX_FRAME_MS) / 1000;
  return Math.min(length, shown + Math.max(60, 3 * (length - shown)) * dt);
}

export interface AnswerView {
  /** Shows new text (and options); `streaming` tells whether more text may still come. */
  update(text: string, options: AnswerOptions): void;
  /** Stops the reveal; the container keeps what it shows. */
  destroy(): void;
}

interface Frames {
  request(callback: (time: number) => void): number;
  cancel(handle: number): void;
  now(): number;
}

const browserFrames: Frames = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
  now: () => performance.now(),
};

/** Wraps each word of the container's text in a span; words first seen within the fade time fade in. */
function wrapWords(container: HTMLElement, seen: number[], now: number): void {
  const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT);
  const texts: Text[] = [];
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) texts.push(node as Text);
  let word = 0;
  for (const text of texts) {
    const parts = (text.data.match(/\s+|\S+/g) ?? []) as string[];
    const fragment = document.createDocumentFragment();
    for (const part of parts) {
      if (/^\s/.test(part)) {
        fragment.appendChild(document.createTextNode(part));
        continue;
      }
      if (seen[word] === undefined) seen[word] = now;
      const age = now - (seen[word] as number);
      const span = document.createElement("span");
      span.textContent = part;
      if (age < FADE_MS) {
        span.className = "qv-answer-word";
        span.style.animationDelay = `${-Math.round(age)}ms`;
      }
      fragment.appendChild(span);
      word += 1;
    }
    text.replaceWith(fragment);
  }
}

/**
 * Keeps a container showing an answer. Text that arrives while streaming when the view starts
 * is revealed frame by frame; otherwise the whole text shows at once.
 */
export function mountAnswer(container: HTMLElement, frames: Frames = browserFrames): AnswerView {
  let text = "";
  let options: AnswerOptions = {};
  let revealing: boolean | null = null;
  let shown = 0;
  let drawn = -1;
  let last = 0;
  let frame: number | null = null;
  let seen: number[] = [];
  let dirty = true;

  const draw = () => {
    const streaming = options.streaming === true;
    if (!revealing) {
      renderAnswer(container, text, options);
      return;
    }
    const count = Math.floor(shown);
    if (count === drawn && !dirty) return;
    const partial = count < text.length;
    renderAnswer(container, text.slice(0, count), { ...options, streaming: streaming || partial });
    if (partial || streaming) wrapWords(container, seen, frames.now());
    drawn = count;
    dirty = false;
  };

  const tick = (time: number) => {
    frame = null;
    shown = revealStep(shown, text.length, time - last);
    last = time;
    draw();
    if (shown < text.length) frame = frames.request(tick);
    else if (options.streaming !== true) {
      // Caught up with a finished answer: the plain rendering, without word spans.
      revealing = false;
      renderAnswer(container, text, options);
    }
  };

  const schedule = () => {
    if (frame !== null || shown >= text.length) return;
    last = frames.now();
    frame = frames.request(tick);
  };

  return {
    update(nextText, nextOptions) {
      if (revealing === null) revealing = nextOptions.streaming === true;
      if (revealing && nextText.length < text.length) {
        shown = 0;
        seen = [];
      }
      text = nextText;
      options = nextOptions;
      dirty = true;
      if (!revealing) {
        draw();
        return;
      }
      draw();
      if (shown < text.length) schedule();
      else if (options.streaming !== true) {
        revealing = false;
        renderAnswer(container, text, options);
      }
    },
    destroy() {
      if (frame !== null) frames.cancel(frame);
      frame = null;
    },
  };
}
