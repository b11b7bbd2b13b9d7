import { describe, expect, test } from "vitest";
import type { Graph } from "../client/types";
import { mergeSynthetic } from "../graph/devState";
import { addSynthetic, removeSynthetic, simulatedTrace, type SyntheticState } from "./synthetic";

/** A seeded generator, so the synthetic graph is the same on every run. */
function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const node = (id: string, degree: number) => ({
  id,
  title: id,
  path: `${id}.md`,
  folder: "user",
  status: null,
  degree,
  tags: [],
});
const real: Graph = {
  nodes: [node("a", 1), node("b", 2), node("c", 1)],
  edges: [
    { source: "a", target: "b" },
    { source: "b", target: "c" },
  ],
};

const degrees = (g: Graph) => Object.fromEntries(g.nodes.map((n) => [n.id, n.degree]));

describe("synthetic notes", () => {
  test("notes are numbered, linked without self-links or duplicates, and merged into the graph's degrees", () => {
    const state: SyntheticState = { counter: 0, cluster: [] };
    const synthetic = addSynthetic({ nodes: [], edges: [] }, real, 1000, 1.5, true, seeded(7), state);
    expect(synthetic.nodes).toHaveLength(1000);
    expect(synthetic.nodes[0]).toMatchObject({ id: "dev:1", path: "dev/1.md" });
    expect(synthetic.nodes[999]?.title).toMatch(/^[A-Z][a-z]+ [a-z]+ 1000$/);
    const pairs = synthetic.edges.map((e) => [e.source, e.target].sort().join(" "));
    expect(new Set(pairs).size).toBe(pairs.length);
    expect(synthetic.edges.every((e) => e.source !== e.target)).toBe(true);
    // About 1.5 links a note, some of them into the real notes.
    expect(synthetic.edges.length).toBeGreaterThan(1000);
    expect(synthetic.edges.length).toBeLessThan(1600);
    const intoReal = synthetic.edges.filter((e) => !e.target.startsWith("dev:")).length;
    expect(intoReal).toBeGreaterThan(0);

    const merged = mergeSynthetic(real, synthetic);
    expect(merged.nodes.filter((n) => n.id.startsWith("dev:"))).toHaveLength(1000);
    const extra = (id: string) => synthetic.edges.filter((e) => e.source === id || e.target === id).length;
    expect(degrees(merged).b).toBe(2 + extra("b"));
    expect(merged.edges).toHaveLength(2 + synthetic.edges.length);

    // Without linking to real notes, none are touched; the counter goes on page-wide.
    const more = addSynthetic(synthetic, real, 10, 2, false, seeded(3), state);
    expect(more.nodes.at(-1)?.id).toBe("dev:1010");
    expect(
      more.edges
        .slice(synthetic.edges.length)
        .every((e) => e.source.startsWith("dev:") && e.target.startsWith("dev:")),
    ).toBe(true);
  });

  test("removing notes removes their links; real notes return to their own degree", () => {
    const synthetic = addSynthetic({ nodes: [], edges: [] }, real, 200, 2, true, seeded(11), {
      counter: 0,
      cluster: [],
    });
    const fewer = removeSynthetic(synthetic, 20, seeded(5));
    expect(fewer.nodes).toHaveLength(180);
    const ids = new Set(fewer.nodes.map((n) => n.id));
    const realIds = new Set(real.nodes.map((n) => n.id));
    expect(fewer.edges.every((e) => ids.has(e.source) && (ids.has(e.target) || realIds.has(e.target)))).toBe(
      true,
    );
    for (const n of fewer.nodes)
      expect(n.degree).toBe(fewer.edges.filter((e) => e.source === n.id || e.target === n.id).length);
    expect(degrees(mergeSynthetic(real, removeSynthetic(fewer, 180)))).toEqual(degrees(real));
  });

  test("a simulated ask: 10 steps from a well-linked note, then two unlinked notes", () => {
    const graph = mergeSynthetic(
      real,
      addSynthetic({ nodes: [], edges: [] }, real, 300, 2, true, seeded(9), { counter: 0, cluster: [] }),
    );
    const trace = simulatedTrace(graph, 10, seeded(4));
    expect(trace).toHaveLength(12);
    const steps = trace.slice(0, 10);
    expect(
      steps.every(
        (s) => s.from !== null && (s.via ? s.strength === 0 : s.strength >= 0.3 && s.strength <= 0.9),
      ),
    ).toBe(true);
    const reached = new Set([steps[0]?.from, ...steps.map((s) => s.to)]);
    expect(steps.every((s) => reached.has(s.from as string))).toBe(true);
    expect(trace.slice(10)).toEqual([
      expect.objectContaining({ from: null, strength: 0.35, via: false }),
      expect.objectContaining({ from: null, strength: 0.35, via: false }),
    ]);
    expect(simulatedTrace({ nodes: [node("x", 0)], edges: [] }, 10)).toEqual([]);
  });
});
