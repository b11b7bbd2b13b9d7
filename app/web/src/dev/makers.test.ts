import { describe, expect, test } from "vitest";
import { DAILY_NAME_ERROR, NOTE_PREFS_DEFAULTS, type NotePrefs } from "../notes/prefs";
import { makeDailyMonth, SAMPLE_ANSWER, sampleChats } from "./makers";

const L = "en-US";

function month(over: Partial<NotePrefs>, existing: string[]) {
  const made: { dir: string; title: string; body: string }[] = [];
  const run = makeDailyMonth({
    prefs: { ...NOTE_PREFS_DEFAULTS, ...over },
    exists: (path) => Promise.resolve(existing.includes(path)),
    createNote: (dir, title, body) => {
      made.push({ dir, title, body });
      return Promise.resolve(`${dir}/${title}.md`);
    },
    now: new Date(2026, 2, 5, 16, 20),
    random: () => 0.5,
    locale: L,
  });
  return { run, made };
}

describe("a month of daily notes", () => {
  test("makes the missing days of the last 30, oldest first, each linking to the day before", async () => {
    const { run, made } = month({}, ["Daily/2026-03-04.md"]);
    expect(await run).toBe(29);
    expect(made[0]).toMatchObject({ dir: "Daily", title: "2026-02-04" });
    expect(made.at(-1)).toMatchObject({ dir: "Daily", title: "2026-03-05" });
    expect(made.map((m) => m.title)).not.toContain("2026-03-04");
    const today = made.at(-1)!.body;
    expect(today).toMatch(/^---\nmood: (calm|busy|tired|focused|scattered|happy)\nfocus: [1-5]\nexercise: false\n---\n# 2026-03-05\n/);
    expect(today).toContain("Thursday, March 5, 2026");
    expect(today).toContain("[[2026-03-04]]");
    expect(today).toMatch(/## Tasks\n\n- \[x\] .+\n- \[ \] .+\n/);
    expect(today).toMatch(/## Notes\n[\s\S]*\$E = \\frac\{focus\}\{5\}\$/);
    expect(made.find((m) => m.title === "2026-03-02")?.body).toContain("exercise: true");
  });

  test("a format with folders makes them and links by path; an unusable format makes nothing", async () => {
    const nested = month({ dailyFolder: "", dailyFormat: "YYYY/MM/DD" }, []);
    expect(await nested.run).toBe(30);
    expect(nested.made.at(-1)).toMatchObject({ dir: "2026/03", title: "05" });
    expect(nested.made.at(-1)?.body).toContain("[[2026/03/04]]");

    const bad = month({ dailyFormat: "YYYY-MM-DD HH:mm" }, []);
    await expect(bad.run).rejects.toThrow(DAILY_NAME_ERROR);
    expect(bad.made).toEqual([]);
  });
});

test("sample chats: twelve distinct stored ids, each one done turn within the last 30 days", () => {
  const now = Date.UTC(2026, 5, 1, 12);
  let seed = 0;
  const chats = sampleChats(now, () => ((seed = (seed * 9301 + 49297) % 233280), seed / 233280));
  expect(chats).toHaveLength(12);
  expect(new Set(chats.map((c) => c.id)).size).toBe(12);
  for (const chat of chats) {
    expect(chat.id).toMatch(/^[A-Za-z0-9-]{1,64}$/);
    const turns = chat.turns as { at: number; state: string; text: string; question: string }[];
    expect(turns).toHaveLength(1);
    expect(turns[0]).toMatchObject({ state: "done", text: SAMPLE_ANSWER });
    expect(chat.title).not.toBe("");
    expect(turns[0]!.at).toBeLessThanOrEqual(now);
    expect(turns[0]!.at).toBeGreaterThan(now - 30 * 86_400_000);
    expect(chat.updated).toBe(turns[0]!.at);
  }
});
