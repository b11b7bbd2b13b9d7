import { describe, expect, test } from "vitest";
import type { Graph, GraphNode, SearchHit } from "../client/types";
import { highlightParts, jumpOf, markdownText, runSearch, subHeading } from "./run";

const node = (i: number, over: Partial<GraphNode> = {}): GraphNode => ({
  id: `n${i}`,
  title: `Note ${String(i).padStart(3, "0")}`,
  path: `n${i}.md`,
  folder: "user",
  status: null,
  degree: 0,
  tags: ["work"],
  ...over,
});
const hit = (path: string, title: string): SearchHit => ({
  note_id: path,
  path,
  title,
  folder: "user",
  status: null,
  heading_path: title,
  snippet: "",
  score: 1,
  relevance: 1,
  breakdown: {},
});

function api(graph: Graph, hits: SearchHit[] = []) {
  const sent: [string, number][] = [];
  return { sent, search: (q: string, k: number) => (sent.push([q, k]), Promise.resolve(hits)), graph: () => Promise.resolve(graph) };
}

describe("a search", () => {
  test.each([
    ["plan -old", [["plan", 50]]],
    ["plan #work", [["plan", 200]]],
    ['"big plan" OR later', [["big plan later", 50]]],
    ["#work", []],
  ])("%s sends %j", async (text, sent) => {
    const a = api({ nodes: [], edges: [] });
    await runSearch(text, a);
    expect(a.sent).toEqual(sent);
  });

  test("hits pass the page-side filter; a filter-only query lists at most 50 graph notes by title, no assets", async () => {
    const nodes = [...Array.from({ length: 60 }, (_, i) => node(59 - i)), node(100, { folder: "assets", title: "Aaa" }), node(101, { tags: ["home"] })];
    const graph = { nodes, edges: [] };
    const filtered = await runSearch("plan #home", api(graph, [hit("n1.md", "Note 001"), hit("n101.md", "Note 101")]));
    expect(filtered.kind === "rows" && filtered.rows.map((r) => r.path)).toEqual(["n101.md"]);
    const listed = await runSearch("#work", api(graph));
    if (listed.kind !== "rows") throw new Error("no rows");
    expect(listed.rows).toHaveLength(50);
    expect(listed.rows[0]).toEqual({ path: "n0.md", title: "Note 000", folder: "user", passage: null });
    expect(listed.rows[49]?.title).toBe("Note 049");
  });

  test("highlights, the heading shown and the jump of a row", () => {
    expect(highlightParts("a \u0002plan\u0003 and \u0002more")).toEqual([
      { text: "a ", mark: false },
      { text: "plan", mark: true },
      { text: " and ", mark: false },
      { text: "more", mark: true },
    ]);
    const row = { path: "p.md", title: "Plan", folder: "user", passage: { heading_path: "Plan › Goals › Budget", snippet: "\u0002cost\u0003 \u0002cost\u0003" } };
    expect(subHeading(row)).toBe("Goals › Budget");
    for (const empty of ["Plan › ", "Plan › **", "Plan › `` "]) {
      expect(subHeading({ ...row, passage: { heading_path: empty, snippet: "" } }), empty).toBeNull();
    }
    expect(jumpOf(row, ["x"])).toEqual({ heading: "Budget", terms: ["cost"] });
    expect(jumpOf({ ...row, passage: { heading_path: "Plan", snippet: "" } }, ["x"])).toEqual({ heading: null, terms: [] });
    expect(jumpOf({ ...row, passage: null }, ["big plan"])).toEqual({ heading: null, terms: ["big plan"] });
  });
});

describe("markdownText", () => {
  test.each([
    ["**Bold** and _it_ and *em* and `code`", "Bold and it and em and code"],
    ["see [[Plan#Goals|the goals]], [[Plan#Budget]] and [docs](https://x.org/a_b)", "see the goals, Plan › Budget and docs"],
    ["## Head\n> quoted\n- [x] done\n1. first", "Head\nquoted\ndone\nfirst"],
    ["a \u0002**plan**\u0003 ~~old~~ ==new==", "a \u0002plan\u0003 old new"],
    ["snake_case_name and 2*3*4 stay", "snake_case_name and 2*3*4 stay"],
    ["cut off mid-bold** tail", "cut off mid-bold tail"],
    ["escaped \\*star\\*", "escaped *star*"],
  ])("%j shows as %j", (raw, shown) => {
    expect(markdownText(raw)).toBe(shown);
  });
});

