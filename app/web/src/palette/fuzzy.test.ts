import { describe, expect, it } from "vitest";
import { fuzzyScore, fuzzyWords } from "./fuzzy";

const score = (query: string, text: string) => fuzzyScore(fuzzyWords(query), text);

describe("fuzzy score", () => {
  // [query, text, score, matched indices]
  const cases: [string, string, number, number[]][] = [
    // +8 at the text start, +5 for each following character, +20 for an exact match.
    ["abc", "abc", 9 + 6 + 6 - 0.06 + 20, [0, 1, 2]],
    ["ABC", "abcd", 9 + 6 + 6 - 0.08, [0, 1, 2]],
    // +6 at a word start: after white space, after punctuation, at an upper-case letter after a lower-case one.
    ["b", "a b", 7 - 0.3 - 0.06, [2]],
    ["t", "#t", 7 - 0.15 - 0.04, [1]],
    ["b", "aB", 7 - 0.15 - 0.04, [1]],
    ["b", "AB", 1 - 0.15 - 0.04, [1]],
    ["b", "ab", 1 - 0.15 - 0.04, [1]],
    // -0.2 per skipped character, at most 10 of them.
    ["ac", "abbc", 9 + 1 - 0.4 - 0.08, [0, 3]],
    ["az", `a${"b".repeat(15)}z`, 9 + 1 - 2 - 0.34, [0, 16]],
    // -0.15 per leading character, at most 20 of them.
    ["z", `${"b".repeat(25)}z`, 1 - 3 - 0.52, [25]],
    // A later character prefers an occurrence at a word start over the first one.
    ["ad", "abd d", 9 + 1 - 0.6 + 6 - 0.1, [0, 4]],
    // ...but only where the rest of the word still fits after it: the "e" of "yea" from "Young"
    // can't leap to "Eye" (no "a" after it), so that start matches and the later "Year" is reached.
    ["yea", "Young Made Year Eye", 7 + 6 + 6 - 1.65 - 0.38, [11, 12, 13]],
    // The best of the start positions wins.
    ["b", "ab b", 7 - 0.45 - 0.08, [3]],
    // Only 8 starts are tried: the ninth "x", at a word start, is never reached.
    ["x", `${"ax".repeat(8)} x`, 1 - 0.15 - 0.36, [1]],
    // Several words: scores add up, indices are sorted; the exact bonus needs the words in order.
    ["b a", "a b", 9 + 6.7 - 0.06, [0, 2]],
    ["a  b", "A B", 9 + 6.7 - 0.06 + 20, [0, 2]],
    // Words matching the same characters keep each index once.
    ["ab a", "ab", 9 + 6 + 9 - 0.04, [0, 1]],
  ];
  it.each(cases)("%j against %j", (query, text, expected, indices) => {
    const m = score(query, text);
    expect(m).not.toBeNull();
    expect(m!.score).toBeCloseTo(expected, 9);
    expect(m!.indices).toEqual(indices);
  });

  it("needs every word and every character, in order", () => {
    expect(score("abc", "ab")).toBeNull();
    expect(score("ba", "ab")).toBeNull();
    expect(score("plan zzz", "Plan")).toBeNull();
  });

  it("keeps indices in the text when lower-casing changes a character's length", () => {
    const m = score("x", "İx");
    expect(m?.indices).toEqual([1]);
  });
});
