// The actions the app root gives the commands of the table: sidebar views, tabs, bookmarks, new
// notes and the workspace. Views that come with their own commands supply the rest.
import { activeEditor } from "../ui/editorRegistries";
import { addBookmark, toggleBookmark } from "../bookmarks";
import { currentNoteStore } from "../ui/currentNote";
import type { EntryOps, SetLayout } from "../ui/entryOps";
import { showSideView } from "../ui/sidebar";
import { newTerminalTab, open, place, recentGroup, split } from "../ui/layout";
import type { Action } from "../ui/commandTable";
import { togglePicker } from "./pickers";

const HEADING = /^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$/;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;

/** The heading the line at `pos` lies under, outside fenced code; null when none. */
export function headingAt(doc: string, pos: number): string | null {
  const lines = doc.slice(0, pos).split("\n");
  // The cursor's own line counts to its end.
  const rest = doc.slice(pos);
  const nl = rest.indexOf("\n");
  lines[lines.length - 1] += nl < 0 ? rest : rest.slice(0, nl);
  let fence: string | null = null;
  let heading: string | null = null;
  for (const line of lines) {
    const f = FENCE.exec(line);
    if (f !== null) {
      const mark = f[1] ?? "";
      if (fence === null) fence = mark;
      else if (mark[0] === fence[0] && mark.length >= fence.length) fence = null;
      continue;
    }
    if (fence !== null) continue;
    const h = HEADING.exec(line);
    if (h !== null && (h[2] ?? "").trim() !== "") heading = (h[2] ?? "").trim();
  }
  return heading;
}

const currentNote = (): string | null => {
  const path = currentNoteStore.get();
  return path !== null && path.toLowerCase().endsWith(".md") ? path : null;
};

function cursorHeading(): { path: string; heading: string } | null {
  const editor = activeEditor.get();
  if (editor === null) return null;
  const state = editor.view.state;
  const heading = headingAt(state.doc.toString(), state.selection.main.head);
  return heading === null ? null : { path: editor.path(), heading };
}

export function appActions(setLayout: SetLayout, ops: EntryOps): Record<string, Action> {
  const openTab = (kind: "graph" | "due" | "trash") => ({ run: () => setLayout((l) => open(l, { kind })) });
  return {
    "app.palette": { run: () => togglePicker("palette") },
    "app.switcher": { run: () => togglePicker("switcher") },
    "view.search": { run: () => showSideView("search", true) },
    "view.graph": openTab("graph"),
    "view.due": openTab("due"),
    "view.explorer": { run: () => showSideView("explorer", true) },
    "view.ai": { run: () => showSideView("ai", true) },
    "view.outline": { run: () => showSideView("outline", true) },
    "view.trash": openTab("trash"),
    "bookmark.note": {
      when: () => currentNote() !== null,
      run: () => {
        const path = currentNote();
        if (path !== null) toggleBookmark({ type: "file", path });
      },
    },
    "bookmark.heading": {
      when: () => cursorHeading() !== null,
      run: () => {
        const at = cursorHeading();
        if (at !== null) addBookmark({ type: "heading", path: at.path, subpath: `#${at.heading}` });
      },
    },
    "note.new": { run: () => void ops.newNote("") },
    "workspace.splitRight": { run: () => setLayout((l) => split(l, recentGroup(l).id, "right")) },
    "workspace.terminal": { run: () => setLayout((l) => place(l, newTerminalTab(), recentGroup(l).id, "bottom")) },
  };
}
