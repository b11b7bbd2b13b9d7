// @vitest-environment jsdom
// A wiki link inside a Markdown table escapes its label's "|" as "\|". Every reader of wiki
// links on the page takes the backslash as part of the separator, not of the target.
import { describe, expect, it } from "vitest";
import { wikiParts } from "./wiki";
import { followWiki } from "../editor/links";
import { embedsIn } from "../editor/preview/embeds";
import { renderInline } from "../editor/preview/inline";
import { imageTargets, WIKI_LINK } from "../editor/preview/livePreview";
import { attachmentRefs } from "../editor/preview/strip";
import { parseWiki } from "../answer/inline";
import { citationOrder } from "../answer/render";
import { markdownText } from "../search/run";
import { previewText } from "../ui/previewText";
import { rewriteLinks } from "../client/demo/cortex";
import { wikiTargets } from "../client/demo/text";

describe("wiki links with a table's escaped pipe", () => {
  it("splits the inside of a link", () => {
    const cases: Array<[string, ReturnType<typeof wikiParts>]> = [
      ["Note\\|label", { target: "Note", heading: null, label: "label" }],
      ["Note#Part\\|label", { target: "Note", heading: "Part", label: "label" }],
      ["Note|a\\|b", { target: "Note", heading: null, label: "a\\|b" }],
      ["a\\b", { target: "a\\b", heading: null, label: null }],
      ["#Part\\|x", { target: "", heading: "Part", label: "x" }],
    ];
    for (const [inner, parts] of cases) expect(wikiParts(inner), inner).toEqual(parts);
  });

  it("follows, embeds and shows the note, not a name ending in a backslash", () => {
    const notes = [{ path: "Note.md", title: "Note" }];
    expect(followWiki("Note\\|label", [], notes)).toEqual({ kind: "note", path: "Note.md", heading: null });
    expect(followWiki("Note#Part\\|label", [], notes)).toEqual({ kind: "note", path: "Note.md", heading: "Part" });
    expect(followWiki("Engelbart.jpg\\|200", [], notes)).toEqual({ kind: "attachment", path: "assets/Engelbart.jpg" });
    expect(embedsIn("| ![[Note#Part\\|x]] |")).toEqual([{ target: "Note", heading: "Part" }]);
    expect(imageTargets("| ![[Engelbart.jpg\\|200]] |")).toEqual([{ wiki: "Engelbart.jpg" }]);
    expect(attachmentRefs("| ![[Engelbart.jpg\\|200]] |", "n.md")).toEqual(["assets/Engelbart.jpg"]);
    const m = [..."| [[Note\\|label]] |".matchAll(WIKI_LINK)][0];
    expect([m?.[2], m?.[5], m?.[6]]).toEqual(["Note", "\\|", "label"]);

    const cell = document.createElement("div");
    renderInline("[[Note\\|label]]", cell);
    expect(cell.textContent).toBe("label");

    expect(parseWiki("Note#Part\\|label")).toEqual({ name: "Note", heading: "Part", label: "label" });
    expect([...citationOrder("[[Note\\|a]] [[Note]]").keys()]).toHaveLength(1);
  });

  it("shows the label in previews and search rows", () => {
    expect(markdownText("| [[Note\\|label]] | [[Note#Part\\|other]] |")).toBe("| label | other |");
    expect(previewText("| [[Note\\|label]] | [[Note#Part]] |", null)).toBe("| label | Note › Part |");
  });

  it("keeps the escape when the demo renames the note", () => {
    expect(wikiTargets("| [[Note\\|a]] | [[Note#H\\|b]] |")).toEqual(["Note", "Note"]);
    expect(rewriteLinks("| [[Note\\|a]] | ![[Note#H\\|b]] |", [["Note.md", "New.md"]])).toBe("| [[New\\|a]] | ![[New#H\\|b]] |");
  });
});
