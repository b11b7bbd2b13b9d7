// The sidebar state {view, width, collapsed}, stored under `quorvane.side.v1`.
import { createStore, isRecord, readJson, STORAGE_KEYS, writeJson } from "../lib/storage";

export type SideView = "explorer" | "search" | "outline" | "ai";
export const SIDE_VIEWS: readonly SideView[] = ["explorer", "search", "outline", "ai"];

export interface SideState {
  view: SideView;
  width: number;
  collapsed: boolean;
}

export const SIDE_DEFAULT_WIDTH = 296;
export const SIDE_MIN_WIDTH = 220;
export const SIDE_MAX_WIDTH = 720;

export function clampSideWidth(width: number): number {
  return Math.round(Math.max(SIDE_MIN_WIDTH, Math.min(SIDE_MAX_WIDTH, width)));
}

export function parseSide(value: unknown): SideState {
  const record = isRecord(value) ? value : {};
  const view = SIDE_VIEWS.find((v) => v === record.view) ?? "explorer";
  const width =
    typeof record.width === "number" && Number.isFinite(record.width) ? clampSideWidth(record.width) : SIDE_DEFAULT_WIDTH;
  return { view, width, collapsed: record.collapsed === true };
}

export const sideStore = createStore<SideState>(parseSide(readJson(STORAGE_KEYS.side)));

function update(change: Partial<SideState>, save: boolean): void {
  const next = { ...sideStore.get(), ...change };
  sideStore.set(next);
  if (save) writeJson(STORAGE_KEYS.side, next);
}

const focusListeners = new Map<SideView, Set<() => void>>();
/** The view that asked for the focus and has not taken it yet. */
let focusWanted: SideView | null = null;

/** Lets a sidebar view focus its input when it is shown with focus. */
export function onSideFocus(view: SideView, listener: () => void): () => void {
  const set = focusListeners.get(view) ?? new Set();
  set.add(listener);
  focusListeners.set(view, set);
  return () => set.delete(listener);
}

/**
 * Shows a view; with `focus` its field takes the focus before the next key arrives, so keys typed
 * right after a shortcut land there. A view shown already focuses at once; one that was hidden
 * focuses when the sidebar has drawn it (a hidden field takes no focus), in the same task.
 */
export function showSideView(view: SideView, focus = false): void {
  const before = sideStore.get();
  focusWanted = focus ? view : null;
  update({ view, collapsed: false }, true);
  if (focus && before.view === view && !before.collapsed) takeSideFocus();
}

/** Focuses the view that asked for it once it is the one shown; the sidebar calls it after drawing. */
export function takeSideFocus(): void {
  const view = focusWanted;
  const side = sideStore.get();
  if (view === null || side.view !== view || side.collapsed) return;
  focusWanted = null;
  focusListeners.get(view)?.forEach((l) => l());
}

export function toggleSideView(view: SideView): void {
  const state = sideStore.get();
  if (state.view === view && !state.collapsed) update({ collapsed: true }, true);
  else showSideView(view, true);
}

/** Sets the width (clamped and rounded); stores it only when asked, at the end of a drag. */
export function setSideWidth(width: number, save: boolean): void {
  update({ width: clampSideWidth(width) }, save);
}
