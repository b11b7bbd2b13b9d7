// The current note: the active note or attachment of the most recent pane, published to the
// graph views; and the recent notes list it feeds.
import { activeTab, groups, recentGroup, type Layout } from "./layout";
import { createStore, readJson, STORAGE_KEYS, writeJson } from "../lib/storage";

export const currentNoteStore = createStore<string | null>(null);

/** The active note or attachment path of the most recent pane, else the previous one while shown. */
export function currentPath(layout: Layout, previous: string | null): string | null {
  const tab = activeTab(recentGroup(layout));
  if (tab !== undefined && (tab.kind === "note" || tab.kind === "asset")) return tab.path;
  if (previous === null) return null;
  const shown = groups(layout.root).some((g) => g.tabs.some((t) => (t.kind === "note" || t.kind === "asset") && t.path === previous));
  return shown ? previous : null;
}

const RECENT_LIMIT = 50;

/** The recent note paths, most recent first. */
export function recentNotes(): string[] {
  const stored = readJson(STORAGE_KEYS.recentNotes);
  return Array.isArray(stored) ? stored.filter((p): p is string => typeof p === "string") : [];
}

export function pushRecentNote(path: string): void {
  const list = recentNotes();
  if (list[0] === path) return;
  writeJson(STORAGE_KEYS.recentNotes, [path, ...list.filter((p) => p !== path)].slice(0, RECENT_LIMIT));
}
