import { describe, expect, test } from "vitest";
import { displayText, embedBody, embedsIn, inlineEmbeds } from "./embeds";
import { attachmentRefs } from "./strip";

describe("embedded notes", () => {
  test("which embeds a line holds: not attachments, not an empty link; a label is ignored", () => {
    expect(
      embedsIn("![[Plan]] ![[Plan#Budget|b]] ![[#Top]] ![[pic.png]] ![[]] ![[a.v1.md]] [[Not]]"),
    ).toEqual([
      { target: "Plan", heading: null },
      { target: "Plan", heading: "Budget" },
      { target: "", heading: "Top" },
      { target: "a.v1.md", heading: null },
    ]);
  });

  test.each([
    ["front matter removed", "---\na: 1\n---\n# T\nx", null, { text: "# T\nx", missing: false }],
    [
      "a heading's section, matched loosely, up to a heading of the same level",
      "# T\n## Budget  Plan\nb\n### deeper\nc\n## Next\nn",
      " budget plan ",
      { text: "## Budget  Plan\nb\n### deeper\nc", missing: false },
    ],
    [
      "a heading inside fenced code is not one",
      "```\n## B\n```\n## B\nreal",
      "B",
      { text: "## B\nreal", missing: false },
    ],
    ["a missing heading gives the whole text", "# T\nx", "Nope", { text: "# T\nx", missing: true }],
  ])("body: %s", (_name, content, heading, expected) => {
    expect(embedBody(content, heading)).toEqual(expected);
  });

  test("nested embeds go three levels deep, then stay a plain link; unknown targets stay links", async () => {
    const notes: Record<string, string> = {
      "Self.md": "# Self\ntext ![[Self]]\n```\n![[Self]]\n```\n![[Ghost#H]]",
    };
    const shown = new Set<string>();
    const hooks = {
      resolve: (t: string) => (t === "Self" ? "Self.md" : null),
      read: async (p: string) => notes[p] as string,
    };
    const out = await inlineEmbeds(notes["Self.md"] as string, 1, hooks, shown, "Self.md");
    expect(out).toBe(
      [
        "# Self",
        "text ",
        "> # Self",
        "> text ",
        "> > # Self",
        "> > text [[Self]]",
        "> > ```",
        "> > ![[Self]]",
        "> > ```",
        "> > [[Ghost#H]]",
        ">",
        "> ```",
        "> ![[Self]]",
        "> ```",
        "> [[Ghost#H]]",
        "",
        "```",
        "![[Self]]",
        "```",
        "[[Ghost#H]]",
      ].join("\n"),
    );
    expect([...shown]).toEqual(["Self.md"]);
  });

  test("a nested embed of a missing heading says so above the whole text; an empty target is its own note", async () => {
    const notes: Record<string, string> = { "B.md": "b ![[#Top]]", "A.md": "# Top\na" };
    const hooks = { resolve: () => "B.md", read: async (p: string) => notes[p] as string };
    expect(await inlineEmbeds("![[B#Gone]]", 2, hooks, new Set(), "A.md")).toBe(
      "\n> No heading “Gone” in this note; here is all of it.\n>\n> b [[#Top]]\n",
    );
    expect(await inlineEmbeds("![[#Top]]", 2, hooks, new Set(), "A.md")).toBe("\n> # Top\n> a\n");
  });
});

test("embeds show task boxes as ☐ and ☑ and callout heads as titles, outside code", () => {
  expect(
    displayText("- [ ] a\n> 2. [X] b\n> [!faq]- \n> > [!tip] Mind\n```\n- [ ] code\n```\n> [!tip]x"),
  ).toBe("- ☐ a\n> 2. ☑ b\n> **Faq**\n> > **Mind**\n```\n- [ ] code\n```\n> **x**");
});

describe("files in this note", () => {
  test("Markdown targets before wiki targets, code ignored, attachment-like only, each once", () => {
    const text = [
      "![[photo.png]] and [[Plan]] and [[docs/manual.pdf]]",
      "![a](../assets/a%20b.png) [doc](<../files/r (1).pdf>) [n](Other.md) [w](https://x.org/f.zip)",
      "`![c](code.png)` and ![a again](/assets/a%20b.png)",
      "```",
      "![f](fenced.png)",
      "```",
      "[up](../../../escape.txt)",
    ].join("\n");
    expect(attachmentRefs(text, "Notes/n.md")).toEqual([
      "assets/a b.png",
      "files/r (1).pdf",
      "assets/photo.png",
      "docs/manual.pdf",
    ]);
  });

  test("a target from the root counts only when the cortex holds it: web paths copied with text give no chip", () => {
    const text = [
      "[RunspaceState](/dotnet/api/system.management.automation.runspaces.runspacestate)",
      "[a](/assets/a%20b.png) [r](../files/r.pdf) ![[photo.png]]",
    ].join("\n");
    const files = new Set(["assets/a b.png"]);
    expect(attachmentRefs(text, "Notes/n.md", (p) => files.has(p))).toEqual([
      "assets/a b.png",
      "files/r.pdf",
      "assets/photo.png",
    ]);
  });
});
