// @vitest-environment jsdom
import { describe, expect, test } from "vitest";
import { EditorState, Text } from "@codemirror/state";
import { formatTable, splitCells } from "../../lib/tables";
import { blocksAfterEdit, inlineMath, scanBlocks } from "./scan";
import { renderInline, wikiDisplay } from "./inline";
import { attachmentPath } from "./images";
import { imageTargets } from "./livePreview";
import { calloutKind } from "./callouts";
import { hashtagsIn } from "./hashtags";

describe("tables", () => {
  test("cells: escaped pipes stay inside a cell, a trailing escaped pipe is kept", () => {
    expect(splitCells("  | a \\| b | c |")).toEqual(["a \\| b", "c"]);
    expect(splitCells("a | b \\|")).toEqual(["a", "b \\|"]);
  });

  test.each([
    [
      "widths in code points, padding by alignment, the smaller half left for centre",
      ["| a | b | c | d |", "|:--|--:|:-:|---|", "| né | x | ab | 🙂🙂🙂🙂 |"],
      ["| a   |   b |  c  | d    |", "| :-- | --: | :-: | ---- |", "| né  |   x | ab  | 🙂🙂🙂🙂 |"],
    ],
    [
      "rows get as many cells as the widest",
      ["|h|", "|-|", "|a|b|"],
      ["| h   |     |", "| --- | --- |", "| a   | b   |"],
    ],
  ])("%s", (_name, input, output) => {
    expect(formatTable(input)).toEqual(output);
  });

  test("no delimiter row, no rewrite", () => {
    expect(formatTable(["| a | b |", "| c | d |"])).toBeNull();
  });
});

describe("math", () => {
  test.each([
    ["$5 and $6", []],
    ["$x$", ["x"]],
    ["a $x + y$ and $z$.", ["x + y", "z"]],
    ["$ x$ and $x $", []],
    ["\\$x$ but $a\\$b$", ["a\\$b"]],
    ["$x$5", []],
    ["$$x$$", []],
  ])("inline math in %j", (line, sources) => {
    expect(inlineMath(line).map((m) => m.source)).toEqual(sources);
  });

  test("blocks: one-line and multi-line $$, mermaid fences, a ~~~~ fence closed only by ~~~~ or longer", () => {
    const doc = Text.of([
      "$$a$$",
      "$$",
      "b",
      "c",
      "$$",
      "~~~~",
      "$$x$$",
      "~~~",
      "~~~~~",
      "```Mermaid",
      "graph LR",
      "```",
    ]);
    const blocks = scanBlocks(doc, 1);
    expect(blocks.maths.map((m) => [m.kind, m.source, m.first, m.last, m.whole])).toEqual([
      ["math", "a", 1, 1, true],
      ["math", "b\nc", 2, 5, true],
      ["diagram", "graph LR", 10, 12, true],
    ]);
    expect(blocks.fences.map((f) => [f.first, f.last])).toEqual([
      [6, 9],
      [10, 12],
    ]);
  });

  test("callouts and tables are found outside fences, with type, fold and title", () => {
    const doc = Text.of([
      "> [!FAQ]- Questions",
      "> body",
      "",
      "| a |",
      "| - |",
      "| b |",
      "```",
      "| x |",
      "| - |",
      "```",
    ]);
    const blocks = scanBlocks(doc, 1);
    expect(blocks.callouts.map((c) => [c.type, c.fold, c.title, c.first, c.last])).toEqual([
      ["faq", "-", "Questions", 1, 2],
    ]);
    expect(blocks.tables).toEqual([{ first: 4, last: 6 }]);
    expect(calloutKind("faq")).toBe("question");
    expect(calloutKind("whatever")).toBe("note");
  });
});

describe("links and images", () => {
  test.each([
    [["Plan", "Budget", undefined], "Plan › Budget"],
    [["", "Budget", undefined], "Budget"],
    [["Plan", undefined, "the plan"], "the plan"],
  ] as const)("wiki display %j", ([target, heading, label], shown) => {
    expect(wikiDisplay(target, heading, label)).toBe(shown);
  });

  test("inline renderer builds elements and leaves markup as text", () => {
    const el = document.createElement("div");
    renderInline('**b** *i* `c<b>` ~~s~~ [[P#H]] ![[e]] [l](u "t") \\*x\\* <img src=x>', el);
    expect(el.innerHTML).toBe(
      '<strong>b</strong> <em>i</em> <code>c&lt;b&gt;</code> <s>s</s> <span class="qv-link qv-wiki-link" data-wiki="P#H">P › H</span> ![[e]] <span class="qv-link" data-href="u">l</span> *x* &lt;img src=x&gt;',
    );
  });

  test.each([
    [{ wiki: "pic.png" }, "Notes/a.md", "assets/pic.png"],
    [{ wiki: "img/pic.png" }, "Notes/a.md", "img/pic.png"],
    [{ href: "../assets/a%20b.png?x#y" }, "Notes/a.md", "assets/a b.png"],
    [{ href: "/assets/./p.png" }, "Notes/a.md", "assets/p.png"],
    [{ href: "../../p.png" }, "Notes/a.md", null],
    [{ href: "https://example.org/a.png" }, "a.md", null],
  ])("attachment path of %j from %s", (target, note, path) => {
    expect(attachmentPath(target, note)).toBe(path);
  });

  test("image targets: local images only, in order", () => {
    expect(imageTargets("![a](https://x.org/a.png) ![[b.png]] ![c](c.jpg) ![[Note]] ![d](d.txt)")).toEqual([
      { wiki: "b.png" },
      { href: "c.jpg" },
    ]);
  });
});

describe("hashtags", () => {
  test.each([
    ["#tag at start", ["tag"]],
    ["a #b/c-d_1 (#e) x#no #1no # no", ["b/c-d_1", "e"]],
    ["#é", ["é"]],
  ])("%j", (line, tags) => {
    expect(hashtagsIn(line).map((t) => t.tag)).toEqual(tags);
  });
});

describe("blocks kept through an edit", () => {
  const text = [
    "# T",
    "",
    "para one",
    "",
    "| a | b |",
    "|---|---|",
    "| 1 | 2 |",
    "",
    "x | y",
    "plain",
    "",
    "```",
    "code",
    "```",
    "",
    "> [!tip]",
    "> body",
    "",
    "$$",
    "m",
    "$$",
    "end",
  ].join("\n");
  const at = (s: string) => text.indexOf(s);

  test.each([
    ["typing in a paragraph", { from: at("para one") + 4, insert: "a" }, true],
    [
      "a new line in a paragraph moves the blocks below",
      { from: at("para one") + 8, insert: "\nmore\n" },
      true,
    ],
    ["a new line after the last block", { from: text.length, insert: "\n" }, true],
    ["a pipe typed in a paragraph", { from: at("para one"), insert: "|" }, false],
    [
      "a line of dashes under a line with a pipe",
      { from: at("plain"), to: at("plain") + 5, insert: "---" },
      false,
    ],
    ["a line removed", { from: at("plain") - 1, to: at("plain") + 5, insert: "" }, false],
    ["typing inside fenced code", { from: at("code"), insert: "x" }, false],
    ["typing in a callout", { from: at("> body") + 2, insert: "x" }, false],
  ])("%s", (_name, change, kept) => {
    const before = Text.of(text.split("\n"));
    const state = EditorState.create({ doc: before });
    const tr = state.update({ changes: change });
    let range: { fromA: number; toA: number; fromB: number; toB: number } | null = null;
    tr.changes.iterChanges((fromA, toA, fromB, toB) => (range = { fromA, toA, fromB, toB }));
    const result = blocksAfterEdit(scanBlocks(before, 1), before, tr.state.doc, range, 1);
    expect(result !== null).toBe(kept);
    if (result !== null) expect(result).toEqual(scanBlocks(tr.state.doc, 1));
  });
});
