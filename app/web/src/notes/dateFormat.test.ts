import { afterAll, describe, expect, it } from "vitest";
import { formatDate, parseDate } from "./dateFormat";

const L = "en-US";
// The formatted day itself.
const SAME = new Date(0);
const march5 = (h = 0, m = 0, s = 0) => new Date(2026, 2, 5, h, m, s);

describe.each(["Pacific/Kiritimati", "Pacific/Pago_Pago"])("dates by format in %s", (zone) => {
  const before = process.env.TZ;
  process.env.TZ = zone;
  afterAll(() => {
    process.env.TZ = before;
  });

  // [format, date, text, the day it parses back to (none without a year or a month)]
  const cases: [string, Date, string, Date | null][] = [
    ["YYYY-MM-DD", march5(), "2026-03-05", SAME],
    ["dddd, MMMM D, YYYY", march5(), "Thursday, March 5, 2026", SAME],
    ["ddd", march5(), "Thu", null],
    ["dd D MMM YY", march5(), "Th 5 Mar 26", SAME],
    ["DDDD", march5(), "064", null],
    ["YYYY DDD", new Date(2026, 11, 31), "2026 365", SAME],
    ["YYYY-DDDD", march5(), "2026-064", SAME],
    ["Q/M/d/E", march5(), "1/3/4/4", null],
    ["GGGG-[W]WW", new Date(2027, 0, 1), "2026-W53", new Date(2026, 11, 28)],
    ["GGGG-[W]WW", new Date(2025, 11, 29), "2026-W01", SAME],
    ["gggg [week] w, E", new Date(2026, 0, 4), "2026 week 1, 7", SAME],
    ["YYYY-MM-DD HH:mm:ss", march5(9, 7, 3), "2026-03-05 09:07:03", SAME],
    ["h:m:s A [or] hh a", march5(0, 5, 9), "12:5:9 AM or 12 am", null],
    ["YYYY-MM-DD h A", march5(15), "2026-03-05 3 PM", SAME],
    // Brackets keep letters literal; a lone bracket is just a character.
    ["[Today is] dddd [YYYY] [", march5(), "Today is Thursday YYYY [", null],
  ];

  it.each(cases)("%s formats %s as %j", (format, date, text) => {
    process.env.TZ = zone;
    expect(formatDate(date, format, L)).toBe(text);
  });

  it.each(cases)("%s parses %s back to its day at local midnight", (format, date, text, day) => {
    process.env.TZ = zone;
    const expected = day === SAME ? new Date(date.getFullYear(), date.getMonth(), date.getDate()) : day;
    expect(parseDate(text, format, L)?.getTime() ?? null).toBe(expected?.getTime() ?? null);
  });

  it("writes English ordinals and reads them back", () => {
    process.env.TZ = zone;
    const days = [1, 2, 3, 4, 11, 12, 13, 21, 22, 23, 31];
    const texts = days.map((d) => formatDate(new Date(2026, 2, d), "Do", L));
    expect(texts).toEqual(["1st", "2nd", "3rd", "4th", "11th", "12th", "13th", "21st", "22nd", "23rd", "31st"]);
    expect(parseDate("March 22nd 2026", "MMMM Do YYYY", L)?.getDate()).toBe(22);
    expect(parseDate("March 22th 2026", "MMMM Do YYYY", L)).toBeNull();
  });

  it("reads instants as their local day and two-digit years as this century", () => {
    process.env.TZ = zone;
    const instant = march5(13, 30);
    const seconds = String(Math.floor(instant.getTime() / 1000));
    expect(parseDate(seconds, "X", L)?.getTime()).toBe(march5().getTime());
    expect(parseDate(String(instant.getTime()), "x", L)?.getTime()).toBe(march5().getTime());
    expect(parseDate("26-03-05", "YY-MM-DD", L)?.getFullYear()).toBe(2026);
  });

  it.each([
    ["2026-02-30", "YYYY-MM-DD"],
    ["2026-3-05", "YYYY-MM-DD"],
    ["2026-03-05 ", "YYYY-MM-DD"],
    ["notes", "YYYY-MM-DD"],
    ["03-05", "MM-DD"],
    ["2026-05", "YYYY-DD"],
    ["Friday, March 5, 2026", "dddd, MMMM D, YYYY"],
    ["2026-W54", "GGGG-[W]WW"],
  ])("%j in %j is no date", (text, format) => {
    process.env.TZ = zone;
    expect(parseDate(text, format, L)).toBeNull();
  });
});
