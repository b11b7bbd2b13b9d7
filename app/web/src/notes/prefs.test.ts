import { beforeEach, describe, expect, it, vi } from "vitest";

const stored = vi.hoisted(() => ({ value: null as unknown, failLoad: false, saves: [] as unknown[] }));
vi.mock("../client/commands", () => ({
  commands: {
    prefsLoad: vi.fn(() => (stored.failLoad ? Promise.reject(new Error("disk")) : Promise.resolve(stored.value))),
    prefsSave: vi.fn((_name: string, value: unknown) => {
      stored.saves.push(value);
      return Promise.resolve(null);
    }),
  },
}));

import { commands } from "../client/commands";
import {
  DAILY_NAME_ERROR,
  dailyFormatProblem,
  loadNotePrefs,
  NOTE_PREFS_DEFAULTS,
  notePrefs,
  resetNotePrefsForTests,
  saveNotePrefs,
  subscribeNotePrefs,
} from "./prefs";

beforeEach(() => {
  resetNotePrefsForTests();
  stored.value = null;
  stored.failLoad = false;
  stored.saves = [];
  vi.mocked(commands.prefsLoad).mockClear();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

describe("note preferences", () => {
  it("load once; known text values replace the defaults, others are ignored", async () => {
    stored.value = { dailyFolder: "Journal", dateFormat: 5, other: "x", timeFormat: "" };
    await Promise.all([loadNotePrefs(), loadNotePrefs()]);
    await loadNotePrefs();
    expect(commands.prefsLoad).toHaveBeenCalledTimes(1);
    expect(notePrefs()).toEqual({ ...NOTE_PREFS_DEFAULTS, dailyFolder: "Journal", timeFormat: "" });
  });

  it("a failed load keeps the defaults", async () => {
    stored.failLoad = true;
    expect(await loadNotePrefs()).toEqual(NOTE_PREFS_DEFAULTS);
  });

  it("save trims, strips the folders' slashes, empties to '' or the default, saves all and tells listeners", async () => {
    const heard: unknown[] = [];
    subscribeNotePrefs((p) => heard.push(p));
    const saved = await saveNotePrefs({
      dailyFolder: " /Journal/ ",
      dailyTemplate: "///",
      templatesFolder: "/",
      dateFormat: "  ",
      timeFormat: " h:mm A ",
    });
    const expected = {
      ...NOTE_PREFS_DEFAULTS,
      dailyFolder: "Journal",
      dailyTemplate: "",
      templatesFolder: "Templates",
      dateFormat: "YYYY-MM-DD",
      timeFormat: "h:mm A",
    };
    expect(saved).toEqual(expected);
    expect(stored.saves).toEqual([expected]);
    expect(heard.at(-1)).toEqual(expected);
    expect(await loadNotePrefs()).toEqual(expected);
    expect((await saveNotePrefs({ dailyFolder: "" })).dailyFolder).toBe("");
  });

  it("saves made at once each keep the other's change", async () => {
    await Promise.all([saveNotePrefs({ dailyFolder: "Journal" }), saveNotePrefs({ templatesFolder: "Blueprints" })]);
    expect(stored.saves.at(-1)).toMatchObject({ dailyFolder: "Journal", templatesFolder: "Blueprints" });
    expect(notePrefs()).toMatchObject({ dailyFolder: "Journal", templatesFolder: "Blueprints" });
  });

  it("refuses a daily format whose names the core would change and keeps what is stored", async () => {
    const now = new Date(2026, 2, 5);
    await saveNotePrefs({ dailyFormat: "YYYY/MM/DD" }, now);
    await expect(saveNotePrefs({ dailyFormat: "YYYY-MM-DD | ddd" }, now)).rejects.toThrow(DAILY_NAME_ERROR);
    expect(notePrefs().dailyFormat).toBe("YYYY/MM/DD");
    expect(stored.saves).toHaveLength(1);
  });

  it.each([
    ["YYYY-MM-DD", null],
    ["YYYY/MM/DD", null],
    ["dddd, MMMM D, YYYY", null],
    ["YYYY-MM-DD | ddd", DAILY_NAME_ERROR],
    ["HH:mm", DAILY_NAME_ERROR],
    ["[.]YYYY", DAILY_NAME_ERROR],
    ["YYYY.", DAILY_NAME_ERROR],
    ["YYYY[ ]", DAILY_NAME_ERROR],
    ["YYYY[  ]MM", DAILY_NAME_ERROR],
    ["YYYY//MM", DAILY_NAME_ERROR],
    ["/YYYY", DAILY_NAME_ERROR],
    ["YYYY[\t]MM", DAILY_NAME_ERROR],
    ["YYYY/[..]/DD", DAILY_NAME_ERROR],
  ])("daily format %j: %s", (format, problem) => {
    expect(dailyFormatProblem(format, new Date(2026, 2, 5), "en-US")).toBe(problem);
  });
});
