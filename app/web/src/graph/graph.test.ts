import { afterEach, describe, expect, test, vi } from "vitest";
import type { Graph, GraphNode } from "../client/types";
import { mergeSynthetic } from "./devState";
import { localGraph, readLayout, readLayoutGroup, writeLayout } from "./model";
import { frameInBand, glidePoint, growth, labelText, planTrace, project3d } from "./renderers/common";
import { popoverPlace } from "./GraphSettingsPopover";
import { DEFAULT_SETTINGS, graphCounts, orbitText, parseSettings, readSettings, renderStyle, tagColourOf } from "./settings";
import { clampSidebarGraph } from "./views";

const node = (id: string, folder = "user", tags: string[] = [], degree = 1): GraphNode => ({ id, title: id, path: `${id}.md`, folder, status: null, degree, tags });

function memoryStorage(entries: Record<string, string>): Storage {
  const map = new Map(Object.entries(entries));
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, v),
  };
}

afterEach(() => vi.unstubAllGlobals());

describe("graph settings", () => {
  test("a v1-only stored type colour given as the dark blue's hex value reads as blue", () => {
    vi.stubGlobal("localStorage", memoryStorage({ "quorvane.graphSettings.v1": JSON.stringify({ typeColors: { memory: "#7aa7ff" }, view: "3d" }) }));
    const settings = readSettings();
    expect(settings.typeColors.memory).toBe("blue");
    expect(settings.typeColors.fact).toBe("amber");
    expect(settings.view).toBe("3d");
  });

  test("stored values are merged over the defaults, invalid ones dropped", () => {
    const settings = parseSettings({ colorBy: "rainbow", tagColors: { a: "violet", b: "#ff0000", c: "mauve" }, hiddenTypes: ["fact", "bogus"], orbitSpeed: -1 });
    expect(settings.colorBy).toBe("type");
    expect(settings.tagColors).toEqual({ a: "violet", b: "coral" });
    expect(settings.hiddenTypes).toEqual(["fact"]);
    expect(settings.orbitSpeed).toBeNull();
  });

  test("a colour for a parent tag colours its children; without it the tag's hash colour returns", () => {
    const chosen = { ...DEFAULT_SETTINGS, colorBy: "tag" as const, tagColors: { project: "blue" } };
    expect(tagColourOf("project/atlas", chosen)).toBe("blue");
    expect(tagColourOf("Project", chosen)).toBe("blue");
    expect(tagColourOf("projects", chosen)).not.toBe("blue");
    expect(tagColourOf("project/atlas", DEFAULT_SETTINGS)).toBe("orange");
    expect(tagColourOf("a", DEFAULT_SETTINGS)).toBe("lime");
    const style = renderStyle([node("n", "user", ["idea", "project/atlas"])], chosen, false);
    expect(style.nodes.get("n")?.tint).toBe("blue");
  });

  test("hiding Facts hides the facts while the counts stay", () => {
    const nodes = [node("f1", "facts"), node("f2", "facts"), node("m", "memory"), node("o", "user", ["ops/x"], 0)];
    const style = renderStyle(nodes, { ...DEFAULT_SETTINGS, hiddenTypes: ["fact"], hiddenTags: ["ops"] }, false);
    expect([...style.nodes].filter(([, s]) => s.visible).map(([id]) => id)).toEqual(["m"]);
    expect(graphCounts(nodes).types).toEqual({ memory: 1, fact: 2, decision: 0, note: 1, file: 0 });
    expect(renderStyle(nodes, { ...DEFAULT_SETTINGS, hideOrphans: true }, false).nodes.get("o")?.visible).toBe(false);
  });

  test("reduced motion turns growth and idle orbit off; grouping keys follow the mode", () => {
    const nodes = [node("a", "memory", ["x"])];
    const style = renderStyle(nodes, { ...DEFAULT_SETTINGS, groupBy: "tag" }, true);
    expect([style.animate, style.idleOrbit]).toEqual([false, false]);
    expect(style.nodes.get("a")?.group).toBe("x");
    expect(renderStyle(nodes, { ...DEFAULT_SETTINGS, groupBy: "type" }, false).nodes.get("a")?.group).toBe("memory");
  });

  test.each([
    [1, "Auto · a turn in 2.5 min"],
    [1500, "Auto · a turn in 5 min"],
  ])("orbit text for %i notes", (n, text) => {
    expect(orbitText(DEFAULT_SETTINGS, n)).toBe(text);
  });

  test("a chosen orbit speed has no Auto and short periods are in seconds", () => {
    expect(orbitText({ ...DEFAULT_SETTINGS, orbitSpeed: 0.1 }, 10)).toBe("a turn in 63 s");
    expect(orbitText({ ...DEFAULT_SETTINGS, orbitSpeed: 0.005 }, 10)).toBe("a turn in 21 min");
  });
});

describe("saved layouts", () => {
  test("a written layout reads back rounded to a tenth, odd ids and a repeated id included", () => {
    const store = memoryStorage({});
    vi.stubGlobal("localStorage", store);
    const ids = ['a "quoted" id', "12", "back\\slash", "ünï", "a \"quoted\" id"];
    writeLayout("k", [[ids[0]!, [1.26, -0.04]], [ids[1]!, [3, 4]], [ids[2]!, [NaN, 2]], [ids[3]!, new Float32Array([0.5, 1e6])], [ids[0]!, [7, 8]]], "auto");
    expect(JSON.parse(store.getItem("k")!)).toEqual({ [ids[0]!]: [7, 8], "12": [3, 4], [ids[2]!]: [null, 2], [ids[3]!]: [0.5, 1e6] });
    const read = readLayout("k", 2);
    expect(read.get(ids[0]!)).toEqual([7, 8]);
    expect(read.get(ids[3]!)).toEqual([0.5, 1e6]);
    expect(read.has(ids[2]!)).toBe(false);
    expect(readLayoutGroup("k")).toBe("auto");
    writeLayout("three", [["x", [1.04, 2.05, -3.96]]], null);
    expect(readLayout("three", 3).get("x")).toEqual([1, 2.1, -4]);
  });
});

describe("graph views", () => {
  test("depth 2 around a note linked to A, which links to B, shows the note, A and B", () => {
    const graph: Graph = {
      nodes: [node("n"), node("a"), node("b"), node("c")],
      edges: [
        { source: "n", target: "a" },
        { source: "b", target: "a" },
        { source: "c", target: "b" },
      ],
    };
    expect(localGraph(graph, "n.md", 2)?.nodes.map((x) => x.id)).toEqual(["n", "a", "b"]);
    expect(localGraph(graph, "n.md", 2)?.edges).toHaveLength(2);
    expect(localGraph(graph, "n.md", 1)?.nodes.map((x) => x.id)).toEqual(["n", "a"]);
    expect(localGraph(graph, "missing.md", 1)).toBeNull();
  });

  test("synthetic notes add to the degree of real notes they touch; edges need both ends", () => {
    const graph: Graph = { nodes: [node("r", "user", [], 3)], edges: [] };
    const synthetic: Graph = {
      nodes: [node("dev:1", "memory", [], 99)],
      edges: [
        { source: "dev:1", target: "r" },
        { source: "dev:1", target: "dev:404" },
      ],
    };
    const merged = mergeSynthetic(graph, synthetic);
    expect(merged.nodes.map((n) => [n.id, n.degree])).toEqual([
      ["r", 4],
      ["dev:1", 1],
    ]);
    expect(merged.edges).toHaveLength(1);
  });

  test("the sidebar graph stays between 120px and the sidebar's height minus 160px", () => {
    expect(clampSidebarGraph(50, 800)).toBe(120);
    expect(clampSidebarGraph(900, 800)).toBe(640);
    expect(clampSidebarGraph(300, 200)).toBe(120);
  });

  test("the popover goes below the button with room, else beside it, inside the window", () => {
    const button = (x: number, y: number) => ({ left: x, right: x + 28, top: y, bottom: y + 28 }) as DOMRect;
    // It scrolls within the room between its anchor and 8px from the far edge of the window.
    expect(popoverPlace(button(900, 40), { width: 1280, height: 800 })).toEqual({ left: 648, top: 74, maxHeight: 718 });
    expect(popoverPlace(button(100, 600), { width: 1280, height: 800 })).toEqual({ left: 134, bottom: 172, maxHeight: 620 });
    expect(popoverPlace(button(1200, 600), { width: 1280, height: 800 }).left).toBe(914);
    expect(popoverPlace(button(0, 40), { width: 1280, height: 800 }).left).toBe(8);
  });
});

describe("renderer rules", () => {
  test("a 50-character title is labelled with its first 40 and an ellipsis; 42 stay whole", () => {
    expect(labelText("x".repeat(50))).toBe(`${"x".repeat(40)}…`);
    expect(labelText("y".repeat(42))).toBe("y".repeat(42));
  });

  test("a step whose source is not lit leaps from the origin; lit sources walk", () => {
    const index = new Map(["o", "a", "b", "c"].map((id, i) => [id, i]));
    const plan = planTrace(
      [
        { from: null, to: "o", strength: 0.9, via: false },
        { from: "o", to: "a", strength: 0.5, via: false },
        { from: "c", to: "b", strength: 0.7, via: false },
      ],
      index,
      () => true,
      () => 10,
      10,
      100,
      false,
    )!;
    expect(plan.origin).toBe(0);
    expect(plan.sparks.map((s) => [s.from, s.to, s.leap])).toEqual([
      [0, 1, false],
      [0, 2, true],
    ]);
    expect(plan.arrivals.get(2)?.strength).toBe(0.7);
    expect(plan.arrivals.get(1)!.at).toBeGreaterThan(100);
  });

  test("with reduced motion every lit note arrives at once; hidden targets are skipped", () => {
    const index = new Map(["o", "a", "h"].map((id, i) => [id, i]));
    const plan = planTrace(
      [
        { from: null, to: "o", strength: 0.4, via: false },
        { from: "o", to: "a", strength: 0.3, via: false },
        { from: "o", to: "h", strength: 0.99, via: false },
      ],
      index,
      (i) => i !== 2,
      () => 10,
      10,
      5,
      true,
    )!;
    expect([...plan.arrivals.values()].map((a) => a.at)).toEqual([5, 5]);
    expect(plan.arrivals.has(2)).toBe(false);
  });

  test("growth reaches full size after 0.55 s with an overshoot on the way", () => {
    expect(growth(0)).toBe(0);
    expect(growth(0.55)).toBe(1);
    expect(Math.max(...[0.3, 0.35, 0.4, 0.45, 0.5].map(growth))).toBeGreaterThan(1);
  });

  test("a regrouping node eases past its place and back, bowing sideways by 0.38 of the way", () => {
    const from = new Float32Array([0, 0, 0]);
    const to = new Float32Array([100, 0, 0]);
    const at = (u: number, dims: 2 | 3, centre = [0, 0, 0]) => {
      const out = new Float32Array(3);
      glidePoint(from, to, 0, centre, u, dims, out);
      return [...out];
    };
    expect(at(0, 2)).toEqual([0, 0, 0]);
    expect(at(1, 2).map((v) => Math.round(v * 1e4) / 1e4)).toEqual([100, 0, 0]);
    const along = [0.6, 0.7, 0.8, 0.9].map((u) => at(u, 2)[0]!);
    expect(Math.max(...along)).toBeGreaterThan(105);
    expect(at(0.5, 2)[1]).toBeCloseTo(38, 4);
    // In 3-D the bow is also outward from the centroid, by 0.22 of the way.
    const outward = at(0.5, 3, [0, -10, 0]);
    expect(outward[1]).toBeCloseTo(22, 4);
    expect(Math.hypot(outward[1]!, outward[2]!)).toBeCloseTo(Math.hypot(22, 38), 3);
  });

  test("the 3-D shot frames lit notes in the upper band, as large as fits", () => {
    const points = [
      [0, 0, 0],
      [40, 10, -30],
      [-25, 30, 15],
      [10, -35, 40],
    ] as const;
    const [w, h] = [900, 600];
    const view = frameInBand(points, { yaw: 0.7, pitch: 0.3 }, w, h)!;
    expect([view.yaw, view.pitch]).toEqual([0.7, 0.3]);
    const inside = (v: typeof view) =>
      points.every((p) => {
        const [x, y, depth] = project3d(v, w, h, p[0], p[1], p[2]);
        return depth > 0 && x >= 47.5 && x <= w - 47.5 && y >= 39.5 && y <= 0.66 * h + 0.5;
      });
    expect(inside(view)).toBe(true);
    // Found by bisection: a few percent closer no longer fits, whatever the centre.
    const box = points.map((p) => project3d(view, w, h, p[0], p[1], p[2]));
    const ys = box.map((b) => b[1]);
    const xs = box.map((b) => b[0]);
    const fillsWidth = Math.max(...xs) - Math.min(...xs) > w - 96 - 3;
    const fillsHeight = Math.max(...ys) - Math.min(...ys) > 0.66 * h - 40 - 3;
    expect(fillsWidth || fillsHeight).toBe(true);
    expect(frameInBand([], { yaw: 0, pitch: 0 }, w, h)).toBeNull();
  });
});
