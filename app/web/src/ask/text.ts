// The AI panel's text rules: chat ids and titles, step summaries, relative times, history
// groups, the model line of the header, download sizes and which resume commands are offered.
import type { AskSession, SettingsView } from "../client/types";

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** "YYYYMMDD-HHMMSS-xxxx" in local time, with four random base-36 characters. */
export function chatId(now: Date, random: () => number = Math.random): string {
  const date = `${pad(now.getFullYear(), 4)}${pad(now.getMonth() + 1)}${pad(now.getDate())}`;
  const time = `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  let tail = "";
  for (let i = 0; i < 4; i += 1) tail += Math.min(35, Math.floor(random() * 36)).toString(36);
  return `${date}-${time}-${tail}`;
}

const TITLE_LIMIT = 60;
const TRAILING = /[\s,.;:–-]+$/u;

/** The first line of the trimmed question, cut near 60 characters at a word with "…". */
export function chatTitle(question: string): string {
  const line = (question.trim().split(/\r?\n|\r/)[0] ?? "").trim();
  const chars = [...line];
  if (chars.length <= TITLE_LIMIT) return line;
  let cut = chars.slice(0, TITLE_LIMIT).join("");
  const space = cut.lastIndexOf(" ");
  if (space >= 0 && [...cut.slice(0, space)].length > 30) cut = cut.slice(0, space);
  return `${cut.replace(TRAILING, "")}…`;
}

const times = (n: number) => (n === 1 ? "once" : n === 2 ? "twice" : `${n} times`);

/** "Searched twice, read 3 notes, followed links once", or "{n} steps". */
export function stepsSummary(steps: readonly string[]): string {
  const count = (prefix: string) => steps.filter((s) => s.startsWith(prefix)).length;
  const searched = count("Searching");
  const read = count("Reading");
  const followed = count("Following");
  const parts: string[] = [];
  if (searched > 0) parts.push(`searched ${times(searched)}`);
  if (read > 0) parts.push(`read ${read} ${read === 1 ? "note" : "notes"}`);
  if (followed > 0) parts.push(`followed links ${times(followed)}`);
  if (parts.length === 0) return `${steps.length} ${steps.length === 1 ? "step" : "steps"}`;
  const text = parts.join(", ");
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** Whole local calendar days from `then` to `now`. */
export function calendarDays(then: Date, now: Date): number {
  const a = Date.UTC(then.getFullYear(), then.getMonth(), then.getDate());
  const b = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((b - a) / 86_400_000);
}

/** "just now", "5 min ago", "3 h ago", "yesterday", "4 days ago" or the short month and day. */
export function timeAgo(ms: number, now: number = Date.now(), locale?: string): string {
  const seconds = (now - ms) / 1000;
  if (seconds < 60) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  const days = calendarDays(new Date(ms), new Date(now));
  if (days <= 0) return `${Math.floor(seconds / 3600)} h ago`;
  if (days === 1) return "yesterday";
  if (days < 7) return `${days} days ago`;
  return new Date(ms).toLocaleDateString(locale, { month: "short", day: "numeric" });
}

export const HISTORY_GROUPS = ["Today", "Yesterday", "Previous 7 days", "Previous 30 days", "Earlier"] as const;
export type HistoryGroup = (typeof HISTORY_GROUPS)[number];

/** The history group of a chat by the local day of its last update. */
export function historyGroup(updated: number, now: number = Date.now()): HistoryGroup {
  const days = calendarDays(new Date(updated), new Date(now));
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days < 7) return "Previous 7 days";
  if (days < 30) return "Previous 30 days";
  return "Earlier";
}

/** Every word of the filter occurs in the title, ignoring case. */
export function titleMatches(title: string, filter: string): boolean {
  const lower = title.toLowerCase();
  return filter
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== "")
    .every((w) => lower.includes(w));
}

/** The model the header names, or "" when answers are off. */
export function modelInUse(settings: SettingsView | null): string {
  if (settings === null || !settings.answers_on) return "";
  switch (settings.answer_provider) {
    case "ollama":
      return settings.ollama_model;
    case "anthropic":
      return settings.anthropic_model.trim() !== "" ? settings.anthropic_model : settings.default_anthropic_model;
    case "claude_code": {
      const model = settings.claude_code_model.trim();
      return model === "" ? "Claude Code" : `Claude Code · ${model}`;
    }
    default:
      return "";
  }
}

/** "148 MB" from a million bytes up, else "{k} KB" (at least 1). */
export function sizeLabel(bytes: number): string {
  if (bytes >= 1_000_000) return `${Math.round(bytes / 1_000_000)} MB`;
  return `${Math.max(1, Math.round(bytes / 1000))} KB`;
}

// The resume command is typed into a shell, but it comes from a chat file that other programs
// may have changed; only the exact form the ask engine writes is offered.
const SESSION_ID = /^[A-Za-z0-9_-]+$/;
const QUOTED = String.raw`"[^"$\x60\\\r\n]+"`;
const PROGRAM = String.raw`(?:[A-Za-z0-9._/-]+|${QUOTED})`;
const MODEL = String.raw`[A-Za-z0-9._:-]+`;

/** Whether a session's resume command may be run in a terminal. */
export function resumeRunnable(session: AskSession | undefined): session is AskSession {
  if (session === undefined || typeof session.resume !== "string" || !SESSION_ID.test(session.id)) return false;
  const form = new RegExp(`^${PROGRAM} --resume ${session.id} --mcp-config ${QUOTED}(?: --model ${MODEL})?$`);
  return form.test(session.resume);
}
