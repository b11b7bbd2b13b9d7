// The explorer's view of the cortex tree: the top-level order, display names, filtering with the
// query language, the first file of a filtered tree, the choices of "Move to…", where a drop may
// go, and the absolute path that "Copy path" writes.
import { isAgentFolder } from "../client/folders";
import type { TreeEntry } from "../client/types";
import { typeOfFolder, type QueryEntry, type QueryNode, hasFilters, matches } from "../search";

export const ASSETS = "assets";

const LABELS: Record<string, string> = { memory: "Memory", decisions: "Decisions", facts: "Facts", assets: "Assets" };

export const isNote = (entry: Pick<TreeEntry, "is_dir" | "name">): boolean => !entry.is_dir && entry.name.toLowerCase().endsWith(".md");
export const isUserEntry = (entry: Pick<TreeEntry, "folder">): boolean => entry.folder === "user";
export const isAssetsFolder = (entry: TreeEntry): boolean => entry.is_dir && entry.path === ASSETS;
export const isAgentTop = (entry: TreeEntry): boolean => entry.is_dir && !entry.path.includes("/") && isAgentFolder(entry.name);

/** A folder's or attachment's name; a note's file name without ".md". */
export function displayName(entry: Pick<TreeEntry, "is_dir" | "name">): string {
  return isNote(entry) ? entry.name.slice(0, -3) : entry.name;
}

/** The label of a top-level folder that is not the user's, else the display name. */
export function labelOf(entry: TreeEntry): string {
  if (entry.is_dir && !entry.path.includes("/") && !isUserEntry(entry)) return LABELS[entry.name] ?? entry.name;
  return displayName(entry);
}

/** The parent folder of a path, "" at the root. */
export function parentOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

/** Agent folders, pinned user folders in pin order, the other user entries, then `assets` when shown. */
export function topLevelOrder(tree: readonly TreeEntry[], pinned: readonly string[], showAssets: boolean): TreeEntry[] {
  const agents = tree.filter(isAgentTop);
  const byPath = new Map(tree.map((e) => [e.path, e]));
  const pins = pinned
    .map((p) => byPath.get(p))
    .filter((e): e is TreeEntry => e !== undefined && e.is_dir && isUserEntry(e));
  const pinSet = new Set(pins);
  const assets = tree.filter(isAssetsFolder);
  const rest = tree.filter((e) => !isAgentTop(e) && !pinSet.has(e) && !isAssetsFolder(e));
  return [...agents, ...pins, ...rest, ...(showAssets ? assets : [])];
}

export interface GraphData {
  tags: Map<string, readonly string[]>;
  status: Map<string, string | null>;
}

/** Keeps matching entries whole and folders that hold matches with only those. */
export function filterTree(entries: readonly TreeEntry[], query: QueryNode, data: GraphData | null): TreeEntry[] {
  const fields = hasFilters(query);
  const test = (entry: TreeEntry): boolean => {
    if (entry.is_dir && fields) return false;
    const subject: QueryEntry = {
      name: labelOf(entry).toLowerCase(),
      path: entry.path,
      type: typeOfFolder(entry.folder),
      tags: data?.tags.get(entry.path) ?? [],
      status: data?.status.get(entry.path) ?? null,
    };
    return matches(query, subject);
  };
  const walk = (list: readonly TreeEntry[]): TreeEntry[] => {
    const out: TreeEntry[] = [];
    for (const entry of list) {
      if (test(entry)) out.push(entry);
      else if (entry.is_dir) {
        const children = walk(entry.children);
        if (children.length > 0) out.push({ ...entry, children });
      }
    }
    return out;
  };
  return walk(entries);
}

/** The first file of a tree in its own order. */
export function firstFile(entries: readonly TreeEntry[]): TreeEntry | null {
  for (const entry of entries) {
    if (!entry.is_dir) return entry;
    const inside = firstFile(entry.children);
    if (inside !== null) return inside;
  }
  return null;
}

export function allFolders(entries: readonly TreeEntry[]): string[] {
  return entries.flatMap((e) => (e.is_dir ? [e.path, ...allFolders(e.children)] : []));
}

/** Files counted through sub-folders. */
export function countFiles(entry: TreeEntry): number {
  return entry.children.reduce((n, c) => n + (c.is_dir ? countFiles(c) : 1), 0);
}

/** The folders above a path, outermost first. */
export function ancestors(path: string): string[] {
  const parts = path.split("/");
  return parts.slice(0, -1).map((_, i) => parts.slice(0, i + 1).join("/"));
}

export interface MoveChoice {
  label: string;
  /** The destination folder, "" for the root. */
  path: string;
}

export const ROOT_CHOICE = "The cortex root";

/** "Move to…": the root and every user folder, depth first, without the entry's folder and, for a folder, itself and below. */
export function moveChoices(tree: readonly TreeEntry[], entry: Pick<TreeEntry, "path" | "is_dir">): MoveChoice[] {
  const current = parentOf(entry.path);
  const out: MoveChoice[] = [];
  if (current !== "") out.push({ label: ROOT_CHOICE, path: "" });
  const walk = (list: readonly TreeEntry[]) => {
    for (const e of list) {
      if (!e.is_dir || !isUserEntry(e)) continue;
      if (entry.is_dir && (e.path === entry.path || e.path.startsWith(`${entry.path}/`))) continue;
      if (e.path !== current) out.push({ label: e.path, path: e.path });
      walk(e.children);
    }
  };
  walk(tree);
  return out;
}

/** Whether moving `path` into `to` is a move at all: not its own folder, not into itself. */
export function dropAllowed(path: string, isFolder: boolean, to: string): boolean {
  if (parentOf(path) === to) return false;
  return !(isFolder && (to === path || to.startsWith(`${path}/`)));
}

/**
 * The absolute path of an entry. The cortex root keeps its own separators; the relative path
 * takes "\" only on Windows when the root holds one: elsewhere "\" is an ordinary file-name
 * character.
 */
export function absolutePath(root: string, relative: string, windows: boolean): string {
  const sep = windows && root.includes("\\") ? "\\" : "/";
  const trimmed = root.replace(windows ? /[\\/]+$/ : /\/+$/, "");
  const rel = sep === "\\" ? relative.replaceAll("/", "\\") : relative;
  return `${trimmed}${sep}${rel}`;
}
