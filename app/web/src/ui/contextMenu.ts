// The page's one context menu: opened at a point with items and separators.
import { createStore } from "../lib/storage";

export interface MenuItem {
  label: string;
  hint?: string;
  danger?: boolean;
  disabled?: boolean;
  action: () => void;
}

export type MenuEntry = MenuItem | "separator";

export interface OpenMenu {
  x: number;
  y: number;
  items: MenuEntry[];
}

export const menuStore = createStore<OpenMenu | null>(null);

export function openContextMenu(x: number, y: number, items: MenuEntry[]): void {
  menuStore.set({ x, y, items });
}

export function closeContextMenu(): void {
  if (menuStore.get() !== null) menuStore.set(null);
}

/** The next enabled item index from `from` in a direction, wrapping around; -1 when none. */
export function nextEnabled(items: readonly MenuEntry[], from: number, step: 1 | -1): number {
  const n = items.length;
  for (let k = 1; k <= n; k += 1) {
    const i = (((from + step * k) % n) + n) % n;
    const item = items[i];
    if (item !== undefined && item !== "separator" && item.disabled !== true) return i;
  }
  return -1;
}

/** Keeps a box of the given size at least `margin` inside the window. */
export function clampIntoWindow(x: number, y: number, w: number, h: number, vw: number, vh: number, margin: number): { x: number; y: number } {
  return {
    x: Math.max(margin, Math.min(x, vw - w - margin)),
    y: Math.max(margin, Math.min(y, vh - h - margin)),
  };
}
