// Completion in the note editor: wiki links (notes, headings, aliases and creating a missing
// note) after "[[", and the block menu after "/" at the start of a line, with its snippets.
import {
  autocompletion,
  pickedCompletion,
  snippet,
  startCompletion,
  type Completion,
  type CompletionContext,
  type CompletionResult,
} from "@codemirror/autocomplete";
import type { EditorView } from "@codemirror/view";
import { commands } from "../client/commands";
import { errorText } from "../client/errors";
import { resolveWikiTarget } from "../editor";
import { dictationStarterOf, servicesOf } from "../ui/editorRegistries";
import { fuzzyScore, fuzzyWords } from "../palette";
import { rankNotes, stemPath } from "../palette";
import { recentNotes } from "../ui/currentNote";
import { wikiParts } from "../lib/wiki";
import { notesHost } from "./host";
import { completionNotes, dropCompletionNotes, type CompletionNote } from "./noteList";

export const COMPLETE_EVENT = "input.complete";
const LINK_LIMIT = 50;

/** Snippets: "${}" is where the cursor lands; a named field is pre-filled and selected. */
export const SNIPPETS = {
  heading: "## ${}",
  list: "- ${}",
  task: "- [ ] ${}",
  quote: "> ${}",
  callout: "> [!${note}] ${Title}\n> ${}",
  // Numbered, so that the two header cells are fields of their own.
  table: "| ${1:Column} | ${2:Column} |\n| --- | --- |\n| ${3} |  |",
  code: "```${}\n\n```",
  divider: "---\n${}",
  link: "[[${}",
  slash: "/${}",
} as const;

// ---- what the text before the cursor asks for -----------------------------------------------

/** The typed part of a wiki link before the cursor: after "[[" not preceded by "!". */
export function wikiTyped(before: string): string | null {
  const m = /(?<!!)\[\[([^[\]\n]*)$/.exec(before);
  return m === null ? null : (m[1] ?? "");
}

/** The typed block-menu word ("/" and letters) when only white space stands before it. */
export function blockTyped(before: string): string | null {
  const m = /^\s*(\/[\p{L}\p{N}_-]*)$/u.exec(before);
  return m === null ? null : (m[1] ?? "");
}

export interface Heading {
  level: number;
  text: string;
}

/** The headings of a note, in order: outside the front matter and fenced code. */
export function headingsOf(text: string): Heading[] {
  const lines = text.split(/\r?\n/);
  let i = 0;
  if (lines[0] === "---") {
    const close = lines.findIndex((l, at) => at > 0 && (l === "---" || l === "..."));
    if (close > 0) i = close + 1;
  }
  const out: Heading[] = [];
  let fence: string | null = null;
  for (; i < lines.length; i++) {
    const line = lines[i] ?? "";
    const f = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (f !== null) {
      const mark = f[1] ?? "";
      if (fence === null) fence = mark;
      else if (mark[0] === fence[0] && mark.length >= fence.length) fence = null;
      continue;
    }
    if (fence !== null) continue;
    const h = /^ {0,3}(#{1,6})[ \t]+(.*)$/.exec(line);
    if (h === null) continue;
    const body = (h[2] ?? "").replace(/[ \t]+#+[ \t]*$/, "").replace(/^#+[ \t]*$/, "").trim();
    if (body !== "") out.push({ level: (h[1] ?? "").length, text: body });
  }
  return out;
}

/** The name a link uses for a note: its title, or its path when another note shares the title. */
export function linkName(note: CompletionNote, notes: readonly CompletionNote[]): string {
  const title = note.title.toLowerCase();
  const shared = notes.some((n) => n !== note && n.title.toLowerCase() === title);
  return shared ? stemPath(note.path) : note.title;
}

// ---- applying a choice ----------------------------------------------------------------------

/** Writes a link's end: the text and "]]", over the typed part and a "]]" right after it. */
function writeLink(text: string, after?: (view: EditorView) => void): Completion["apply"] {
  return (view, completion, from, to) => {
    const end = view.state.sliceDoc(to, to + 2) === "]]" ? to + 2 : to;
    const insert = `${text}]]`;
    view.dispatch({
      changes: { from, to: end, insert },
      selection: { anchor: from + insert.length },
      userEvent: COMPLETE_EVENT,
      annotations: pickedCompletion.of(completion),
      scrollIntoView: true,
    });
    after?.(view);
  };
}

/** Keeps the items whose text the query's words match, in their own order. */
function keepMatching<T>(items: readonly T[], text: (item: T) => string, query: string): T[] {
  const words = fuzzyWords(query);
  return words.length === 0 ? [...items] : items.filter((item) => fuzzyScore(words, text(item)) !== null);
}

function createNoteLater(view: EditorView, title: string) {
  commands.createNote("", title).then(
    (path) => {
      dropCompletionNotes();
      void notesHost().created(path, false);
    },
    (error: unknown) => servicesOf(view)?.showError(`Couldn't create the note: ${errorText(error)}`),
  );
}

// ---- the wiki-link source -------------------------------------------------------------------

/** The headings of the named note (this note's text when no name is given); null when unknown or unreadable. */
async function readHeadings(name: string, notes: readonly CompletionNote[], own: string): Promise<Heading[] | null> {
  if (name.trim() === "") return headingsOf(own);
  const note = resolveWikiTarget(name, [notes]);
  if (note === null) return null;
  try {
    return headingsOf((await commands.readNote(note.path)).content);
  } catch {
    return null;
  }
}

export async function wikiLinks(context: CompletionContext): Promise<CompletionResult | null> {
  const line = context.state.doc.lineAt(context.pos);
  const typed = wikiTyped(line.text.slice(0, context.pos - line.from));
  if (typed === null) return null;
  const start = context.pos - typed.length;
  let notes: CompletionNote[];
  try {
    notes = await completionNotes();
  } catch {
    notes = [];
  }
  if (context.aborted) return null;

  const bar = typed.indexOf("|");
  const hash = typed.indexOf("#");
  if (bar >= 0) {
    const name = wikiParts(typed).target;
    const note = resolveWikiTarget(name, [notes]) as CompletionNote | null;
    if (note === null || note.aliases.length === 0) return null;
    const aliases = keepMatching(note.aliases, (a) => a, typed.slice(bar + 1));
    return {
      from: start + bar + 1,
      filter: false,
      options: aliases.map((alias) => ({ label: alias, type: "alias", detail: "alias", apply: writeLink(alias) })),
    };
  }
  if (hash >= 0) {
    const headings = await readHeadings(typed.slice(0, hash), notes, context.state.doc.toString());
    if (headings === null || context.aborted) return null;
    const shown = keepMatching(headings, (h) => h.text, typed.slice(hash + 1));
    return {
      from: start + hash + 1,
      filter: false,
      options: shown.map((h) => ({ label: h.text, detail: "#".repeat(h.level), apply: writeLink(h.text) })),
    };
  }

  // In a table row a bare "|" would end the cell.
  const labelBar = /^\s*\|/.test(line.text) ? "\\|" : "|";
  const ranked = rankNotes(notes, recentNotes(), typed, { limit: LINK_LIMIT });
  const options: Completion[] = ranked.map((r) => {
    const name = linkName(r.note, notes);
    if (r.match === "alias" && r.alias !== undefined) {
      return { label: r.alias, detail: `→ ${r.note.title}`, apply: writeLink(`${name}${labelBar}${r.alias}`) };
    }
    return { label: r.note.title, detail: r.note.folder, apply: writeLink(name) };
  });
  const wanted = typed.trim();
  if (wanted !== "" && resolveWikiTarget(wanted, [notes]) === null) {
    options.push({
      label: `Create note “${wanted}”`,
      apply: writeLink(typed, (view) => createNoteLater(view, wanted)),
    });
  }
  return { from: start, filter: false, options };
}

// ---- the block menu -------------------------------------------------------------------------

interface Block {
  name: string;
  detail: string;
  apply: Completion["apply"];
}

/** Removes the typed "/" word. */
function removeTyped(view: EditorView, completion: Completion, from: number, to: number) {
  view.dispatch({ changes: { from, to }, annotations: pickedCompletion.of(completion), userEvent: COMPLETE_EVENT });
}

const snip = (template: string) => snippet(template);

export const BLOCKS: readonly Block[] = [
  { name: "Heading", detail: "##", apply: snip(SNIPPETS.heading) },
  { name: "List", detail: "-", apply: snip(SNIPPETS.list) },
  { name: "Task", detail: "- [ ]", apply: snip(SNIPPETS.task) },
  { name: "Quote", detail: ">", apply: snip(SNIPPETS.quote) },
  { name: "Callout", detail: "> [!note]", apply: snip(SNIPPETS.callout) },
  { name: "Table", detail: "| |", apply: snip(SNIPPETS.table) },
  { name: "Code", detail: "```", apply: snip(SNIPPETS.code) },
  { name: "Divider", detail: "---", apply: snip(SNIPPETS.divider) },
  {
    name: "Link",
    detail: "[[",
    apply: (view, completion, from, to) => {
      snippet(SNIPPETS.link)(view, completion, from, to);
      startCompletion(view);
    },
  },
  {
    name: "Image",
    detail: "file",
    apply: (view, completion, from, to) => {
      removeTyped(view, completion, from, to);
      servicesOf(view)?.openAttach();
    },
  },
  {
    name: "Dictation",
    detail: "speak",
    apply: (view, completion, from, to) => {
      removeTyped(view, completion, from, to);
      dictationStarterOf(view)?.();
    },
  },
];

export function blockMenu(context: CompletionContext): CompletionResult | null {
  const line = context.state.doc.lineAt(context.pos);
  const typed = blockTyped(line.text.slice(0, context.pos - line.from));
  if (typed === null) return null;
  const shown = keepMatching(BLOCKS, (b) => b.name, typed.slice(1));
  return {
    from: context.pos - typed.length,
    filter: false,
    options: shown.map((b) => ({
      label: `/${b.name.toLowerCase()}`,
      displayLabel: b.name,
      detail: b.detail,
      apply: b.apply,
    })),
  };
}

/** The completion of the note editor: both sources, without icons. */
export const noteCompletion = autocompletion({
  override: [wikiLinks, blockMenu],
  icons: false,
});
