import { describe, expect, test } from "vitest";
import { headingAt } from "./appActions";

describe("the heading at the cursor", () => {
  const doc = "intro\n# Plan\ntext\n```\n## Not a heading\n```\nmore\n## Budget ##\nend";
  test.each([
    ["intro", null],
    ["# Pl", "Plan"],
    ["more", "Plan"],
    ["end", "Budget"],
  ])("at %j: %j", (at, heading) => {
    expect(headingAt(doc, doc.indexOf(at) + at.length)).toBe(heading);
  });
});
