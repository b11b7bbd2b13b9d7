import { describe, expect, test } from "vitest";
import {
  addEmpty,
  applyChange,
  bodyStart,
  readFrontMatter,
  removeKey,
  setList,
  setScalar,
  type FrontMatter,
} from "./frontMatter";

const values = (text: string) =>
  Object.fromEntries((readFrontMatter(text)?.fields ?? []).map((f) => [f.key, f.value]));
const fm = (text: string): FrontMatter | null => readFrontMatter(text);

describe("reading", () => {
  test.each([
    [
      "a flow list with a quoted comma",
      'tags: [x, "a, b"]',
      { tags: { type: "list", items: ["x", "a, b"], style: "flow" } },
    ],
    [
      "a block list",
      "tags:\n  - a\n  - 'b c'\n  -\n",
      { tags: { type: "list", items: ["a", "b c"], style: "block" } },
    ],
    ["a multi-line text", "note:\n  first\n  second", { note: { type: "raw", text: "  first\n  second" } }],
    ["a rest with continuation lines", "note: one\n  two", { note: { type: "raw", text: "one\n  two" } }],
    [
      "a mapping, a literal block",
      "m: {a: 1}\nl: |",
      { m: { type: "raw", text: "{a: 1}" }, l: { type: "raw", text: "|" } },
    ],
    [
      "comments",
      "a: x # note\nb: a#b\nc: '#x'",
      {
        a: { type: "scalar", text: "x" },
        b: { type: "scalar", text: "a#b" },
        c: { type: "scalar", text: "#x" },
      },
    ],
    [
      "null and tilde",
      'a: null\nb: ~\nc: "null"',
      {
        a: { type: "scalar", text: "" },
        b: { type: "scalar", text: "" },
        c: { type: "scalar", text: "null" },
      },
    ],
    [
      "escapes and quotes",
      "a: \"x\\ty\"\nb: 'it''s'",
      { a: { type: "scalar", text: "x\ty" }, b: { type: "scalar", text: "it's" } },
    ],
    ["stray lines skipped", "# comment\n\nnot a key\nk: v", { k: { type: "scalar", text: "v" } }],
    [
      "keys with spaces and dots, as other programs write them",
      "Module Name: Az.Accounts\nms.date: 2024-05-01\nurl.x: http://a/b\nOn Call:\n  - ada\n? complex\n- stray",
      {
        "Module Name": { type: "scalar", text: "Az.Accounts" },
        "ms.date": { type: "scalar", text: "2024-05-01" },
        "url.x": { type: "scalar", text: "http://a/b" },
        "On Call": { type: "list", items: ["ada"], style: "block" },
      },
    ],
  ])("%s", (_name, inner, expected) => {
    expect(values(`---\n${inner}\n---\nbody`)).toEqual(expected);
  });

  test("offsets, the closing line and CR LF", () => {
    const text = "---\r\nid: a\r\ntags: [x]\r\n...\r\n\r\n# T";
    const read = fm(text);
    expect(read).toMatchObject({ contentFrom: 5, newline: "\r\n" });
    expect(read?.fields.map((f) => text.slice(f.from, f.to))).toEqual(["id: a\r\n", "tags: [x]\r\n"]);
    expect(text.slice(read?.closeFrom, read?.end)).toBe("...\r\n");
    expect(text.slice(bodyStart(text, read))).toBe("# T");
  });

  test.each([
    ["no closing line", "---\na: 1\nbody"],
    ["not at the very start", " ---\na: 1\n---\n"],
    ["a closing line past 65,536 characters", `---\nlong: ${"x".repeat(70_000)}\n---\nbody`],
  ])("%s means no front matter", (_name, text) => {
    expect(fm(text)).toBeNull();
  });

  test("the body starts after one blank line that is not the last", () => {
    expect(bodyStart("---\na: 1\n---\n\n# T", fm("---\na: 1\n---\n\n# T"))).toBe(14);
    expect(bodyStart("---\na: 1\n---\n# T", fm("---\na: 1\n---\n# T"))).toBe(13);
    expect(bodyStart("plain", null)).toBe(0);
  });
});

describe("writing", () => {
  const write = (
    text: string,
    change: (t: string, f: FrontMatter | null) => ReturnType<typeof setScalar> | null,
  ) => applyChange(text, change(text, fm(text)));

  test.each([
    [
      "a flow list keeps its quoted comma",
      '---\ntags: [x, "a, b"]\n---\n',
      (t: string, f: FrontMatter | null) => setList(t, f, "tags", ["x", "a, b", "c"]),
      '---\ntags: [x, "a, b", c]\n---\n',
    ],
    [
      "a block list stays a block",
      "---\ntags:\n  - a\nid: 1\n---\n",
      (t: string, f: FrontMatter | null) => setList(t, f, "tags", ["a", "b"]),
      "---\ntags:\n  - a\n  - b\nid: 1\n---\n",
    ],
    [
      "an empty list removes the key",
      "---\nid: 1\ntags: [a]\n---\n",
      (t: string, f: FrontMatter | null) => setList(t, f, "tags", []),
      "---\nid: 1\n---\n",
    ],
    [
      "a new key goes before the closing line",
      "---\nid: 1\n---\nbody",
      (t: string, f: FrontMatter | null) => setScalar(t, f, "mood", "calm"),
      "---\nid: 1\nmood: calm\n---\nbody",
    ],
    [
      "a property on a note without front matter",
      "# Plan\n",
      (t: string, f: FrontMatter | null) => addEmpty(t, f, "due"),
      "---\ndue:\n---\n\n# Plan\n",
    ],
    [
      "no extra blank line before a break",
      "\nbody",
      (t: string, f: FrontMatter | null) => addEmpty(t, f, "due"),
      "---\ndue:\n---\n\nbody",
    ],
    [
      "CR LF inside a CR LF block",
      "---\r\nid: 1\r\n---\r\n",
      (t: string, f: FrontMatter | null) => setScalar(t, f, "id", "2"),
      "---\r\nid: 2\r\n---\r\n",
    ],
    [
      "LF inside an LF block with CR LF lines",
      "---\nid: 1\r\nx: y\r\n---\n",
      (t: string, f: FrontMatter | null) => setScalar(t, f, "id", "2"),
      "---\nid: 2\nx: y\r\n---\n",
    ],
    [
      "remove deletes only the entry's lines",
      "---\na: 1\nb:\n  - x\nc: 3\n---\n",
      (_t: string, f: FrontMatter | null) => removeKey(f, "b"),
      "---\na: 1\nc: 3\n---\n",
    ],
  ])("%s", (_name, text, change, expected) => {
    expect(write(text, change)).toBe(expected);
  });

  test.each([
    ["#x", '"#x"'],
    ["a#b", "a#b"],
    ["a #b", '"a #b"'],
    ["key: value", '"key: value"'],
    ["ends:", '"ends:"'],
    ["- item", '"- item"'],
    ["", '""'],
    ["null", '"null"'],
    ["~", '"~"'],
    ["plain text", "plain text"],
  ])("the scalar %j is written %s and reads back", (value, written) => {
    const text = write("---\n---\n", (t, f) => setScalar(t, f, "k", value));
    expect(text).toBe(`---\nk: ${written}\n---\n`);
    expect(values(text).k).toEqual({ type: "scalar", text: value });
  });
});
