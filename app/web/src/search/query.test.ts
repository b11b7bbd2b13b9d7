import { describe, expect, test } from "vitest";
import {
  chips,
  clearTypesAndTags,
  cycleTag,
  filtersOf,
  matches,
  parse,
  removeChips,
  setTypes,
  tagState,
  wordsOf,
  type QueryEntry,
} from "./query";

const w = (text: string) => ({ kind: "word", text });

describe("parsing", () => {
  test.each([
    ["a OR b c", { kind: "or", items: [w("a"), { kind: "and", items: [w("b"), w("c")] }] }],
    ["a | b", { kind: "or", items: [w("a"), w("b")] }],
    ["x NOT", w("x")],
    ["-", null],
    ["  ", null],
    ["#", null],
    ["tag:,", null],
    ["foo:bar", w("foo:bar")],
    ['"big plan" later', { kind: "and", items: [w("big plan"), w("later")] }],
    ['"open (quote', w("open (quote")],
    ["is:adr", { kind: "field", key: "type", values: ["adr"] }],
    ["Tags:#A,,B", { kind: "field", key: "tag", values: ["a", "b"] }],
    ["NOT a b", { kind: "and", items: [{ kind: "not", item: w("a") }, w("b")] }],
    ["-#old", { kind: "not", item: { kind: "field", key: "tag", values: ["old"] } }],
    ["(a OR b) c)", { kind: "and", items: [{ kind: "or", items: [w("a"), w("b")] }, w("c")] }],
    ["(a b", { kind: "and", items: [w("a"), w("b")] }],
    ["in:Projects status:Valid", { kind: "and", items: [{ kind: "field", key: "path", values: ["projects"] }, { kind: "field", key: "status", values: ["valid"] }] }],
  ])("%j", (text, tree) => {
    expect(parse(text as string)).toEqual(tree);
  });
});

describe("matching", () => {
  const entry = (over: Partial<QueryEntry>): QueryEntry => ({
    name: "plan",
    path: "Projects/plan.md",
    type: "note",
    tags: [],
    status: null,
    ...over,
  });
  test.each([
    ["is:adr", entry({ type: "decision" }), true],
    ["is:adr", entry({ type: "fact" }), false],
    ["type:memories,facts", entry({ type: "fact" }), true],
    ["tag:a,b", entry({ tags: ["b"] }), true],
    ["tag:a,b", entry({ tags: ["c"] }), false],
    ["#project", entry({ tags: ["Project/atlas"] }), true],
    ["#proj", entry({ tags: ["project"] }), false],
    ["#a/b", entry({ tags: ["a"] }), false],
    ["status:valid", entry({ status: "Valid" }), true],
    ["status:valid", entry({ status: null }), false],
    ["path:projects", entry({}), true],
    ["la", entry({}), true],
    ["-la", entry({}), false],
    ["plan -old", entry({ name: "old plan" }), false],
    ["xyz OR plan", entry({}), true],
  ])("%s against %j: %s", (text, e, expected) => {
    const tree = parse(text);
    expect(tree).not.toBeNull();
    expect(matches(tree!, e)).toBe(expected);
  });
});

describe("words and filters", () => {
  test.each([
    ["plan -old", "plan", null],
    ["plan NOT old #x", "plan", { kind: "field", key: "tag", values: ["x"] }],
    ["a OR b #t", "a b", { kind: "field", key: "tag", values: ["t"] }],
    ["-(a #t)", "", { kind: "not", item: { kind: "field", key: "tag", values: ["t"] } }],
    ["(a OR #t) b", "a b", { kind: "field", key: "tag", values: ["t"] }],
  ])("%s: words %j, filters %j", (text, words, filters) => {
    const tree = parse(text);
    expect(wordsOf(tree)).toBe(words);
    expect(filtersOf(tree)).toEqual(filters);
  });
});

describe("chips and the popover's rewrites", () => {
  test("top-level field terms, negations, and nothing near a marker or in a group", () => {
    const text = "plan #a NOT tag:b -is:fact (#c) #d OR #e";
    expect(chips(text).map(({ key, values, negated, start, end }) => [key, values, negated, text.slice(start, end)])).toEqual([
      ["tag", ["a"], false, "#a"],
      ["tag", ["b"], true, "NOT tag:b"],
      ["type", ["fact"], true, "-is:fact"],
    ]);
  });

  test("removing a chip cuts its text and collapses white space", () => {
    const text = "  plan   #a  later  NOT #b ";
    expect(removeChips(text, chips(text))).toBe("plan later");
  });

  test("type boxes, clear and the three tag states", () => {
    expect(setTypes("plan is:fact -type:note", ["fact", "memory"])).toBe("plan -type:note type:fact,memory");
    expect(setTypes("plan type:fact", [])).toBe("plan");
    expect(clearTypesAndTags("plan #a type:fact status:valid")).toBe("plan status:valid");
    let text = "plan";
    text = cycleTag(text, "work");
    expect([text, tagState(text, "work")]).toEqual(["plan #work", "in"]);
    text = cycleTag(text, "work");
    expect([text, tagState(text, "work")]).toEqual(["plan -#work", "out"]);
    text = cycleTag(text, "work");
    expect([text, tagState(text, "work")]).toEqual(["plan", "absent"]);
  });
});
