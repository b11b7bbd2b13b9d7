// The page's browser-storage keys. Every key begins with "quorvane."; reads tolerate a missing
// or unreadable value and writes ignore storage errors (a full or disabled storage must never
// break the page).

export const STORAGE_KEYS = {
  side: "quorvane.side.v1",
  workspace: "quorvane.workspace.v1",
  explorerLayout: "quorvane.explorer.layout.v1",
  explorerOpen: "quorvane.explorer.open.v1",
  bookmarksOpen: "quorvane.bookmarks.open.v1",
  recentNotes: "quorvane.recentNotes.v1",
  recentCommands: "quorvane.commands.recent.v1",
  settingsTab: "quorvane.settingsTab.v1",
  updates: "quorvane.updates.v1",
  whatsNewLastSeen: "quorvane.whatsNew.lastSeen",
  paneButtons: "quorvane.paneButtons.v1",
  devtools: "quorvane.devtools",
  devtoolsState: "quorvane.devtools.state.v1",
  appearance: "quorvane.appearance.v1",
  graphSettings: "quorvane.graphSettings.v2",
  graphSettingsV1: "quorvane.graphSettings.v1",
  sidebarGraph: "quorvane.sidebarGraph.v1",
  localGraphDepth: "quorvane.localGraph.depth.v1",
  layout2d: "quorvane.layout.v3",
  layout3d: "quorvane.layout.3d.v2",
  layoutD3: "quorvane.layout.d3.v1",
} as const;

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function readText(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** The parsed JSON under a key, or undefined when it is missing or unreadable. */
export function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function writeText(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Storage full or disabled: the setting lives on for this page only.
  }
}

export function writeJson(key: string, value: unknown): void {
  writeText(key, JSON.stringify(value));
}

export function removeKey(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // Nothing to do.
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A small store: a value, a setter that stores and notifies, and a subscription. */
export interface Store<T> {
  get(): T;
  set(value: T): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<T>(initial: T, save?: (value: T) => void): Store<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next) {
      value = next;
      save?.(next);
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
