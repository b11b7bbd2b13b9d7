// Templates: notes in the templates folder whose placeholders {{title}}, {{date}} and {{time}}
// (each optionally with ":" and a date format) are filled when they are used.
import type { TreeEntry } from "../client/types";
import { readFrontMatter, type FrontMatter } from "../editor";
import { formatDate } from "./dateFormat";
import type { NotePrefs } from "./prefs";

const PLACEHOLDER = /\{\{\s*(title|date|time)\s*(?::([^}]*))?\}\}/giu;

/** Fills the placeholders: the title, and the date formatted with the given or preferred format. */
export function fillTemplate(
  text: string,
  values: { title: string; date: Date },
  prefs: Pick<NotePrefs, "dateFormat" | "timeFormat">,
  locale?: string,
): string {
  return text.replace(PLACEHOLDER, (_all, name: string, format: string | undefined) => {
    const kind = name.toLowerCase();
    if (kind === "title") return values.title;
    const given = format?.trim() ?? "";
    const fallback = kind === "date" ? prefs.dateFormat : prefs.timeFormat;
    return formatDate(values.date, given !== "" ? given : fallback, locale);
  });
}

export interface TemplateEntry {
  path: string;
  /** The file name without ".md". */
  title: string;
  /** The folder it is in. */
  folder: string;
}

/** The notes anywhere under the templates folder, in tree order. */
export function templatesIn(tree: readonly TreeEntry[], folder: string): TemplateEntry[] {
  const prefix = folder === "" ? "" : `${folder}/`;
  const out: TemplateEntry[] = [];
  const walk = (entries: readonly TreeEntry[]) => {
    for (const entry of entries) {
      if (entry.is_dir) walk(entry.children);
      else if (/\.md$/i.test(entry.path) && entry.path.startsWith(prefix)) {
        const slash = entry.path.lastIndexOf("/");
        out.push({
          path: entry.path,
          title: entry.name.replace(/\.md$/i, ""),
          folder: slash < 0 ? "" : entry.path.slice(0, slash),
        });
      }
    }
  };
  walk(tree);
  return out;
}

const SKIPPED_KEYS = new Set(["id", "created", "updated"]);

/** A filled template split into its front matter and its body (one leading line break removed). */
export function splitTemplate(filled: string): { fm: FrontMatter | null; body: string } {
  const fm = readFrontMatter(filled);
  let body = fm === null ? filled : filled.slice(fm.end);
  if (body.startsWith("\r\n")) body = body.slice(2);
  else if (body.startsWith("\n")) body = body.slice(1);
  return { fm, body };
}

export interface TemplateInsert {
  /** The changes to the note, in document order. */
  changes: { from: number; to: number; insert: string }[];
  /** Where the cursor goes: after the inserted body. */
  cursor: number;
}

/**
 * Inserting a filled template into a note at a position: the template's front-matter entries
 * that the note lacks (never `id`, `created`, `updated`) go just before the note's closing line,
 * or into a new block at the start; the body goes at the position.
 */
export function templateInsert(note: string, at: number, filled: string): TemplateInsert {
  const { fm, body } = splitTemplate(filled);
  const noteFm = readFrontMatter(note);
  const have = new Set(noteFm?.fields.map((f) => f.key) ?? []);
  const entries = (fm?.fields ?? [])
    .filter((f) => !SKIPPED_KEYS.has(f.key) && !have.has(f.key))
    .map((f) => {
      const lines = filled.slice(f.from, f.to);
      return /\n$/.test(lines) ? lines : `${lines}\n`;
    })
    .join("");
  const changes: TemplateInsert["changes"] = [];
  let shift = 0;
  if (entries !== "") {
    if (noteFm !== null) {
      changes.push({ from: noteFm.closeFrom, to: noteFm.closeFrom, insert: entries });
      if (noteFm.closeFrom <= at) shift = entries.length;
    } else {
      const gap = note === "" || /^\r?\n/.test(note) ? "" : "\n";
      const block = `---\n${entries}---\n${gap}`;
      changes.push({ from: 0, to: 0, insert: block });
      shift = block.length;
    }
  }
  changes.push({ from: at, to: at, insert: body });
  changes.sort((a, b) => a.from - b.from);
  return { changes, cursor: at + shift + body.length };
}

/** Whether a body has a level-1 heading outside fenced code. */
export function hasTitleHeading(body: string): boolean {
  let fence: string | null = null;
  for (const line of body.split(/\r?\n/)) {
    const f = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (f !== null) {
      const mark = f[1] ?? "";
      if (fence === null) fence = mark;
      else if (mark[0] === fence[0] && mark.length >= fence.length) fence = null;
      continue;
    }
    if (fence === null && /^ {0,3}#(?:[ \t]|$)/.test(line)) return true;
  }
  return false;
}

/** The text of a new note from a filled template: "# Untitled" added after the front matter when the body has no title. */
export function newNoteText(filled: string, title = "Untitled"): string {
  const fm = readFrontMatter(filled);
  const end = fm === null ? 0 : fm.end;
  if (hasTitleHeading(filled.slice(end))) return filled;
  return `${filled.slice(0, end)}# ${title}\n\n${filled.slice(end)}`;
}
