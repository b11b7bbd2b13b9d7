import { describe, expect, test } from "vitest";
import { findHeadingLine, initialSelection, jumpTarget, titleHeading } from "./noteText";

describe("note text", () => {
  test("the title heading is the first '# ' line of the body", () => {
    const text = "---\nid: 1\n---\n\nintro\n#  Plan  \n# Later";
    expect(titleHeading(text, 14)).toMatchObject({ text: "Plan", lineFrom: text.indexOf("#  Plan") });
    expect(titleHeading("## Sub\n#NoSpace", 0)).toBeNull();
  });

  test.each([
    ["Untitled is selected", "# Untitled\n", "Untitled"],
    ["Untitled (2) too", "# Untitled (2)\n\n", "Untitled (2)"],
  ])("%s", (_name, text, selected) => {
    const { anchor, head } = initialSelection(text, 0);
    expect(text.slice(anchor, head)).toBe(selected);
  });

  test("a lone heading puts the cursor at the end; otherwise at the body start", () => {
    expect(initialSelection("# Plan\n\n", 0)).toEqual({ anchor: 8, head: 8 });
    expect(initialSelection("---\na: 1\n---\n# Plan\ntext", 12)).toEqual({ anchor: 12, head: 12 });
  });

  test("jumps find the heading by its words and the first term from there", () => {
    const text = "intro plan\n# Goals\n\n##  Next   steps\nthe plan is here\n";
    expect(findHeadingLine(text, "next steps")).toBe(text.indexOf("##  Next"));
    expect(findHeadingLine(text, "a.b")).toBeNull();
    expect(jumpTarget(text, "Next steps", ["Plan"])).toEqual({
      kind: "term",
      from: text.lastIndexOf("plan"),
      to: text.lastIndexOf("plan") + 4,
    });
    expect(jumpTarget(text, null, ["plan"])).toMatchObject({ from: 6 });
    expect(jumpTarget(text, "Goals", [])).toEqual({ kind: "line", at: 11 });
    expect(jumpTarget(text, "Missing", ["nowhere"])).toBeNull();
  });
});
