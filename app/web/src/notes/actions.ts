// The note features' actions: opening daily notes, stepping between them, using templates and
// inserting blocks into the active editor.
import { snippet, startCompletion } from "@codemirror/autocomplete";
import { EditorSelection } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { commands } from "../client/commands";
import { TEMPLATE_EVENT } from "../editor";
import { activeEditor } from "../ui/editorRegistries";
import { currentNoteStore } from "../ui/currentNote";
import { createStore } from "../lib/storage";
import { openDay, stepDaily, templatePath, userFiles } from "./daily";
import { notesHost } from "./host";
import { loadNotePrefs, notePrefs } from "./prefs";
import { fillTemplate, newNoteText, templateInsert } from "./templates";

// ---- daily notes ----------------------------------------------------------------------------

/** Opens (creating when needed) today's daily note. */
export async function openToday(now: Date = new Date()): Promise<string | null> {
  const prefs = await loadNotePrefs();
  const host = notesHost();
  const day = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return openDay(day, {
    prefs,
    now,
    readNote: (path) => commands.readNote(path),
    createNote: (dir, title, body) => commands.createNote(dir, title, body),
    openNote: (path) => void host.created(path),
  });
}

/** The daily note before or after a daily note, among the tree's user files; null when none. */
export function neighbourDaily(path: string | null, direction: -1 | 1): string | null {
  if (path === null) return null;
  return stepDaily(path, direction, userFiles(notesHost().tree()), notePrefs());
}

/** Opens the daily note before or after the current one, when there is one. */
export function stepFromCurrent(direction: -1 | 1, from: string | null = currentNoteStore.get()): void {
  const target = neighbourDaily(from, direction);
  if (target !== null) notesHost().open(target);
}

// ---- templates ------------------------------------------------------------------------------

export type TemplatePickerMode = "insert" | "new";

/** The open template picker, if any. */
export const templatePicker = createStore<TemplatePickerMode | null>(null);

const fileStem = (path: string) => path.slice(path.lastIndexOf("/") + 1).replace(/\.md$/i, "");

async function readTemplate(path: string): Promise<string | null> {
  try {
    return (await commands.readNote(templatePath(path))).content;
  } catch {
    return null;
  }
}

/** Inserts a template into the active writable editor at its cursor. */
export async function insertTemplate(path: string, now: Date = new Date()): Promise<void> {
  const prefs = await loadNotePrefs();
  const text = await readTemplate(path);
  const editor = activeEditor.get();
  if (text === null || editor === null || !editor.writable()) return;
  const view = editor.view;
  const filled = fillTemplate(text, { title: fileStem(editor.path()), date: now }, prefs);
  const at = view.state.selection.main.head;
  const { changes, cursor } = templateInsert(view.state.doc.toString(), at, filled);
  view.dispatch({
    changes,
    selection: EditorSelection.cursor(cursor),
    userEvent: TEMPLATE_EVENT,
    scrollIntoView: true,
  });
  view.focus();
}

/** Creates "Untitled" at the cortex root from a template and opens it. */
export async function newNoteFromTemplate(path: string, now: Date = new Date()): Promise<void> {
  const prefs = await loadNotePrefs();
  const text = await readTemplate(path);
  if (text === null) return;
  const body = newNoteText(fillTemplate(text, { title: "Untitled", date: now }, prefs));
  try {
    const created = await commands.createNote("", "Untitled", body);
    await notesHost().created(created);
  } catch (error) {
    console.error("Couldn't create a note from the template:", error);
  }
}

// ---- blocks ---------------------------------------------------------------------------------

/**
 * Inserts a snippet as a block: over the cursor's line when it is blank (up to the selection's
 * end when that lies further), else after the line's end following two line breaks.
 */
export function insertBlock(view: EditorView, template: string): void {
  const { main } = view.state.selection;
  const line = view.state.doc.lineAt(main.head);
  if (line.text.trim() === "") {
    snippet(template)(view, null as never, line.from, Math.max(line.to, main.to));
  } else {
    snippet(`\n\n${template}`)(view, null as never, line.to, line.to);
  }
  view.focus();
}

/** Replaces the selection with "[[]]", puts the cursor inside and opens completion. */
export function insertLink(view: EditorView): void {
  const { main } = view.state.selection;
  view.dispatch({
    changes: { from: main.from, to: main.to, insert: "[[]]" },
    selection: EditorSelection.cursor(main.from + 2),
    userEvent: "input",
    scrollIntoView: true,
  });
  view.focus();
  startCompletion(view);
}
