import { describe, expect, test } from "vitest";
import { followMarkdown, followWiki, linkAt } from "./links";

const notes = [
  { path: "b.md", title: "Bee" },
  { path: "x/a.md", title: "A" },
  { path: "people/Ann Lee.md", title: "Ann", aliases: ["Annie"] },
];

describe("following links", () => {
  test.each([
    ["../b.md#Plan", "x/a.md", { kind: "note", path: "b.md", heading: "Plan" }],
    ["/people/Ann%20Lee.md?x=1", "x/a.md", { kind: "note", path: "people/Ann Lee.md", heading: null }],
    ["./img/p.png", "x/a.md", { kind: "attachment", path: "x/img/p.png" }],
    ["#Goals", "x/a.md", { kind: "jump", heading: "Goals" }],
    ["HTTPS://example.org", "a.md", { kind: "url", url: "HTTPS://example.org" }],
    ["javascript:alert(1)", "a.md", { kind: "none" }],
    ["file:///etc/passwd", "a.md", { kind: "none" }],
    ["../../b.md", "x/a.md", { kind: "none" }],
  ])("markdown %s from %s", (href, from, expected) => {
    expect(followMarkdown(href, from)).toEqual(expected);
  });

  test.each([
    ["#Goals", { kind: "jump", heading: "Goals" }],
    ["bee#Plan|label", { kind: "note", path: "b.md", heading: "Plan" }],
    ["Ann Lee", { kind: "note", path: "people/Ann Lee.md", heading: null }],
    ["people/ann lee.md", { kind: "note", path: "people/Ann Lee.md", heading: null }],
    ["annie", { kind: "note", path: "people/Ann Lee.md", heading: null }],
    ["photo.png", { kind: "attachment", path: "assets/photo.png" }],
    ["Nobody", { kind: "none" }],
  ])("wiki [[%s]]", (inner, expected) => {
    expect(followWiki(inner, [], notes)).toEqual(expected);
  });

  test("the link under an offset", () => {
    const line = "see [x](../b.md#Plan) and [[Bee]] or https://e.org/a";
    expect(linkAt(line, 6)).toEqual({ href: "../b.md#Plan" });
    expect(linkAt(line, 29)).toEqual({ wiki: "Bee" });
    expect(linkAt(line, 45)).toEqual({ href: "https://e.org/a" });
    expect(linkAt(line, 0)).toBeNull();
  });
});
