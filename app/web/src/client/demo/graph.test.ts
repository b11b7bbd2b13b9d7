import { describe, expect, test } from "vitest";
import { buildSampleGraph, nodeCount, searchSampleGraph, traceOf } from "./graph";
import type { SearchHit } from "../types";

describe("sample graph", () => {
  test.each<[string, number]>([
    ["", 1500],
    ["?nodes=3", 10],
    ["?nodes=10", 10],
    ["?nodes=2500&notes=4", 2500],
    ["?nodes=lots", 1500],
  ])("address %j gives %i note nodes", (search, count) => {
    expect(nodeCount(search)).toBe(count);
  });

  test("is the same on every build", () => {
    expect(buildSampleGraph(10).graph).toEqual(buildSampleGraph(10).graph);
    expect(buildSampleGraph(1500).graph).toEqual(buildSampleGraph(1500).graph);
  });

  test("has the asked note nodes, attachment nodes, and degrees equal to link ends", () => {
    const { graph } = buildSampleGraph(1500);
    const notes = graph.nodes.filter((n) => !n.id.startsWith("asset:"));
    const assets = graph.nodes.filter((n) => n.id.startsWith("asset:"));
    expect(notes).toHaveLength(1500);
    expect(notes[0]).toMatchObject({ id: "n0", path: "demo/0.md", status: null });
    expect(assets.length).toBeGreaterThan(30);
    expect(assets[0]).toMatchObject({
      id: "asset:assets/photo-0.svg",
      title: "photo-0.svg",
      folder: "assets",
      tags: [],
    });
    expect(assets[4]?.path).toBe("assets/sheet-4.xlsx");
    const ends = new Map<string, number>();
    for (const { source, target } of graph.edges) {
      expect(source).not.toBe(target);
      ends.set(source, (ends.get(source) ?? 0) + 1);
      ends.set(target, (ends.get(target) ?? 0) + 1);
    }
    for (const node of graph.nodes) expect([node.id, node.degree]).toEqual([node.id, ends.get(node.id) ?? 0]);
    expect(new Set(graph.nodes.map((n) => n.id)).size).toBe(graph.nodes.length);
  });
});

describe("graph search and trace", () => {
  const sample = buildSampleGraph(600);

  test("matches words by prefix either way, best first, above the ratio", () => {
    const hits = searchSampleGraph(sample, "searching the index", 40, 0.5);
    expect(hits.length).toBeGreaterThan(0);
    expect(hits.length).toBeLessThanOrEqual(40);
    expect(hits[0]?.relevance).toBe(1);
    expect(hits.every((h) => h.relevance >= 0.5)).toBe(true);
    expect(hits[0]?.snippet).toBe(`A demo note about \u0002${hits[0]?.title.toLowerCase()}\u0003.`);
    expect(searchSampleGraph(sample, "zzzz qq", 40, 0)).toEqual([]);
  });

  test("lights each hit once, reaching earlier lit notes through stepping stones", () => {
    const hit = (id: string, relevance: number) => ({ note_id: id, relevance }) as SearchHit;
    // n0's neighbours in the sample graph, to build a known trail.
    const [near] = sample.adjacent.get("n0") ?? [];
    const farther = (sample.adjacent.get(near ?? "") ?? []).find(
      (id) => id !== "n0" && !(sample.adjacent.get("n0") ?? []).includes(id),
    );
    expect(near).toBeDefined();
    expect(farther).toBeDefined();
    const steps = traceOf(sample, [hit("n0", 2), hit(farther ?? "", 1), hit("n0", 2)]);
    expect(steps[0]).toEqual({ from: null, to: "n0", strength: 1, via: false });
    const rest = steps.slice(1);
    expect(rest.at(-1)).toMatchObject({ to: farther, strength: 0.5, via: false });
    expect(rest.slice(0, -1).every((s) => s.via && s.strength === 0)).toBe(true);
    expect(rest[0]?.from).toBe("n0");
    expect(steps.filter((s) => s.to === "n0")).toHaveLength(1);
  });
});
