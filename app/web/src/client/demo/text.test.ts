import { describe, expect, test } from "vitest";
import { bodyOf, safeName, summaryOf, tagsOf, withHeading } from "./text";
import { rewriteLinks } from "./cortex";

describe("safe file names", () => {
  test.each<[string, string]>([
    ['a/b\\c:d*e?f"g<h>i|j', "a b c d e f g h i j"],
    ["  many   spaces\there ", " many spaces here"],
    ["...hidden", "hidden"],
    ["ends with dots... ", "ends with dots"],
    ["x".repeat(120), "x".repeat(100)],
    ["?", ""],
  ])("%j becomes %j", (title, name) => {
    expect(safeName(title)).toBe(name);
  });
});

describe("reading notes", () => {
  test("tags from flow and block front matter and inline, outside code, each once", () => {
    const text = "---\ntags: [a, b]\nother:\n  - no\n---\n#a and #c-1/d, not `#code` or x#y, #9no\n";
    expect(tagsOf(text)).toEqual(["a", "b", "c-1/d"]);
    expect(tagsOf("---\ntags:\n  - one\n  - two\nnext: 1\n---\n")).toEqual(["one", "two"]);
  });

  test("a summary falls back to the path and the file name", () => {
    expect(summaryOf("decisions/0003-x.md", "no front matter")).toMatchObject({
      id: "decisions/0003-x.md",
      title: "0003-x",
      folder: "decisions",
      kind: null,
      review_due: null,
    });
  });

  test("the body starts after a leading front matter only", () => {
    expect(bodyOf("---\nid: 1\n---\nBody")).toBe("Body");
    expect(bodyOf("Intro\n---\nid: 1\n---\n")).toBe("Intro\n---\nid: 1\n---\n");
  });

  test("a heading is replaced, or put first when missing", () => {
    expect(withHeading("---\nid: 1\n---\n# Old\r\ntext", "New")).toBe("---\nid: 1\n---\n# New\r\ntext");
    expect(withHeading("text", "New")).toBe("# New\n\ntext");
  });
});

test("link rewriting follows each move and keeps names that did not change", () => {
  const moves: Array<[string, string]> = [
    ["A/Plan.md", "B/Plan.md"],
    ["Old.md", "New.md"],
  ];
  expect(rewriteLinks("[[Plan]] [[a/plan|x]] ![[old#h]] [[Other]] [[Old\n", moves)).toBe(
    "[[Plan]] [[B/Plan|x]] ![[New#h]] [[Other]] [[New\n",
  );
});
