// Makers of the developer panel that fill the cortex with test material: a month of daily notes
// and sample chats, plus aging the open chat so the next question starts a new one.
import { chatStore } from "../ask";
import { chatId, chatTitle } from "../ask";
import { commands } from "../client/commands";
import type { ChatDocument } from "../client/types";
import { dailyPath, dailyPlace } from "../notes";
import { formatDate } from "../notes";
import { dailyFormatProblem, loadNotePrefs, type NotePrefs } from "../notes";

const DAY_MS = 86_400_000;
const MOODS = ["calm", "busy", "tired", "focused", "scattered", "happy"] as const;

const TASKS: readonly [string, string][] = [
  ["Review the inbox", "Write up the retro"],
  ["Water the plants", "Book the train"],
  ["Answer Mara's mail", "Sketch the onboarding flow"],
  ["Run the backups", "Read the indexing notes"],
  ["Pay the invoice", "Plan next week"],
];

export interface DailyMonthDeps {
  prefs: NotePrefs;
  /** Whether a note can be read at the path. */
  exists(path: string): Promise<boolean>;
  createNote(dir: string, title: string, body: string): Promise<string>;
  now: Date;
  random(): number;
  locale?: string;
}

const pick = <T>(list: readonly T[], random: () => number): T =>
  list[Math.min(list.length - 1, Math.floor(random() * list.length))] as T;

/** The link text of a day's note: its name, or its path when the format makes folders. */
function dailyLink(day: Date, prefs: NotePrefs, locale?: string): string {
  const name = formatDate(day, prefs.dailyFormat, locale);
  return name.includes("/") ? dailyPath(day, prefs, locale).slice(0, -3) : name;
}

/** The text of one made-up daily note. */
export function dailyBody(day: Date, prefs: NotePrefs, random: () => number, locale?: string): string {
  const { title } = dailyPlace(day, prefs, locale);
  const previous = new Date(day.getFullYear(), day.getMonth(), day.getDate() - 1);
  const [done, open] = pick(TASKS, random);
  const lunch = (8 + random() * 10).toFixed(2);
  const coffee = (2 + random() * 4).toFixed(2);
  const total = (Number(lunch) + Number(coffee)).toFixed(2);
  return [
    "---",
    `mood: ${pick(MOODS, random)}`,
    `focus: ${1 + Math.min(4, Math.floor(random() * 5))}`,
    `exercise: ${day.getDate() % 2 === 0}`,
    "---",
    `# ${title}`,
    "",
    formatDate(day, "dddd, MMMM D, YYYY", locale),
    "",
    `Yesterday: [[${dailyLink(previous, prefs, locale)}]]`,
    "",
    "## Tasks",
    "",
    `- [x] ${done}`,
    `- [ ] ${open}`,
    "",
    "## Notes",
    "",
    `Lunch $${lunch} and coffee $${coffee} came to $${total}.`,
    "",
    `Energy held at $E = \\frac{focus}{5}$ most of the day.`,
    "",
  ].join("\n");
}

/**
 * Makes a daily note for each of the last 30 days (today included, oldest first) that has
 * none; returns how many it made. A daily format the core would store under other names makes
 * nothing.
 */
export async function makeDailyMonth(deps: DailyMonthDeps): Promise<number> {
  const { prefs, now, locale } = deps;
  const days: Date[] = [];
  for (let back = 29; back >= 0; back -= 1) {
    days.push(new Date(now.getFullYear(), now.getMonth(), now.getDate() - back));
  }
  for (const day of days) {
    const problem = dailyFormatProblem(prefs.dailyFormat, day, locale);
    if (problem !== null) throw new Error(problem);
  }
  let made = 0;
  for (const day of days) {
    if (await deps.exists(dailyPath(day, prefs, locale))) continue;
    const { dir, title } = dailyPlace(day, prefs, locale);
    await deps.createNote(dir, title, dailyBody(day, prefs, deps.random, locale));
    made += 1;
  }
  return made;
}

/** The month of daily notes in the open cortex with its note settings. */
export async function makeDailyMonthHere(now: Date = new Date()): Promise<number> {
  return makeDailyMonth({
    prefs: await loadNotePrefs(),
    exists: (path) => commands.readNote(path).then(
      () => true,
      () => false,
    ),
    createNote: (dir, title, body) => commands.createNote(dir, title, body),
    now,
    random: Math.random,
  });
}

export const SAMPLE_QUESTIONS: readonly string[] = [
  "What did we decide about the storage format?",
  "Summarise my notes on the onboarding redesign",
  "Which meetings mentioned the release date?",
  "What do I know about vector search?",
  "List the open questions from last week's retro",
  "Who owns the billing migration?",
  "What are the risks in the Atlas project plan?",
  "How did the performance numbers change after the index rewrite, and what caused the jump in memory use on large folders?",
  "Find everything about the customer interviews",
  "What is the status of the Orion research?",
  "Which books did I mark as worth rereading?",
  "What did the agents learn about our deploy process?",
];

export const SAMPLE_ANSWER = "A sample answer, made up by the developer panel.";

/** Twelve stored chats, one per sample question, each dated within the last 30 days. */
export function sampleChats(now: number, random: () => number): ChatDocument[] {
  const base = chatId(new Date(now), random);
  return SAMPLE_QUESTIONS.map((question, i) => {
    const at = now - Math.floor(random() * 30 * DAY_MS);
    return {
      id: `${base}-${i}`,
      title: chatTitle(question),
      created: at,
      updated: at,
      turns: [{ question, text: SAMPLE_ANSWER, steps: [], sources: [], at, state: "done" }],
    };
  });
}

/** Stores the sample chats and refreshes the chat list. */
export async function addSampleChats(now: number = Date.now()): Promise<void> {
  for (const chat of sampleChats(now, Math.random)) await commands.chatSave(chat);
  await chatStore.refresh();
}

/** Moves the open chat's turns two hours back, so the next question starts a new chat. */
export const ageChat = (): Promise<void> => chatStore.age(2 * 3_600_000);
