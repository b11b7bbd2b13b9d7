import { describe, expect, test } from "vitest";
import type { TreeEntry } from "../client/types";
import { parse } from "../search/query";
import { absolutePath, dropAllowed, filterTree, firstFile, moveChoices, topLevelOrder } from "./tree";

const file = (path: string, folder = "user"): TreeEntry => ({ path, name: path.slice(path.lastIndexOf("/") + 1), is_dir: false, folder, children: [] });
const dir = (path: string, children: TreeEntry[], folder = "user"): TreeEntry => ({
  path,
  name: path.slice(path.lastIndexOf("/") + 1),
  is_dir: true,
  folder,
  children,
});

const tree = [
  dir("assets", [file("assets/a.png", "assets")], "assets"),
  dir("decisions", [file("decisions/0001-plan.md", "decisions")], "decisions"),
  dir("memory", [], "memory"),
  dir("Planning", [file("Planning/Budget.md"), file("Planning/Trip.md")]),
  dir("Projects", [file("Projects/plan.md"), file("Projects/other.md"), dir("Projects/Deep", [file("Projects/Deep/plan b.md")])]),
  file("Alpha.md"),
  dir("Zeta", []),
];

const paths = (entries: TreeEntry[]): string[] => entries.flatMap((e) => [e.path, ...paths(e.children)]);

describe("the explorer tree", () => {
  test("agent folders, pins in pin order (gone ones skipped), the rest, assets last or hidden", () => {
    const order = (pinned: string[], assets: boolean) => topLevelOrder(tree, pinned, assets).map((e) => e.path);
    expect(order(["Zeta", "Gone", "Projects"], true)).toEqual(["decisions", "memory", "Zeta", "Projects", "Planning", "Alpha.md", "assets"]);
    expect(order([], false)).toEqual(["decisions", "memory", "Planning", "Projects", "Alpha.md", "Zeta"]);
  });

  test("filtering keeps a matching folder whole and a non-matching one with its matches; Enter takes the first in tree order", () => {
    const filtered = filterTree(tree, parse("plan")!, null);
    expect(paths(filtered)).toEqual([
      "decisions",
      "decisions/0001-plan.md",
      "Planning",
      "Planning/Budget.md",
      "Planning/Trip.md",
      "Projects",
      "Projects/plan.md",
      "Projects/Deep",
      "Projects/Deep/plan b.md",
    ]);
    expect(firstFile(filtered)?.path).toBe("decisions/0001-plan.md");
    expect(filterTree(tree, parse("zzqx")!, null)).toEqual([]);
  });

  test("with field terms folders are not tested and tags come from the graph data", () => {
    const data = { tags: new Map([["Planning/Trip.md", ["travel/2026"]]]), status: new Map() };
    expect(paths(filterTree(tree, parse("#travel")!, data))).toEqual(["Planning", "Planning/Trip.md"]);
    expect(paths(filterTree(tree, parse("is:adr")!, data))).toEqual(["decisions", "decisions/0001-plan.md"]);
    // A negated word excludes names that hold it.
    expect(paths(filterTree([file("a plan.md"), file("b.md")], parse("-plan")!, null))).toEqual(["b.md"]);
  });

  test("Move to… leaves out the current folder and, for a folder, itself and below", () => {
    expect(moveChoices(tree, file("Projects/plan.md")).map((c) => c.label)).toEqual(["The cortex root", "Planning", "Projects/Deep", "Zeta"]);
    expect(moveChoices(tree, tree[4]!).map((c) => c.label)).toEqual(["Planning", "Zeta"]);
  });

  test.each([
    ["Projects/plan.md", false, "Projects", false],
    ["Projects/plan.md", false, "Planning", true],
    ["Projects/plan.md", false, "", true],
    ["Projects", true, "Projects/Deep", false],
    ["Projects", true, "Projects", false],
    ["Projects", true, "Planning", true],
  ])("dropping %s (folder %s) on %j is allowed: %s", (path, folder, to, allowed) => {
    expect(dropAllowed(path, folder, to)).toBe(allowed);
  });

  test.each([
    ["/home/u/a\\b", false, "projects/x.md", "/home/u/a\\b/projects/x.md"],
    ["/home/u/cortex//", false, "x.md", "/home/u/cortex/x.md"],
    ["C:\\Users\\u\\cortex\\", true, "projects/x.md", "C:\\Users\\u\\cortex\\projects\\x.md"],
    ["C:/Users/u/cortex", true, "projects/x.md", "C:/Users/u/cortex/projects/x.md"],
  ])("copy path of %s (windows %s)", (root, windows, rel, expected) => {
    expect(absolutePath(root, rel, windows)).toBe(expected);
  });
});
