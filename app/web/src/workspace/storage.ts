// The saved workspace: the layout as JSON plus `v` 2. A stored value is used only when it is
// valid throughout; otherwise the workspace starts as one empty pane.
import { isRecord, readJson, STORAGE_KEYS, writeJson } from "../lib/storage";
import { emptyLayout, type Group, type Layout, type LayoutNode, type Tab } from "../ui/layout";

const SIMPLE_KINDS = new Set(["graph", "local", "due", "trash"]);

function validTab(value: unknown): value is Tab {
  if (!isRecord(value)) return false;
  const { kind } = value;
  if (kind === "note") return typeof value.path === "string" && (value.view === undefined || typeof value.view === "string");
  if (kind === "asset") return typeof value.path === "string";
  if (kind === "terminal") {
    return typeof value.id === "string" && typeof value.title === "string" && (value.run === undefined || typeof value.run === "string");
  }
  return typeof kind === "string" && SIMPLE_KINDS.has(kind);
}

function validNode(value: unknown): value is LayoutNode {
  if (!isRecord(value) || typeof value.id !== "string") return false;
  if (value.type === "group") {
    return Array.isArray(value.tabs) && value.tabs.every(validTab) && typeof value.active === "number" && Number.isFinite(value.active);
  }
  if (value.type === "split") {
    const { children, sizes } = value;
    return (
      (value.dir === "row" || value.dir === "column") &&
      Array.isArray(children) &&
      children.length >= 2 &&
      Array.isArray(sizes) &&
      sizes.length === children.length &&
      sizes.every((s) => typeof s === "number" && Number.isFinite(s)) &&
      children.every(validNode)
    );
  }
  return false;
}

function isGraphOnly(root: LayoutNode): boolean {
  return root.type === "group" && root.tabs.length === 1 && root.tabs[0]?.kind === "graph";
}

/** Reads a stored layout value; anything invalid gives one empty pane. */
export function parseLayout(value: unknown): Layout {
  if (!isRecord(value) || !validNode(value.root) || !Array.isArray(value.recent)) return emptyLayout();
  if (value.v === undefined && isGraphOnly(value.root)) return emptyLayout();
  const root = clampActive(value.root);
  const recent = value.recent.filter((id): id is string => typeof id === "string");
  return { root, recent };
}

function clampActive(node: LayoutNode): LayoutNode {
  if (node.type === "group") {
    const group: Group = { ...node, active: Math.max(0, Math.min(Math.trunc(node.active), node.tabs.length - 1)) };
    return group;
  }
  return { ...node, children: node.children.map(clampActive) };
}

export function loadLayout(): Layout {
  return parseLayout(readJson(STORAGE_KEYS.workspace));
}

export function saveLayout(layout: Layout): void {
  writeJson(STORAGE_KEYS.workspace, { ...layout, v: 2 });
}
