// The page-wide drag of tabs and explorer entries. A primary-button press arms a drag; it becomes
// active after 5 px of travel, shows a ghost with its label and puts the class "dragging" on the
// body. On release the drop handlers are asked in registration order until one accepts; Escape
// cancels; the click that follows a drag is swallowed.
import { createStore } from "../lib/storage";
import type { Tab } from "./layout";

export interface DragPayload {
  /** The tab to open; absent for folders. */
  tab?: Tab;
  label: string;
  /** For the user's own entries: what a drop onto a folder moves. */
  move?: { path: string; folder: boolean };
}

export interface ActiveDrag extends DragPayload {
  x: number;
  y: number;
}

/** Returns true when it took the drop. */
export type DropHandler = (drag: ActiveDrag) => boolean;

export const DRAG_THRESHOLD = 5;

/** The active drag, for views that highlight drop zones. */
export const dragStore = createStore<ActiveDrag | null>(null);

const handlers: { handler: DropHandler; front: boolean }[] = [];

/** Registers a drop handler; `front` puts it before those registered without it. */
export function registerDropHandler(handler: DropHandler, options: { front?: boolean } = {}): () => void {
  const entry = { handler, front: options.front === true };
  if (entry.front) {
    const firstBack = handlers.findIndex((h) => !h.front);
    handlers.splice(firstBack < 0 ? handlers.length : firstBack, 0, entry);
  } else {
    handlers.push(entry);
  }
  return () => {
    const index = handlers.indexOf(entry);
    if (index >= 0) handlers.splice(index, 1);
  };
}

let cleanup: (() => void) | null = null;

function swallowNextClick(): void {
  const swallow = (event: MouseEvent) => {
    event.stopPropagation();
    event.preventDefault();
  };
  window.addEventListener("click", swallow, { capture: true, once: true });
  // A release that produces no click must not eat a later one.
  setTimeout(() => window.removeEventListener("click", swallow, { capture: true }), 0);
}

/** Arms a drag from a pointer press; call from the source's pointerdown handler. */
export function beginDrag(event: { button: number; clientX: number; clientY: number; pointerType?: string }, payload: DragPayload): void {
  if (event.button !== 0) return;
  cleanup?.();
  const startX = event.clientX;
  const startY = event.clientY;
  let ghost: HTMLDivElement | null = null;

  const move = (e: PointerEvent) => {
    const current = dragStore.get();
    if (current === null) {
      if (Math.hypot(e.clientX - startX, e.clientY - startY) < DRAG_THRESHOLD) return;
      document.body.classList.add("dragging");
      ghost = document.createElement("div");
      ghost.className = "drag-ghost";
      ghost.textContent = payload.label;
      document.body.append(ghost);
    }
    if (ghost !== null) ghost.style.transform = `translate(${e.clientX + 12}px, ${e.clientY + 10}px)`;
    dragStore.set({ ...payload, x: e.clientX, y: e.clientY });
  };
  const up = (e: PointerEvent) => {
    const current = dragStore.get();
    finish();
    if (current === null) return;
    swallowNextClick();
    const drop = { ...current, x: e.clientX, y: e.clientY };
    for (const { handler } of [...handlers]) if (handler(drop)) break;
  };
  const key = (e: KeyboardEvent) => {
    if (e.key !== "Escape" || dragStore.get() === null) return;
    e.preventDefault();
    e.stopPropagation();
    finish();
    swallowNextClick();
  };
  const finish = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", cancel);
    window.removeEventListener("keydown", key, true);
    document.body.classList.remove("dragging");
    ghost?.remove();
    ghost = null;
    if (dragStore.get() !== null) dragStore.set(null);
    cleanup = null;
  };
  const cancel = () => finish();
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
  window.addEventListener("pointercancel", cancel);
  window.addEventListener("keydown", key, true);
  cleanup = finish;
}
