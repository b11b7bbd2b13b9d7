import { afterEach, describe, expect, test } from "vitest";
import type { SettingsView } from "../client/types";
import { barHeight, smoothLevel } from "./LevelMeter";
import { chatId, chatTitle, historyGroup, modelInUse, resumeRunnable, sizeLabel, stepsSummary, timeAgo, titleMatches } from "./text";

const zone = process.env.TZ;
afterEach(() => {
  process.env.TZ = zone;
});

describe("chat ids and titles", () => {
  test("the id is the local date and time, even in the +14 zone", () => {
    process.env.TZ = "Pacific/Kiritimati";
    // 10:05:09 UTC is 00:05:09 the next day at +14.
    const id = chatId(new Date(Date.UTC(2026, 11, 31, 10, 5, 9)), () => 0.999);
    expect(id).toBe("20270101-000509-zzzz");
    expect(chatId(new Date(), () => 0)).toMatch(/^\d{8}-\d{6}-0000$/);
  });

  test.each([
    ["short", "  Short question?\nsecond line", "Short question?"],
    ["exactly 60", "x".repeat(60), "x".repeat(60)],
    ["cut back to a space after 30", `${"abcdefghi ".repeat(7)}`, "abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi…"],
    ["trailing punctuation dropped", `${"a".repeat(40)}, - ${"b".repeat(30)}`, `${"a".repeat(40)}…`],
    ["no space after 30 keeps the cut", `${"a".repeat(20)} ${"b".repeat(50)}`, `${"a".repeat(20)} ${"b".repeat(39)}…`],
  ])("title: %s", (_, question, title) => {
    expect(chatTitle(question)).toBe(title);
  });

  test("a 70-character question gives at most 61 characters ending in …", () => {
    const question = "How do the embeddings and the keyword index share one SQLite database?";
    expect(question).toHaveLength(70);
    const title = chatTitle(question);
    expect(title.endsWith("…")).toBe(true);
    expect([...title].length).toBeLessThanOrEqual(61);
  });
});

describe("summaries and times", () => {
  test.each([
    [["Searching “a”", "Searching “b”", "Reading A", "Reading B", "Reading C", "Following links of A"], "Searched twice, read 3 notes, followed links once"],
    [["Reading A"], "Read 1 note"],
    [["Searching x", "Searching y", "Searching z", "Following a", "Following b"], "Searched 3 times, followed links twice"],
    [["Thinking", "Writing"], "2 steps"],
  ])("steps %j", (steps, text) => {
    expect(stepsSummary(steps)).toBe(text);
  });

  test("relative times and history groups go by local calendar days", () => {
    process.env.TZ = "UTC";
    const now = Date.UTC(2026, 5, 10, 15, 0, 0);
    const at = (d: number, h = 12) => Date.UTC(2026, 5, d, h, 0, 0);
    expect(timeAgo(now - 30_000, now)).toBe("just now");
    expect(timeAgo(now - 5 * 60_000, now)).toBe("5 min ago");
    expect(timeAgo(at(10, 1), now)).toBe("14 h ago");
    expect(timeAgo(at(9, 23), now)).toBe("yesterday");
    expect(timeAgo(at(5), now)).toBe("5 days ago");
    expect(timeAgo(at(1), now, "en-US")).toBe("Jun 1");
    expect([at(10, 0), at(9), at(4), at(1), Date.UTC(2026, 3, 1)].map((t) => historyGroup(t, now))).toEqual([
      "Today",
      "Yesterday",
      "Previous 7 days",
      "Previous 30 days",
      "Earlier",
    ]);
  });

  test("filters, sizes and the header's model", () => {
    expect(titleMatches("Budget for the Plan", "plan  BUDGET")).toBe(true);
    expect(titleMatches("Budget", "plan")).toBe(false);
    expect([147_964_211, 1_000_000, 999_999, 300, 0].map(sizeLabel)).toEqual(["148 MB", "1 MB", "1000 KB", "1 KB", "1 KB"]);
    const settings = (over: Partial<SettingsView>) =>
      ({ answers_on: true, answer_provider: "ollama", ollama_model: "llama3", anthropic_model: "", default_anthropic_model: "def", claude_code_model: "", ...over }) as SettingsView;
    expect(modelInUse(settings({ answers_on: false }))).toBe("");
    expect(modelInUse(settings({}))).toBe("llama3");
    expect(modelInUse(settings({ answer_provider: "anthropic" }))).toBe("def");
    expect(modelInUse(settings({ answer_provider: "claude_code", claude_code_model: "sonnet" }))).toBe("Claude Code · sonnet");
    expect(modelInUse(settings({ answer_provider: "claude_code" }))).toBe("Claude Code");
  });
});

test("the meter rises faster than it falls, frame-rate independent, and keeps a floor", () => {
  expect(smoothLevel(0, 1, 16.7)).toBeCloseTo(0.5);
  expect(smoothLevel(0, 1, 33.4)).toBeCloseTo(0.75);
  expect(smoothLevel(1, 0, 16.7)).toBeCloseTo(0.82);
  expect([barHeight(0), barHeight(1)]).toEqual([0.12, 1]);
});

describe("resume commands offered to run", () => {
  const cfg = '--mcp-config "/home/a/.config/quorvane/mcp.json"';
  test.each([
    ["bare program", `claude --resume abc-123_x ${cfg}`, true],
    ["quoted program path", `"/opt/claude code/bin/claude" --resume abc-123_x ${cfg}`, true],
    ["with a model", `claude --resume abc-123_x ${cfg} --model sonnet`, true],
    ["model with a version", `/usr/bin/claude --resume abc-123_x ${cfg} --model claude-3.5:latest`, true],
    ["a semicolon", `claude --resume abc-123_x ${cfg}; rm -rf ~`, false],
    ["a command substitution", `claude --resume abc-123_x --mcp-config "$(touch x)"`, false],
    ["a line break", `claude --resume abc-123_x ${cfg}\nrm x`, false],
    ["another session id", `claude --resume other ${cfg}`, false],
    ["a backquote in the program", `"/opt/\`id\`" --resume abc-123_x ${cfg}`, false],
    ["no mcp config", "claude --resume abc-123_x", false],
  ])("%s", (_, resume, offered) => {
    expect(resumeRunnable({ agent: "Claude Code", id: "abc-123_x", resume })).toBe(offered);
  });

  test("an id with other characters or no resume text is never offered", () => {
    expect(resumeRunnable({ agent: "Claude Code", id: "a.b", resume: `claude --resume a.b ${cfg}` })).toBe(false);
    expect(resumeRunnable({ agent: "Claude Code", id: "abc", resume: null as unknown as string })).toBe(false);
    expect(resumeRunnable(undefined)).toBe(false);
  });
});
