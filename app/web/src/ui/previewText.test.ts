import { describe, expect, test } from "vitest";
import { previewText, sectionOf } from "./previewText";

const NOTE = [
  "---",
  "title: Plan",
  "---",
  "# Plan",
  "intro",
  "## Goals",
  "- [ ] ship",
  "- [x] design",
  "```",
  "# not a heading",
  "```",
  "### Detail",
  "see [[Atlas|the atlas]] and [[Notes#Setup]] ![[diagram.png]]",
  "## Risks",
  "> [!warning]",
  "> careful",
  "# Appendix",
].join("\n");

describe("hover preview text", () => {
  test("keeps only the heading's section, fences ignored, deeper headings included", () => {
    expect(sectionOf(NOTE, "  goals ")).toBe(NOTE.split("\n").slice(5, 13).join("\n"));
    expect(sectionOf("a\n# B", "missing")).toBe("a\n# B");
    expect(sectionOf("```\n## Goals\n```\n## Goals\nx", "Goals")).toBe("## Goals\nx");
    // A fence closes only at a run of its own character at least as long; "C#" is a title.
    expect(sectionOf("````\n```\n## Goals\n````\n## Goals\nx", "Goals")).toBe("## Goals\nx");
    expect(sectionOf("## C#\ny\n## D", "C#")).toBe("## C#\ny");
  });

  test("rewrites tasks, links, embeds and callouts", () => {
    expect(previewText(NOTE, "Goals")).toBe(
      ["## Goals", "- ☐ ship", "- ☑ design", "```", "# not a heading", "```", "### Detail", "see the atlas and Notes › Setup"].join("\n"),
    );
    expect(previewText(NOTE, "Risks")).toBe("## Risks\n> **Warning**\n> careful");
    expect(previewText("---\na: 1\n---\nbody", null)).toBe("body");
  });
});
