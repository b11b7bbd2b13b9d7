import { describe, expect, test } from "vitest";
import { parseAppearance } from "./appearance";
import { colourValue, PALETTE } from "./palette";
import { fnv1a, parseTagColors, tagColourId } from "./tagColor";

describe("palette and appearance", () => {
  test("eleven colours in order; an unknown id resolves to lime", () => {
    expect(PALETTE.map((c) => c.id)).toEqual(["lime", "green", "teal", "cyan", "blue", "violet", "rose", "coral", "orange", "amber", "gray"]);
    expect(colourValue("purple", "dark")).toBe("#c6e45a");
    expect(colourValue("blue", "light")).toBe("#2f62d0");
  });

  test.each([
    [undefined, { theme: "system", accent: "lime" }],
    [{ theme: "light", accent: "rose" }, { theme: "light", accent: "rose" }],
    [{ theme: "sepia", accent: "purple" }, { theme: "system", accent: "lime" }],
    [{ theme: "dark", accent: 4 }, { theme: "dark", accent: "lime" }],
    ["dark", { theme: "system", accent: "lime" }],
  ])("stored %j reads %j", (stored, expected) => {
    expect(parseAppearance(stored)).toEqual(expected);
  });
});

describe("tag colours", () => {
  test("FNV-1a matches the reference values", () => {
    expect(fnv1a("")).toBe(2166136261);
    expect(fnv1a("a")).toBe(0xe40c292c);
    expect(fnv1a("foobar")).toBe(0xbf9cf968);
  });

  test.each([
    ["a", [], "lime"],
    ["Project/atlas", [], "orange"],
    ["project/atlas", [], "orange"],
    ["Project/atlas", [["project", "blue"]], "blue"],
    ["projects", [["project", "blue"]], tagColourId("projects")],
    ["project/atlas", [["Project/Atlas", "rose"], ["project", "blue"]], "rose"],
  ] as const)("%s with %j is %s", (tag, colors, colour) => {
    expect(tagColourId(tag, colors)).toBe(colour);
  });

  test("stored tagColors are read tolerantly, in insertion order", () => {
    expect(parseTagColors({ tagColors: { b: "blue", x: "purple", a: "rose" } })).toEqual([
      ["b", "blue"],
      ["a", "rose"],
    ]);
    expect(parseTagColors({ tagColors: ["blue"] })).toEqual([]);
    expect(parseTagColors(null)).toEqual([]);
  });
});
