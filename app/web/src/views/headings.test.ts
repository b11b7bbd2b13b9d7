import { describe, expect, test } from "vitest";
import { currentHeading, headingsOf } from "./headings";

const rows = (text: string, from = 0) => headingsOf(text, from).map((h) => `${h.level} ${h.text} @${h.pos}`);

describe("outline headings", () => {
  test("ATX and setext headings, also inside quotes, none from fenced code", () => {
    const text = [
      "# Plan ##", // 0
      "Budget", // 10
      "======", // 17
      "> ## Quoted", // 24
      "```", // 36
      "# not a heading", // 40
      "```", // 56
      "Costs", // 60
      "---", // 66
      "#", // 70
      "####### seven", // 72
      "#tag", // 86
      "> Quote line", // 91
      "> ---", // 104
      "~~~~", // 110
      "## hidden", // 115
      "~~~", // 125 (shorter: still inside)
      "## still hidden", // 129
      "~~~~", // 145
      "### C# #", // 150
    ].join("\n");
    expect(rows(text)).toEqual(["1 Plan @0", "1 Budget @10", "2 Quoted @24", "2 Costs @60", "2 Quote line @91", "3 C# @150"]);
  });

  test("from the body start on, with CR LF lines and a rule after a blank line", () => {
    const text = "---\r\ntitle: x\r\n---\r\n## One\r\n\r\n---\r\n";
    const body = text.indexOf("## One");
    expect(rows(text, body)).toEqual([`2 One @${body}`]);
    expect(rows("- item\n---\n")).toEqual([]);
  });

  test("the current heading is the last at or above the reference line", () => {
    expect(currentHeading([0, 100, 200], 150)).toBe(1);
    expect(currentHeading([0, 100, 200], 200)).toBe(2);
    expect(currentHeading([60], 48)).toBe(-1);
  });
});
