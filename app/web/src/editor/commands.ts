// The editor's page commands: they act on the active editor (the current view of the most
// recent pane, or the focused editor).
import { registerCommands } from "../ui/commandRegistry";
import { activeEditor } from "../ui/editorRegistries";

const editor = () => activeEditor.get();
const writable = () => editor()?.writable() === true;

export function registerEditorCommands(): () => void {
  return registerCommands([
    {
      id: "editor.find",
      title: "Find in note",
      category: "Note",
      keys: { key: "f", mod: true },
      when: () => editor() !== null,
      run: () => editor()?.openFind(false),
    },
    {
      id: "editor.replace",
      title: "Replace in note",
      category: "Note",
      keys: { key: "h", mod: true },
      when: writable,
      run: () => editor()?.openFind(true),
    },
    {
      id: "editor.sourceMode",
      title: "Toggle source mode",
      category: "Note",
      keys: { key: "e", mod: true },
      when: () => editor() !== null,
      run: () => editor()?.toggleSourceMode(),
    },
    {
      id: "editor.dictate",
      title: "Dictate into the note",
      category: "Note",
      when: writable,
      run: () => editor()?.dictate(),
    },
  ]);
}
