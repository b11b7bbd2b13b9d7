// Daily notes: one note a day in the daily folder, named by the daily format and created from
// the daily template; stepping goes to the nearest existing daily note before or after.
import type { TreeEntry } from "../client/types";
import { formatDate, parseDate } from "./dateFormat";
import { dailyFormatProblem, type NotePrefs } from "./prefs";
import { fillTemplate } from "./templates";

type DailyPrefs = Pick<NotePrefs, "dailyFolder" | "dailyFormat">;

const prefixOf = (folder: string) => (folder === "" ? "" : `${folder}/`);

/** The path of a date's daily note. */
export function dailyPath(date: Date, prefs: DailyPrefs, locale?: string): string {
  return `${prefixOf(prefs.dailyFolder)}${formatDate(date, prefs.dailyFormat, locale)}.md`;
}

/** The date of a daily note's path, or null when the path is no daily note. */
export function dailyDate(path: string, prefs: DailyPrefs, locale?: string): Date | null {
  const prefix = prefixOf(prefs.dailyFolder);
  if (!path.startsWith(prefix) || !path.endsWith(".md") || path.length < prefix.length + 3) return null;
  return parseDate(path.slice(prefix.length, -3), prefs.dailyFormat, locale);
}

/** Where a day's note is created: its folder and its title (the name after the format's last "/"). */
export function dailyPlace(date: Date, prefs: DailyPrefs, locale?: string): { dir: string; title: string } {
  const name = formatDate(date, prefs.dailyFormat, locale);
  const slash = name.lastIndexOf("/");
  const sub = slash < 0 ? "" : name.slice(0, slash);
  const dir = [prefs.dailyFolder, sub].filter((p) => p !== "").join("/");
  return { dir, title: name.slice(slash + 1) };
}

/** The user's files of the tree, in tree order. */
export function userFiles(tree: readonly TreeEntry[]): string[] {
  const out: string[] = [];
  const walk = (entries: readonly TreeEntry[]) => {
    for (const entry of entries) {
      if (entry.is_dir) walk(entry.children);
      else if (entry.folder === "user") out.push(entry.path);
    }
  };
  walk(tree);
  return out;
}

/** The daily note before (-1) or after (+1) the current one among the paths; null when none. */
export function stepDaily(
  current: string,
  direction: -1 | 1,
  paths: readonly string[],
  prefs: DailyPrefs,
  locale?: string,
): string | null {
  const here = dailyDate(current, prefs, locale);
  if (here === null) return null;
  const dated = paths
    .map((path) => ({ path, time: dailyDate(path, prefs, locale)?.getTime() }))
    .filter((d): d is { path: string; time: number } => d.time !== undefined)
    .sort((a, b) => a.time - b.time);
  const at = here.getTime();
  if (direction < 0) return dated.filter((d) => d.time < at).at(-1)?.path ?? null;
  return dated.find((d) => d.time > at)?.path ?? null;
}

export interface DailyDeps {
  prefs: NotePrefs;
  readNote(path: string): Promise<{ content: string }>;
  createNote(dir: string, title: string, body: string | null): Promise<string>;
  openNote(path: string): void;
  /** The current time; the day's note gets it on the day's date. */
  now: Date;
  locale?: string;
}

/** The template's path as `read_note` takes it. */
export const templatePath = (path: string) => (/\.md$/i.test(path) ? path : `${path}.md`);

/**
 * Opens a day's note, creating it from the daily template when it can't be read. A daily
 * format whose names the core would change creates nothing; that and other failures go to the
 * console.
 */
export async function openDay(day: Date, deps: DailyDeps): Promise<string | null> {
  const { prefs, locale } = deps;
  const problem = dailyFormatProblem(prefs.dailyFormat, day, locale);
  if (problem !== null) {
    console.error(problem);
    return null;
  }
  const path = dailyPath(day, prefs, locale);
  try {
    await deps.readNote(path);
    deps.openNote(path);
    return path;
  } catch {
    // Not there yet: create it.
  }
  const { dir, title } = dailyPlace(day, prefs, locale);
  let body: string | null = null;
  if (prefs.dailyTemplate !== "") {
    try {
      const template = await deps.readNote(templatePath(prefs.dailyTemplate));
      const when = new Date(day);
      when.setHours(deps.now.getHours(), deps.now.getMinutes(), deps.now.getSeconds(), 0);
      body = fillTemplate(template.content, { title, date: when }, prefs, locale);
    } catch {
      // An unreadable template is no template: the core writes the title heading.
    }
  }
  try {
    const created = await deps.createNote(dir, title, body);
    deps.openNote(created);
    return created;
  } catch (error) {
    console.error("Couldn't create the daily note:", error);
    return null;
  }
}
