import { afterAll, describe, expect, test } from "vitest";
import { relativeTime, shortDate } from "../lib/dates";
import { readFrontMatter } from "./frontMatter";
import {
  convert,
  labelOf,
  normaliseTag,
  propertyName,
  reviewEveryText,
  sourceText,
  suggestTags,
  tagsOf,
  typeOf,
} from "./properties";

const scalar = (text: string) => ({ type: "scalar" as const, text });

describe("panel texts", () => {
  test.each([
    ["agent:claude-code", "Claude Code"],
    ["human", "you"],
    ["agent:my_helper bot", "My Helper Bot"],
  ])("source %s reads %s", (source, text) => expect(sourceText(source)).toBe(text));

  test.each([
    ["2w", "2 weeks"],
    ["1 d", "1 day"],
    ["3M", "3 months"],
    ["soon", "soon"],
  ])("review every %s reads %s", (value, text) => expect(reviewEveryText(value)).toBe(text));

  test.each([
    ["#My Tag!", "My-Tag"],
    ["  /proj/x/ ", "proj/x"],
    ["!!", ""],
  ])("the typed tag %j becomes %j", (typed, tag) => expect(normaliseTag(typed)).toBe(tag));

  test("labels, names and tags", () => {
    expect(labelOf("valid_to")).toBe("Valid until");
    expect(labelOf("due-date_soon")).toBe("Due date soon");
    const fm = readFrontMatter("---\ntags: '#a, b c'\nmood: x\n---\n");
    expect(tagsOf(fm)).toEqual(["a", "b", "c"]);
    expect(propertyName("my  prop", fm)).toEqual({ key: "my_prop" });
    expect(propertyName("mood", fm)).toEqual({ hint: "This note has it already" });
    expect(propertyName("status", fm)).toEqual({ hint: "This note has it already" });
    expect(propertyName("9lives", fm)).toEqual({ hint: "Letters, digits, - and _" });
  });

  test("suggestions: prefixes first, at most six, not the note's own", () => {
    const all = ["travel", "atlas", "plan", "app", "map", "apple", "api", "apex", "ap"].map((tag, i) => ({
      tag,
      count: 9 - i,
    }));
    expect(suggestTags(all, ["ap"], "#AP").map((s) => s.tag)).toEqual(["app", "apple", "api", "apex", "map"]);
  });

  test.each([
    [scalar("TRUE"), "checkbox"],
    [scalar("-1.5e3"), "number"],
    [scalar(".5"), "number"],
    [scalar("2026-03-05"), "date"],
    [scalar("2026-03-05 10:30:00.5+02:00"), "datetime"],
    [scalar("hello"), "text"],
    [{ type: "raw" as const, text: "{}" }, null],
  ])("the type of %j is %s", (value, type) => expect(typeOf(value)).toBe(type));

  test("conversions", () => {
    const now = new Date(2026, 2, 5, 9, 7);
    expect(convert(scalar("a, b,,c"), "list")).toEqual({ items: ["a", "b", "c"] });
    expect(convert({ type: "list", items: ["a", "b"], style: "flow" }, "text")).toEqual({ text: "a, b" });
    expect(convert(scalar("Yes"), "checkbox")).toEqual({ text: "true" });
    expect(convert(scalar("abc"), "number")).toEqual({ text: "0" });
    expect(convert(scalar("2026-01-02T10:00"), "date")).toEqual({ text: "2026-01-02" });
    expect(convert(scalar("x"), "date", now)).toEqual({ text: "2026-03-05" });
    expect(convert(scalar("2026-01-02"), "datetime")).toEqual({ text: "2026-01-02T00:00" });
    expect(convert(scalar("x"), "datetime", now)).toEqual({ text: "2026-03-05T09:07" });
  });
});

describe.each(["Pacific/Kiritimati", "Pacific/Pago_Pago"])("dates in %s", (zone) => {
  const before = process.env.TZ;
  process.env.TZ = zone;
  afterAll(() => {
    process.env.TZ = before;
  });

  test("a day reads as that local day, the year only when it is not this year", () => {
    process.env.TZ = zone;
    expect(new Date(2026, 0, 1).getTimezoneOffset()).toBe(zone === "Pacific/Kiritimati" ? -840 : 660);
    const now = new Date(2026, 5, 1, 12);
    expect(shortDate("2026-03-05", now, "en-US")).toBe("Mar 5");
    expect(shortDate("2025-12-31", now, "en-US")).toBe("Dec 31, 2025");
    expect(shortDate("someday", now, "en-US")).toBe("someday");
  });

  test("relative times", () => {
    process.env.TZ = zone;
    const now = new Date("2026-06-01T12:00:00Z");
    expect(relativeTime("2026-06-01T11:59:40Z", now)).toBe("just now");
    expect(relativeTime("2026-06-01T11:15:00Z", now)).toBe("45m ago");
    expect(relativeTime("2026-06-01T02:30:00Z", now)).toBe("10h ago");
    expect(relativeTime("2026-05-29T12:00:00Z", now)).toBe("3d ago");
    expect(relativeTime("2026-06-01", now, "en-US")).toBe("Jun 1");
  });
});
