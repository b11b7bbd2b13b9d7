// The bookmarks: notes, headings and searches the user keeps above the explorer tree, stored in
// the cortex's preference file "bookmarks" as {items}. The list loads once per page; every
// change saves the whole list, and a failed save leaves the list changed in memory.
import { commands } from "../client/commands";
import { onPathMoved } from "../ui/entryOps";
import { createStore, isRecord } from "../lib/storage";

export type Bookmark =
  | { type: "file"; path: string; title?: string }
  | { type: "heading"; path: string; subpath: string; title?: string }
  | { type: "search"; query: string; title?: string };

/** The items of a stored value that have a bookmark's shape; others are dropped. */
export function readBookmarks(value: unknown): Bookmark[] {
  const items = isRecord(value) && Array.isArray(value.items) ? value.items : [];
  const out: Bookmark[] = [];
  for (const item of items) {
    if (!isRecord(item)) continue;
    const title = typeof item.title === "string" ? { title: item.title } : {};
    if (item.type === "file" && typeof item.path === "string") out.push({ type: "file", path: item.path, ...title });
    else if (item.type === "heading" && typeof item.path === "string" && typeof item.subpath === "string")
      out.push({ type: "heading", path: item.path, subpath: item.subpath, ...title });
    else if (item.type === "search" && typeof item.query === "string") out.push({ type: "search", query: item.query, ...title });
  }
  return out;
}

export function sameBookmark(a: Bookmark, b: Bookmark): boolean {
  if (a.type === "search" || b.type === "search") return a.type === "search" && b.type === "search" && a.query === b.query;
  if (a.type !== b.type || a.path !== b.path) return false;
  return a.type !== "heading" || (b.type === "heading" && a.subpath === b.subpath);
}

/** File and heading bookmarks at or below the old path take the new one. */
export function followRename(items: readonly Bookmark[], from: string, to: string): Bookmark[] {
  return items.map((b) => {
    if (b.type === "search") return b;
    if (b.path === from) return { ...b, path: to };
    if (b.path.startsWith(`${from}/`)) return { ...b, path: to + b.path.slice(from.length) };
    return b;
  });
}

export function moveItem<T>(items: readonly T[], from: number, to: number): T[] {
  if (from === to || from < 0 || from >= items.length) return [...items];
  const next = [...items];
  const [item] = next.splice(from, 1);
  if (item === undefined) return [...items];
  next.splice(Math.max(0, Math.min(to, next.length)), 0, item);
  return next;
}

export const bookmarkStore = createStore<Bookmark[]>([]);

let loading: Promise<void> | null = null;

/** Loads the list once per page; a failed load leaves it empty. */
export function loadBookmarks(): Promise<void> {
  loading ??= commands.prefsLoad("bookmarks").then(
    (value) => bookmarkStore.set(readBookmarks(value)),
    // Without the list the section stays empty; nothing else depends on it.
    () => undefined,
  );
  return loading;
}

function save(items: Bookmark[]): void {
  bookmarkStore.set(items);
  commands.prefsSave("bookmarks", { items }).catch((error: unknown) => console.error("Couldn't save the bookmarks:", error));
}

export const isBookmarked = (item: Bookmark): boolean => bookmarkStore.get().some((b) => sameBookmark(b, item));

/** Removes an equal item or appends this one; tells whether it is bookmarked now. */
export function toggleBookmark(item: Bookmark): boolean {
  const items = bookmarkStore.get();
  const kept = items.filter((b) => !sameBookmark(b, item));
  if (kept.length !== items.length) {
    save(kept);
    return false;
  }
  save([...items, item]);
  return true;
}

/** Adds the item unless an equal one is there. */
export function addBookmark(item: Bookmark): void {
  if (!isBookmarked(item)) save([...bookmarkStore.get(), item]);
}

export function removeBookmark(index: number): void {
  const items = bookmarkStore.get();
  if (index >= 0 && index < items.length) save(items.filter((_, i) => i !== index));
}

export function moveBookmark(from: number, to: number): void {
  const items = bookmarkStore.get();
  if (from === to || from < 0 || from >= items.length) return;
  save(moveItem(items, from, to));
}

export function followBookmarks(from: string, to: string): void {
  const items = bookmarkStore.get();
  const next = followRename(items, from, to);
  if (next.some((b, i) => b !== items[i])) save(next);
}

// Renames and moves made anywhere in the page carry the bookmarks along.
onPathMoved((from, to) => followBookmarks(from, to));

/** The label of a bookmark row. */
export function bookmarkLabel(b: Bookmark): string {
  if (b.title !== undefined && b.title !== "") return b.title;
  if (b.type === "search") return b.query;
  const name = b.path.slice(b.path.lastIndexOf("/") + 1).replace(/\.md$/i, "");
  return b.type === "heading" ? `${name} › ${b.subpath.replace(/^#/, "")}` : name;
}
