// The page commands of the note features: inserting links and blocks, the block menu,
// templates and daily notes.
import { startCompletion } from "@codemirror/autocomplete";
import { activeEditor } from "../ui/editorRegistries";
import { registerCommands } from "../ui/commandRegistry";
import { currentNoteStore } from "../ui/currentNote";
import { insertBlock, insertLink, openToday, stepFromCurrent, templatePicker } from "./actions";
import { SNIPPETS } from "./completion";
import { dailyDate } from "./daily";
import { notePrefs } from "./prefs";

const editor = () => activeEditor.get();
const writable = () => editor()?.writable() === true;
const isDaily = () => {
  const path = currentNoteStore.get();
  return path !== null && dailyDate(path, notePrefs()) !== null;
};

export function registerNoteCommands(): () => void {
  return registerCommands([
    {
      id: "daily.today",
      title: "Open today's daily note",
      category: "Daily notes",
      keys: { key: "t", mod: true, shift: true },
      run: () => void openToday(),
    },
    {
      id: "daily.previous",
      title: "Previous daily note",
      category: "Daily notes",
      when: isDaily,
      run: () => stepFromCurrent(-1),
    },
    {
      id: "daily.next",
      title: "Next daily note",
      category: "Daily notes",
      when: isDaily,
      run: () => stepFromCurrent(1),
    },
    {
      id: "template.insert",
      title: "Insert template",
      category: "Note",
      when: writable,
      run: () => templatePicker.set("insert"),
    },
    {
      id: "template.new",
      title: "New note from template",
      category: "Note",
      run: () => templatePicker.set("new"),
    },
    {
      id: "editor.insertLink",
      title: "Insert a link to a note",
      category: "Note",
      when: writable,
      run: () => {
        const view = editor()?.view;
        if (view !== undefined) insertLink(view);
      },
    },
    {
      id: "editor.insertTable",
      title: "Insert a table",
      category: "Note",
      when: writable,
      run: () => {
        const view = editor()?.view;
        if (view !== undefined) insertBlock(view, SNIPPETS.table);
      },
    },
    {
      id: "editor.insertCallout",
      title: "Insert a callout",
      category: "Note",
      when: writable,
      run: () => {
        const view = editor()?.view;
        if (view !== undefined) insertBlock(view, SNIPPETS.callout);
      },
    },
    {
      id: "editor.blockMenu",
      title: "Insert a block…",
      category: "Note",
      keysLabel: "/ at the start of a line",
      when: () => writable() && editor()?.sourceMode() === false,
      run: () => {
        const view = editor()?.view;
        if (view === undefined) return;
        insertBlock(view, SNIPPETS.slash);
        startCompletion(view);
      },
    },
  ]);
}
