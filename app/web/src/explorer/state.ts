// The explorer's stored state: the layout {showAssets, pinned} and the set of expanded folders.
import { createStore, isRecord, readJson, readText, STORAGE_KEYS, writeJson, writeText } from "../lib/storage";

export interface ExplorerLayout {
  showAssets: boolean;
  pinned: string[];
}

/** A stored value of the wrong type falls back per field. */
export function parseExplorerLayout(value: unknown): ExplorerLayout {
  const record = isRecord(value) ? value : {};
  return {
    showAssets: typeof record.showAssets === "boolean" ? record.showAssets : true,
    pinned: Array.isArray(record.pinned) ? record.pinned.filter((p): p is string => typeof p === "string") : [],
  };
}

export const explorerLayout = createStore<ExplorerLayout>(parseExplorerLayout(readJson(STORAGE_KEYS.explorerLayout)), (value) =>
  writeJson(STORAGE_KEYS.explorerLayout, value),
);

export function pinFolder(folder: string, on: boolean): void {
  const layout = explorerLayout.get();
  const pinned = layout.pinned.filter((p) => p !== folder);
  explorerLayout.set({ ...layout, pinned: on ? [...pinned, folder] : pinned });
}

export function renamePinned(from: string, to: string): void {
  const layout = explorerLayout.get();
  if (layout.pinned.includes(from)) explorerLayout.set({ ...layout, pinned: layout.pinned.map((p) => (p === from ? to : p)) });
}

export function showAssets(flag: boolean): void {
  explorerLayout.set({ ...explorerLayout.get(), showAssets: flag });
}

function readOpen(): Set<string> {
  const stored = readJson(STORAGE_KEYS.explorerOpen);
  return new Set(Array.isArray(stored) ? stored.filter((p): p is string => typeof p === "string") : []);
}

export const expandedStore = createStore<ReadonlySet<string>>(readOpen(), (value) => writeJson(STORAGE_KEYS.explorerOpen, [...value]));

export function setExpanded(path: string, open: boolean): void {
  const current = expandedStore.get();
  if (current.has(path) === open) return;
  const next = new Set(current);
  if (open) next.add(path);
  else next.delete(path);
  expandedStore.set(next);
}

export function expandAll(paths: readonly string[]): void {
  const current = expandedStore.get();
  if (paths.every((p) => current.has(p))) return;
  expandedStore.set(new Set([...current, ...paths]));
}

export const bookmarksOpen = createStore<boolean>(readText(STORAGE_KEYS.bookmarksOpen) !== "0", (open) =>
  writeText(STORAGE_KEYS.bookmarksOpen, open ? "1" : "0"),
);
