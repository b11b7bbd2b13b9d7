import { describe, expect, test } from "vitest";
import { dictatedText, levelOf } from "./dictation";

describe("dictation", () => {
  test.each([
    ["word", "hello", "", " hello"],
    [" ", "hello", "world", "hello world"],
    ["\n", "", "hi", "hi"],
    ["", "start", "", "start"],
    ["x", "", "", ""],
  ])("after %j, %j + %j inserts %j", (before, committed, partial, text) => {
    expect(dictatedText(before.slice(-1), committed, partial)).toBe(text);
  });

  test("levels map decibels from -55 to -10 onto 0 to 1", () => {
    expect(levelOf(0)).toBe(0);
    expect(levelOf(1)).toBe(1);
    expect(levelOf(10 ** (-32.5 / 20))).toBeCloseTo(0.5);
  });
});
