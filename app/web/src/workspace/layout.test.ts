import { describe, expect, test } from "vitest";
import {
  closeSome,
  closeTab,
  dragGutter,
  dropEdge,
  groups,
  normalise,
  open,
  openBeside,
  place,
  prune,
  renameFolder,
  renameNote,
  split,
  tabKey,
  viewKey,
  type Group,
  type Layout,
  type LayoutNode,
  type Split,
  type Tab,
} from "../ui/layout";
import { parseLayout } from "./storage";

const note = (path: string, view?: string): Tab => (view === undefined ? { kind: "note", path } : { kind: "note", path, view });
const group = (id: string, tabs: Tab[], active = 0): Group => ({ type: "group", id, tabs, active });
const row = (id: string, children: LayoutNode[], sizes: number[]): Split => ({ type: "split", id, dir: "row", children, sizes });
const layoutOf = (root: LayoutNode, recent: string[] = []): Layout => ({ root, recent });
const keys = (g: Group) => g.tabs.map(tabKey);
const bad = (value: object) => value as unknown as Tab;
const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0);

describe("layout operations", () => {
  test("opening a note already open in another pane activates that tab", () => {
    const start = layoutOf(row("s", [group("a", [note("x.md"), note("y.md")], 1), group("b", [note("z.md")])], [0.5, 0.5]), ["b"]);
    const next = open(start, note("x.md"));
    const [a, b] = groups(next.root);
    expect(a?.active).toBe(0);
    expect(keys(a as Group)).toEqual(["note:x.md", "note:y.md"]);
    expect(keys(b as Group)).toEqual(["note:z.md"]);
    expect(next.recent[0]).toBe("a");
    expect(groups(start.root)[0]?.active).toBe(1);
  });

  test("open inserts after the active tab of the most recent group", () => {
    const start = layoutOf(row("s", [group("a", [note("1.md"), note("2.md")]), group("b", [])], [0.5, 0.5]), ["gone", "a"]);
    const next = open(start, note("new.md"));
    expect(keys(groups(next.root)[0] as Group)).toEqual(["note:1.md", "note:new.md", "note:2.md"]);
    expect(groups(next.root)[0]?.active).toBe(1);
  });

  test("open beside from the only pane splits right; with two panes it uses the other", () => {
    const one = openBeside(layoutOf(group("a", [note("x.md")]), ["a"]), note("y.md"), "a");
    expect(one.root.type === "split" && one.root.dir).toBe("row");
    expect(groups(one.root).map(keys)).toEqual([["note:x.md"], ["note:y.md"]]);

    const two = openBeside(one, note("z.md"), groups(one.root)[1]?.id ?? "");
    expect(groups(two.root).map(keys)).toEqual([["note:x.md", "note:z.md"], ["note:y.md"]]);
  });

  test("closing the last tab of the only pane leaves an empty pane; of one of two, the other fills", () => {
    const only = closeTab(layoutOf(group("a", [note("x.md")]), ["a"]), "note:x.md");
    expect(only.root.type).toBe("group");
    expect((only.root as Group).tabs).toEqual([]);

    const pair = closeTab(layoutOf(row("s", [group("a", [note("x.md")]), group("b", [note("y.md")])], [0.3, 0.7])), "note:x.md");
    expect(pair.root.type === "group" && pair.root.id).toBe("b");
  });

  test("splitting a row's child to the right halves its size instead of nesting", () => {
    const start = layoutOf(row("s", [group("a", [note("1.md"), note("2.md")], 1), group("b", [note("3.md")])], [0.6, 0.4]));
    const next = split(start, "a", "right");
    const root = next.root as Split;
    expect(root.children).toHaveLength(3);
    expect(root.sizes.map((s) => +s.toFixed(3))).toEqual([0.3, 0.3, 0.4]);
    expect(groups(root).map(keys)).toEqual([["note:1.md"], ["note:2.md"], ["note:3.md"]]);
  });

  test("place: tab bar joins the pane, the right quarter opens a pane on the right", () => {
    const start = layoutOf(row("s", [group("a", [note("1.md"), note("2.md")]), group("b", [note("3.md")])], [0.5, 0.5]));
    const joined = place(start, note("1.md"), "b", "center");
    expect(groups(joined.root).map(keys)).toEqual([["note:2.md"], ["note:3.md", "note:1.md"]]);
    expect(groups(joined.root)[1]?.active).toBe(1);

    const right = place(start, note("1.md"), "b", "right");
    expect(groups(right.root).map(keys)).toEqual([["note:2.md"], ["note:3.md"], ["note:1.md"]]);
    expect(sum((right.root as Split).sizes)).toBeCloseTo(1);

    // Moving the only tab of a pane away removes that pane.
    const moved = place(right, note("1.md"), "a", "center");
    expect(groups(moved.root).map(keys)).toEqual([["note:2.md", "note:1.md"], ["note:3.md"]]);

    const edges = [
      [10, 10, "center"],
      [390, 200, "right"],
      [300, 200, "center"],
      [10, 200, "left"],
      [200, 60, "top"],
      [200, 395, "bottom"],
    ] as const;
    for (const [x, y, edge] of edges) expect(dropEdge({ left: 0, top: 0, width: 400, height: 400 }, x, y)).toBe(edge);
  });

  test("normalising flattens a same-direction child and unwraps a one-child split", () => {
    const nested = row("s", [group("a", []), row("t", [group("b", []), group("c", [])], [0.25, 0.75])], [0.5, 0.5]);
    const flat = normalise(nested) as Split;
    expect(flat.children.map((c) => c.id)).toEqual(["a", "b", "c"]);
    expect(flat.sizes).toEqual([0.5, 0.125, 0.375]);
    expect(sum(flat.sizes)).toBeCloseTo(1);

    const single = normalise({ type: "split", id: "s", dir: "column", children: [group("a", [])], sizes: [0.4] });
    expect(single.id).toBe("a");
  });

  test("close others keeps the active tab; closing the active tab's side picks the nearest", () => {
    const g = group("a", [note("1.md"), note("2.md"), note("3.md"), note("4.md")], 2);
    const others = closeSome(layoutOf(g), "a", "others", 2);
    expect(keys(others.root as Group)).toEqual(["note:3.md"]);
    const right = closeSome(layoutOf(g), "a", "right", 0);
    expect(keys(right.root as Group)).toEqual(["note:1.md"]);
    expect((right.root as Group).active).toBe(0);
    const left = closeSome(layoutOf(g), "a", "left", 1);
    expect(keys(left.root as Group)).toEqual(["note:2.md", "note:3.md", "note:4.md"]);
    expect((left.root as Group).active).toBe(1);
  });

  test("a note tab whose view key is already shown gets a fresh view id", () => {
    const start = layoutOf(group("a", [{ kind: "note", path: "b.md", view: "note:a.md" }]));
    const next = open(start, note("a.md"));
    const added = (next.root as Group).tabs[1];
    expect(added?.kind === "note" && added.view).toMatch(/^v[0-9a-z]+$/);
    expect(viewKey(added as Tab)).not.toBe("note:a.md");
  });

  test("renames follow paths and keep view keys; a sibling prefix is left alone", () => {
    const start = layoutOf(group("a", [note("a/x.md"), note("ab/x.md"), note("n.md")]));
    const folder = renameFolder(start, "a", "z");
    expect((folder.root as Group).tabs.map((t) => (t.kind === "note" ? [t.path, viewKey(t)] : []))).toEqual([
      ["z/x.md", "note:a/x.md"],
      ["ab/x.md", "note:ab/x.md"],
      ["n.md", "note:n.md"],
    ]);
    const renamed = renameNote(start, "n.md", "m.md");
    expect((renamed.root as Group).tabs[2]).toEqual({ kind: "note", path: "m.md", view: "note:n.md" });
    const pruned = prune(start, (p) => p !== "ab/x.md");
    expect(keys(pruned.root as Group)).toEqual(["note:a/x.md", "note:n.md"]);
  });

  test("a gutter keeps each side at least min(floor, half their sum)", () => {
    expect(dragGutter([0.5, 0.5], 0, -0.45, 0.2)).toEqual([0.2, 0.8]);
    expect(dragGutter([0.1, 0.1, 0.8], 0, 0.5, 0.2)).toEqual([0.1, 0.1, 0.8]);
  });
});

describe("stored layouts", () => {
  const valid = { root: group("a", [note("x.md")]), recent: ["a"] };
  test.each([
    ["a split with fewer sizes than children", { root: row("s", [group("a", []), group("b", [])], [1]), recent: [] }],
    ["a note tab without a path", { root: group("a", [bad({ kind: "note" })]), recent: [] }],
    ["a terminal without a title", { root: group("a", [bad({ kind: "terminal", id: "t1" })]), recent: [] }],
    ["an unknown tab kind", { root: group("a", [bad({ kind: "chat" })]), recent: [] }],
    ["recent that is not an array", { root: group("a", []), recent: "a" }],
    ["a graph-only layout without v", { root: group("a", [{ kind: "graph" }]), recent: ["a"] }],
    ["not an object", "nonsense"],
  ])("%s starts one empty pane", (_name, stored) => {
    const layout = parseLayout(stored);
    expect(layout.root.type).toBe("group");
    expect((layout.root as Group).tabs).toEqual([]);
  });

  test("a valid layout is kept, a graph-only one too when it has v 2", () => {
    expect(parseLayout({ ...valid, v: 2 })).toEqual(valid);
    const graph = parseLayout({ root: group("a", [{ kind: "graph" }]), recent: ["a"], v: 2 });
    expect((graph.root as Group).tabs).toEqual([{ kind: "graph" }]);
  });
});
