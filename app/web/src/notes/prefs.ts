// The cortex's note preferences (the preference file `notes`): the daily-note folder, name
// format and template, the templates folder and the placeholders' date and time formats.
// Loaded once per page; Settings › Notes saves them with `saveNotePrefs`.
import { commands } from "../client/commands";
import { formatDate } from "./dateFormat";
import { fileName } from "./names";

export interface NotePrefs {
  /** Folder of daily notes; "" is the cortex root. */
  dailyFolder: string;
  /** Date format of a daily note's name; "/" makes sub-folders. */
  dailyFormat: string;
  /** Template of new daily notes; "" is none. */
  dailyTemplate: string;
  templatesFolder: string;
  dateFormat: string;
  timeFormat: string;
}

export const NOTE_PREFS_DEFAULTS: Readonly<NotePrefs> = Object.freeze({
  dailyFolder: "Daily",
  dailyFormat: "YYYY-MM-DD",
  dailyTemplate: "Templates/Daily.md",
  templatesFolder: "Templates",
  dateFormat: "YYYY-MM-DD",
  timeFormat: "HH:mm",
});

const KEYS = Object.keys(NOTE_PREFS_DEFAULTS) as (keyof NotePrefs)[];

export const DAILY_NAME_ERROR =
  "A daily note name can't contain \\ : * ? \" < > |, start with a dot or end with a dot or space.";

/**
 * Whether a daily format makes names the core would store under another name, checked on a
 * date formatted with it, part by part between "/"; the error text when it does.
 */
export function dailyFormatProblem(format: string, date: Date = new Date(), locale?: string): string | null {
  const parts = formatDate(date, format, locale).split("/");
  return parts.every((part) => part !== "" && fileName(part) === part) ? null : DAILY_NAME_ERROR;
}

/** The stored value read tolerantly: known keys with text values replace the defaults. */
export function prefsFrom(stored: unknown): NotePrefs {
  const prefs: NotePrefs = { ...NOTE_PREFS_DEFAULTS };
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return prefs;
  const record = stored as Record<string, unknown>;
  for (const key of KEYS) {
    const value = record[key];
    if (typeof value === "string") prefs[key] = value;
  }
  return prefs;
}

const SLASHED: readonly (keyof NotePrefs)[] = ["dailyFolder", "dailyTemplate", "templatesFolder"];
const MAY_BE_EMPTY: readonly (keyof NotePrefs)[] = ["dailyFolder", "dailyTemplate"];

/** A changed value as it is kept: trimmed, folders without outer "/", empty as "" or the default. */
export function cleanPref(key: keyof NotePrefs, value: string): string {
  let clean = value.trim();
  if (SLASHED.includes(key)) clean = clean.replace(/^\/+|\/+$/g, "");
  if (clean === "") return MAY_BE_EMPTY.includes(key) ? "" : NOTE_PREFS_DEFAULTS[key];
  return clean;
}

let current: NotePrefs = { ...NOTE_PREFS_DEFAULTS };
let loading: Promise<void> | null = null;
const listeners = new Set<(prefs: NotePrefs) => void>();

/** The preferences as known now: the defaults until the first load ends. */
export const notePrefs = (): NotePrefs => current;

/**
 * Loads the preferences the first time they are needed; a failed load keeps the defaults.
 * Resolves with the preferences as they are then, saves included.
 */
export function loadNotePrefs(): Promise<NotePrefs> {
  loading ??= commands.prefsLoad<unknown>("notes").then(
    (stored) => {
      current = prefsFrom(stored);
      for (const listener of [...listeners]) listener(current);
    },
    (error: unknown) => {
      console.error("Couldn't load the note settings:", error);
    },
  );
  return loading.then(() => current);
}

/**
 * Saves changed preferences: the cleaned values over the current set, saved whole, then every
 * listener is told. Throws (and keeps what is stored) when the daily format would make names
 * the core changes, or when the save fails.
 */
export function saveNotePrefs(changes: Partial<NotePrefs>, now: Date = new Date()): Promise<NotePrefs> {
  // One save at a time, each over the set the one before left, so no change is lost.
  const run = saving.then(() => saveNow(changes, now));
  saving = run.catch(() => undefined);
  return run;
}

let saving: Promise<unknown> = Promise.resolve();

async function saveNow(changes: Partial<NotePrefs>, now: Date): Promise<NotePrefs> {
  await loadNotePrefs();
  const next: NotePrefs = { ...current };
  for (const key of KEYS) {
    const value = changes[key];
    if (typeof value === "string") next[key] = cleanPref(key, value);
  }
  if (changes.dailyFormat !== undefined) {
    const problem = dailyFormatProblem(next.dailyFormat, now);
    if (problem !== null) throw new Error(problem);
  }
  await commands.prefsSave("notes", next);
  current = next;
  for (const listener of [...listeners]) listener(current);
  return current;
}

export function subscribeNotePrefs(listener: (prefs: NotePrefs) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Forgets the loaded preferences (tests). */
export function resetNotePrefsForTests(): void {
  current = { ...NOTE_PREFS_DEFAULTS };
  loading = null;
  saving = Promise.resolve();
  listeners.clear();
}
