import { describe, expect, test } from "vitest";
import { EditorSelection, EditorState } from "@codemirror/state";
import { SearchQuery } from "@codemirror/search";
import { findCount } from "./findCount";

const state = (doc: string, selection?: [number, number]) =>
  EditorState.create({ doc, ...(selection ? { selection: EditorSelection.single(...selection) } : {}) });

describe("find count", () => {
  const seven = "a b a b a b a b a b a b a b";
  test.each([
    ["no query", state("x"), { search: "" }, { text: "", failing: false }],
    ["an invalid expression", state("(x"), { search: "(", regexp: true }, { text: "Invalid", failing: true }],
    ["no match", state("abc"), { search: "z" }, { text: "No results", failing: true }],
    ["the 3rd of 7 selected", state(seven, [8, 9]), { search: "a" }, { text: "3 of 7", failing: false }],
    ["none selected", state(seven), { search: "b" }, { text: "7 found", failing: false }],
    ["over a thousand", state("x ".repeat(1200)), { search: "x" }, { text: "1000+ found", failing: false }],
    ["exactly a thousand", state("x".repeat(1000)), { search: "x" }, { text: "1000 found", failing: false }],
    [
      "whole words, any case",
      state("Cat cat category"),
      { search: "cat", wholeWord: true },
      { text: "2 found", failing: false },
    ],
  ])("%s", (_name, s, options, expected) => {
    expect(findCount(s, new SearchQuery(options))).toEqual(expected);
  });

  test.each([["a*"], ["^"], ["$"], ["\\b"]])("the empty-matching %s counts without hanging", (search) => {
    const count = findCount(state("aaa\nbbb\naa"), new SearchQuery({ search, regexp: true }));
    expect(count.failing === false || count.text === "No results").toBe(true);
  });
});
