// The workspace layout: a tree of row and column splits whose leaves are tab groups. Every
// operation takes a layout and returns a new one; the input is never changed.

export type Tab =
  | { kind: "note"; path: string; view?: string }
  | { kind: "asset"; path: string }
  | { kind: "graph" }
  | { kind: "local" }
  | { kind: "due" }
  | { kind: "trash" }
  | { kind: "terminal"; id: string; title: string; run?: string };

export type TabKind = Tab["kind"];

export interface Group {
  type: "group";
  id: string;
  tabs: Tab[];
  active: number;
}

export type Direction = "row" | "column";

export interface Split {
  type: "split";
  id: string;
  dir: Direction;
  children: LayoutNode[];
  sizes: number[];
}

export type LayoutNode = Group | Split;

export interface Layout {
  root: LayoutNode;
  recent: string[];
}

export type Edge = "center" | "left" | "right" | "top" | "bottom";
export type CloseWhich = "others" | "right" | "left" | "all";

const RECENT_LIMIT = 16;

let counter = 0;

/** A fresh id: the prefix, the time in milliseconds and a per-page counter, both in base 36. */
export function freshId(prefix: "g" | "s" | "t" | "v"): string {
  counter += 1;
  return `${prefix}${Date.now().toString(36)}${counter.toString(36)}`;
}

export function tabKey(tab: Tab): string {
  switch (tab.kind) {
    case "note":
    case "asset":
      return `${tab.kind}:${tab.path}`;
    case "terminal":
      return `terminal:${tab.id}`;
    default:
      return tab.kind;
  }
}

export function viewKey(tab: Tab): string {
  return tab.kind === "note" && tab.view !== undefined ? tab.view : tabKey(tab);
}

function baseName(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? path : path.slice(slash + 1);
}

export function tabTitle(tab: Tab): string {
  switch (tab.kind) {
    case "graph":
      return "Graph";
    case "local":
      return "Local graph";
    case "due":
      return "Due for a recheck";
    case "trash":
      return "Trash";
    case "terminal":
      return tab.title;
    case "asset":
      return baseName(tab.path);
    case "note":
      return baseName(tab.path).replace(/\.md$/i, "");
  }
}

export function emptyGroup(): Group {
  return { type: "group", id: freshId("g"), tabs: [], active: 0 };
}

export function emptyLayout(): Layout {
  const group = emptyGroup();
  return { root: group, recent: [group.id] };
}

export function newTerminalTab(run?: string): Tab {
  const tab: Tab = { kind: "terminal", id: freshId("t"), title: run ?? "Terminal" };
  if (run !== undefined) tab.run = run;
  return tab;
}

// ---- queries

export function groups(node: LayoutNode): Group[] {
  if (node.type === "group") return [node];
  return node.children.flatMap(groups);
}

export function findGroup(layout: Layout, id: string): Group | undefined {
  return groups(layout.root).find((g) => g.id === id);
}

/** The first id of `recent` that still names a group, else the first group of the tree. */
export function recentGroup(layout: Layout): Group {
  const all = groups(layout.root);
  for (const id of layout.recent) {
    const found = all.find((g) => g.id === id);
    if (found !== undefined) return found;
  }
  const first = all[0];
  if (first === undefined) throw new Error("a layout always holds a group");
  return first;
}

export function activeTab(group: Group): Tab | undefined {
  return group.tabs[group.active];
}

export function findTab(layout: Layout, key: string): { group: Group; index: number } | undefined {
  for (const group of groups(layout.root)) {
    const index = group.tabs.findIndex((t) => tabKey(t) === key);
    if (index >= 0) return { group, index };
  }
  return undefined;
}

// ---- tree helpers

function mapGroups(node: LayoutNode, fn: (g: Group) => Group): LayoutNode {
  if (node.type === "group") return fn(node);
  return { ...node, children: node.children.map((c) => mapGroups(c, fn)) };
}

function replaceGroup(layout: Layout, id: string, fn: (g: Group) => Group): Layout {
  return { ...layout, root: mapGroups(layout.root, (g) => (g.id === id ? fn(g) : g)) };
}

function touch(layout: Layout, id: string): Layout {
  return { ...layout, recent: [id, ...layout.recent.filter((r) => r !== id)].slice(0, RECENT_LIMIT) };
}

/** Rescales sizes to sum to 1, flattens same-direction children and unwraps one-child splits. */
export function normalise(node: LayoutNode): LayoutNode {
  if (node.type === "group") return node;
  const children: LayoutNode[] = [];
  const sizes: number[] = [];
  node.children.forEach((raw, i) => {
    const child = normalise(raw);
    const share = node.sizes[i] ?? 0;
    if (child.type === "split" && child.dir === node.dir) {
      const total = child.sizes.reduce((a, b) => a + b, 0) || 1;
      child.children.forEach((grand, j) => {
        children.push(grand);
        sizes.push(((child.sizes[j] ?? 0) / total) * share);
      });
    } else {
      children.push(child);
      sizes.push(share);
    }
  });
  if (children.length === 0) return emptyGroup();
  if (children.length === 1) return children[0] as LayoutNode;
  const total = sizes.reduce((a, b) => a + b, 0);
  const scaled = total > 0 ? sizes.map((s) => s / total) : sizes.map(() => 1 / sizes.length);
  return { ...node, children, sizes: scaled };
}

function removeFrom(node: LayoutNode, id: string): LayoutNode | null {
  if (node.type === "group") return node.id === id ? null : node;
  const children: LayoutNode[] = [];
  const sizes: number[] = [];
  node.children.forEach((child, i) => {
    const kept = removeFrom(child, id);
    if (kept !== null) {
      children.push(kept);
      sizes.push(node.sizes[i] ?? 0);
    }
  });
  if (children.length === 0) return null;
  return { ...node, children, sizes };
}

/** Removes a group; the tree is normalised, and removing the last group leaves a fresh one. */
export function removeGroup(layout: Layout, id: string): Layout {
  const kept = removeFrom(layout.root, id);
  const root = kept === null ? emptyGroup() : normalise(kept);
  const recent = layout.recent.filter((r) => r !== id);
  return { root, recent: kept === null ? [root.id] : recent };
}

function dropIfEmpty(layout: Layout, id: string): Layout {
  const group = findGroup(layout, id);
  return group !== undefined && group.tabs.length === 0 ? removeGroup(layout, id) : layout;
}

/**
 * Splits a fresh group off the node with the given id at one side. A parent split of the same
 * direction takes the new group beside the node with half of its share; otherwise the node is
 * wrapped in a new split.
 */
export function splitNode(root: LayoutNode, targetId: string, side: Exclude<Edge, "center">, fresh: Group): LayoutNode {
  const dir: Direction = side === "left" || side === "right" ? "row" : "column";
  const before = side === "left" || side === "top";
  const wrap = (node: LayoutNode): Split => ({
    type: "split",
    id: freshId("s"),
    dir,
    children: before ? [fresh, node] : [node, fresh],
    sizes: [0.5, 0.5],
  });
  if (root.id === targetId) return wrap(root);
  const walk = (node: LayoutNode): LayoutNode => {
    if (node.type === "group") return node;
    const index = node.children.findIndex((c) => c.id === targetId);
    if (index < 0) return { ...node, children: node.children.map(walk) };
    const target = node.children[index] as LayoutNode;
    if (node.dir === dir) {
      const half = (node.sizes[index] ?? 0) / 2;
      const children = [...node.children];
      const sizes = [...node.sizes];
      children.splice(before ? index : index + 1, 0, fresh);
      sizes.splice(index, 1, half, half);
      return { ...node, children, sizes };
    }
    const children = [...node.children];
    children[index] = wrap(target);
    return { ...node, children };
  };
  return walk(root);
}

/** Gives a note tab a fresh view id when another tab already shows its view key. */
function withFreshView(layout: Layout, tab: Tab): Tab {
  if (tab.kind !== "note") return tab;
  const key = viewKey(tab);
  const shown = groups(layout.root).some((g) => g.tabs.some((t) => viewKey(t) === key));
  return shown ? { ...tab, view: freshId("v") } : tab;
}

function insertAfterActive(group: Group, tab: Tab): Group {
  const at = group.tabs.length === 0 ? 0 : Math.min(group.active + 1, group.tabs.length);
  const tabs = [...group.tabs];
  tabs.splice(at, 0, tab);
  return { ...group, tabs, active: at };
}

// ---- operations

export function activate(layout: Layout, groupId: string, index: number): Layout {
  const group = findGroup(layout, groupId);
  if (group === undefined) return layout;
  const clamped = Math.max(0, Math.min(index, group.tabs.length - 1));
  return touch(replaceGroup(layout, groupId, (g) => ({ ...g, active: clamped })), groupId);
}

export function focus(layout: Layout, groupId: string): Layout {
  if (findGroup(layout, groupId) === undefined || layout.recent[0] === groupId) return layout;
  return touch(layout, groupId);
}

export function open(layout: Layout, tab: Tab, groupId?: string): Layout {
  const existing = findTab(layout, tabKey(tab));
  if (existing !== undefined) return activate(layout, existing.group.id, existing.index);
  const target = (groupId !== undefined ? findGroup(layout, groupId) : undefined) ?? recentGroup(layout);
  const added = withFreshView(layout, tab);
  return touch(replaceGroup(layout, target.id, (g) => insertAfterActive(g, added)), target.id);
}

export function openBeside(layout: Layout, tab: Tab, groupId: string): Layout {
  if (findTab(layout, tabKey(tab)) !== undefined) return open(layout, tab, groupId);
  const all = groups(layout.root);
  const other =
    layout.recent.map((id) => all.find((g) => g.id === id)).find((g) => g !== undefined && g.id !== groupId) ??
    all.find((g) => g.id !== groupId);
  if (other !== undefined) return open(layout, tab, other.id);
  const fresh: Group = { ...emptyGroup(), tabs: [withFreshView(layout, tab)] };
  return touch({ ...layout, root: normalise(splitNode(layout.root, groupId, "right", fresh)) }, fresh.id);
}

export function place(layout: Layout, tab: Tab, groupId: string, edge: Edge): Layout {
  const target = findGroup(layout, groupId);
  if (target === undefined) return layout;
  const key = tabKey(tab);
  const inTarget = target.tabs.findIndex((t) => tabKey(t) === key);
  if (inTarget >= 0 && (edge === "center" || target.tabs.length === 1)) return activate(layout, groupId, inTarget);
  let next = layout;
  let moving = tab;
  const source = findTab(layout, key);
  if (source !== undefined) {
    moving = source.group.tabs[source.index] as Tab;
    next = closeAt(next, source.group.id, source.index, false);
  } else {
    moving = withFreshView(layout, tab);
  }
  if (edge === "center") {
    const still = findGroup(next, groupId);
    if (still === undefined) return open(next, moving);
    next = touch(replaceGroup(next, groupId, (g) => ({ ...g, tabs: [...g.tabs, moving], active: g.tabs.length })), groupId);
  } else {
    const fresh: Group = { ...emptyGroup(), tabs: [moving] };
    next = touch({ ...next, root: normalise(splitNode(next.root, groupId, edge, fresh)) }, fresh.id);
  }
  return source !== undefined ? dropIfEmpty(next, source.group.id) : next;
}

export function split(layout: Layout, groupId: string, direction: "right" | "bottom"): Layout {
  const group = findGroup(layout, groupId);
  if (group === undefined) return layout;
  const fresh = emptyGroup();
  let next = layout;
  if (group.tabs.length > 1) {
    const moving = group.tabs[group.active] as Tab;
    fresh.tabs = [moving];
    next = closeAt(next, groupId, group.active, false);
  }
  return touch({ ...next, root: normalise(splitNode(next.root, groupId, direction, fresh)) }, fresh.id);
}

/** Removes the tab at an index; with `dropEmpty` an emptied group is removed too. */
function closeAt(layout: Layout, groupId: string, index: number, dropEmpty = true): Layout {
  const next = replaceGroup(layout, groupId, (g) => {
    const tabs = g.tabs.filter((_, i) => i !== index);
    const active = index < g.active || g.active >= tabs.length ? Math.max(0, g.active - 1) : g.active;
    return { ...g, tabs, active: Math.min(active, Math.max(0, tabs.length - 1)) };
  });
  return dropEmpty ? dropIfEmpty(next, groupId) : next;
}

export function closeTab(layout: Layout, key: string): Layout {
  const found = findTab(layout, key);
  return found === undefined ? layout : closeAt(layout, found.group.id, found.index);
}

export function closeSome(layout: Layout, groupId: string, which: CloseWhich, pivot: number): Layout {
  const group = findGroup(layout, groupId);
  if (group === undefined) return layout;
  const keep = (i: number): boolean =>
    which === "others" ? i === pivot : which === "right" ? i <= pivot : which === "left" ? i >= pivot : false;
  const kept = group.tabs.map((t, i) => ({ t, i })).filter(({ i }) => keep(i));
  if (kept.length === 0) return removeGroup(layout, groupId);
  let active = kept.findIndex(({ i }) => i === group.active);
  if (active < 0) {
    // The nearest surviving position to the old active tab.
    let best = 0;
    kept.forEach(({ i }, k) => {
      if (Math.abs(i - group.active) < Math.abs((kept[best] as { i: number }).i - group.active)) best = k;
    });
    active = best;
  }
  return replaceGroup(layout, groupId, (g) => ({ ...g, tabs: kept.map(({ t }) => t), active }));
}

export function closePane(layout: Layout, groupId: string): Layout {
  return removeGroup(layout, groupId);
}

export function resize(layout: Layout, splitId: string, sizes: number[]): Layout {
  const walk = (node: LayoutNode): LayoutNode => {
    if (node.type === "group") return node;
    if (node.id === splitId && sizes.length === node.children.length) return { ...node, sizes: [...sizes] };
    return { ...node, children: node.children.map(walk) };
  };
  return { ...layout, root: walk(layout.root) };
}

function mapTabs(layout: Layout, fn: (tab: Tab) => Tab): Layout {
  return { ...layout, root: mapGroups(layout.root, (g) => ({ ...g, tabs: g.tabs.map(fn) })) };
}

/** Note tabs of the old path take the new one and keep their view key. */
export function renameNote(layout: Layout, from: string, to: string): Layout {
  return mapTabs(layout, (tab) => {
    if (tab.kind !== "note" || tab.path !== from) return tab;
    return { ...tab, path: to, view: tab.view ?? `note:${from}` };
  });
}

/** Note tabs below the old folder take the new prefix. */
export function renameFolder(layout: Layout, from: string, to: string): Layout {
  const prefix = `${from}/`;
  return mapTabs(layout, (tab) => {
    if (tab.kind !== "note" || !tab.path.startsWith(prefix)) return tab;
    return { ...tab, path: to + tab.path.slice(from.length), view: tab.view ?? `note:${tab.path}` };
  });
}

/** Closes every note tab whose path fails the test. */
export function prune(layout: Layout, isFile: (path: string) => boolean): Layout {
  let next = layout;
  for (const group of groups(layout.root)) {
    for (const tab of group.tabs) {
      if (tab.kind === "note" && !isFile(tab.path)) next = closeTab(next, tabKey(tab));
    }
  }
  return next;
}

// ---- geometry

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface GutterPlace {
  splitId: string;
  /** The gutter sits after child `index`. */
  index: number;
  dir: Direction;
  rect: Rect;
  parent: Rect;
}

/** Lays the tree out over the unit square: a rectangle per group and a line per gutter. */
export function geometry(root: LayoutNode): { panes: Map<string, Rect>; gutters: GutterPlace[] } {
  const panes = new Map<string, Rect>();
  const gutters: GutterPlace[] = [];
  const walk = (node: LayoutNode, rect: Rect): void => {
    if (node.type === "group") {
      panes.set(node.id, rect);
      return;
    }
    let offset = 0;
    node.children.forEach((child, i) => {
      const share = node.sizes[i] ?? 0;
      const childRect =
        node.dir === "row"
          ? { x: rect.x + offset * rect.w, y: rect.y, w: share * rect.w, h: rect.h }
          : { x: rect.x, y: rect.y + offset * rect.h, w: rect.w, h: share * rect.h };
      walk(child, childRect);
      offset += share;
      if (i < node.children.length - 1) {
        const line =
          node.dir === "row"
            ? { x: rect.x + offset * rect.w, y: rect.y, w: 0, h: rect.h }
            : { x: rect.x, y: rect.y + offset * rect.h, w: rect.w, h: 0 };
        gutters.push({ splitId: node.id, index: i, dir: node.dir, rect: line, parent: rect });
      }
    });
  };
  walk(root, { x: 0, y: 0, w: 1, h: 1 });
  return { panes, gutters };
}

/**
 * Moves the gutter after child `index` by `delta` (a fraction of the split's extent); each of
 * the two neighbours keeps at least min(minFraction, half their sum).
 */
export function dragGutter(sizes: readonly number[], index: number, delta: number, minFraction: number): number[] {
  const a = sizes[index];
  const b = sizes[index + 1];
  if (a === undefined || b === undefined) return [...sizes];
  const sum = a + b;
  const floor = Math.min(minFraction, sum / 2);
  const nextA = Math.max(floor, Math.min(sum - floor, a + delta));
  const out = [...sizes];
  out[index] = nextA;
  out[index + 1] = sum - nextA;
  return out;
}

export function evenSizes(count: number): number[] {
  return Array.from({ length: count }, () => 1 / count);
}

export const TAB_BAR_HEIGHT = 34;

/**
 * The drop edge for a pointer at (x, y) inside a pane box (pixels): the tab bar is the centre;
 * below it the nearest edge when closer than a quarter of the pane's size, else the centre.
 */
export function dropEdge(box: { left: number; top: number; width: number; height: number }, x: number, y: number): Edge {
  if (y - box.top < TAB_BAR_HEIGHT) return "center";
  const distances: [Edge, number, number][] = [
    ["left", x - box.left, box.width],
    ["right", box.left + box.width - x, box.width],
    ["top", y - box.top, box.height],
    ["bottom", box.top + box.height - y, box.height],
  ];
  let best: Edge = "center";
  let bestRatio = 0.25;
  for (const [edge, distance, extent] of distances) {
    const ratio = distance / extent;
    if (ratio < bestRatio) {
      best = edge;
      bestRatio = ratio;
    }
  }
  return best;
}
