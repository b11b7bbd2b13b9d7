import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";
import { dailyDate, dailyPath, dailyPlace, openDay, stepDaily, type DailyDeps } from "./daily";
import { DAILY_NAME_ERROR, NOTE_PREFS_DEFAULTS, type NotePrefs } from "./prefs";

const L = "en-US";
const prefs = (over: Partial<NotePrefs> = {}): NotePrefs => ({ ...NOTE_PREFS_DEFAULTS, ...over });

describe.each(["Pacific/Kiritimati", "Pacific/Pago_Pago"])("daily notes in %s", (zone) => {
  const before = process.env.TZ;
  process.env.TZ = zone;
  afterAll(() => {
    process.env.TZ = before;
  });

  it("names a day's note by the folder and format, and reads the day back", () => {
    process.env.TZ = zone;
    const day = new Date(2026, 2, 5);
    expect(dailyPath(day, prefs(), L)).toBe("Daily/2026-03-05.md");
    expect(dailyDate("Daily/2026-03-05.md", prefs(), L)?.getTime()).toBe(day.getTime());
    const nested = prefs({ dailyFormat: "YYYY/MM/DD" });
    expect(dailyPath(day, nested, L)).toBe("Daily/2026/03/05.md");
    expect(dailyPlace(day, nested, L)).toEqual({ dir: "Daily/2026/03", title: "05" });
    expect(dailyPlace(day, prefs({ dailyFolder: "" }), L)).toEqual({ dir: "", title: "2026-03-05" });
    expect(dailyPath(day, prefs({ dailyFolder: "" }), L)).toBe("2026-03-05.md");
    expect(dailyDate("Daily/2026/03/05.md", nested, L)?.getTime()).toBe(day.getTime());
  });

  it.each([
    ["Daily/notes.md", prefs()],
    ["Daily/2026-02-30.md", prefs()],
    ["Other/2026-03-05.md", prefs()],
    ["Daily/2026-03-05.txt", prefs()],
    ["Daily2026-03-05.md", prefs()],
    ["Daily/2026/3/05.md", prefs({ dailyFormat: "YYYY/MM/DD" })],
  ])("%s is no daily note", (path, p) => {
    process.env.TZ = zone;
    expect(dailyDate(path, p, L)).toBeNull();
  });

  it("steps to the nearest existing daily note across gaps, among daily notes only", () => {
    process.env.TZ = zone;
    const paths = ["Daily/2026-03-09.md", "Daily/notes.md", "Daily/2026-02-27.md", "Ideas.md", "Daily/2026-03-05.md", "Daily/2026-03-01.md"];
    expect(stepDaily("Daily/2026-03-05.md", -1, paths, prefs(), L)).toBe("Daily/2026-03-01.md");
    expect(stepDaily("Daily/2026-03-05.md", 1, paths, prefs(), L)).toBe("Daily/2026-03-09.md");
    expect(stepDaily("Daily/2026-02-27.md", -1, paths, prefs(), L)).toBeNull();
    expect(stepDaily("Daily/2026-03-09.md", 1, paths, prefs(), L)).toBeNull();
    // A day without a note of its own still finds its neighbours.
    expect(stepDaily("Daily/2026-03-07.md", -1, paths, prefs(), L)).toBe("Daily/2026-03-05.md");
    expect(stepDaily("Ideas.md", 1, paths, prefs(), L)).toBeNull();
  });
});

describe("opening a day", () => {
  // Made in each test: the zone blocks above change the local time while tests are collected.
  let day: Date;
  let now: Date;
  beforeEach(() => {
    day = new Date(2026, 2, 5);
    now = new Date(2026, 2, 6, 14, 30);
  });
  function deps(files: Record<string, string>, over: Partial<NotePrefs> = {}) {
    const created: [string, string, string | null][] = [];
    const opened: string[] = [];
    const d: DailyDeps = {
      prefs: prefs(over),
      now,
      locale: L,
      readNote: (path) => (path in files ? Promise.resolve({ content: files[path]! }) : Promise.reject(new Error("not found"))),
      createNote: (dir, title, body) => {
        created.push([dir, title, body]);
        return Promise.resolve(`${dir}/${title}.md`);
      },
      openNote: (path) => opened.push(path),
    };
    return { d, created, opened };
  }

  it("opens an existing note without creating one", async () => {
    const { d, created, opened } = deps({ "Daily/2026-03-05.md": "x" });
    expect(await openDay(day, d)).toBe("Daily/2026-03-05.md");
    expect(created).toEqual([]);
    expect(opened).toEqual(["Daily/2026-03-05.md"]);
  });

  it("creates a missing note from the template, filled with its title and the day at the current time", async () => {
    const { d, created, opened } = deps(
      { "Templates/Daily.md": "## {{date:dddd, MMMM D}} {{time}}\n{{title}}\n" },
      { dailyFormat: "YYYY/MM/DD" },
    );
    await openDay(day, d);
    expect(created).toEqual([["Daily/2026/03", "05", "## Thursday, March 5 14:30\n05\n"]]);
    expect(opened).toEqual(["Daily/2026/03/05.md"]);
  });

  it("creates it without a body when the template can't be read or there is none", async () => {
    for (const dailyTemplate of ["Templates/Missing", ""]) {
      const { d, created } = deps({}, { dailyTemplate });
      await openDay(day, d);
      expect(created).toEqual([["Daily", "2026-03-05", null]]);
    }
  });

  it("creates nothing with a daily format whose names the core would change", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { d, created, opened } = deps({ "Templates/Daily.md": "no heading" }, { dailyFormat: "YYYY-MM-DD | ddd" });
    expect(await openDay(day, d)).toBeNull();
    expect(created).toEqual([]);
    expect(opened).toEqual([]);
    expect(error).toHaveBeenCalledWith(DAILY_NAME_ERROR);
    error.mockRestore();
  });
});
