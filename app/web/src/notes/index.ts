// The note features: link completion and the block menu in the editor, templates, daily notes
// and their commands.
import { registerEditorExtension } from "../ui/editorRegistries";
import { registerNoteCommands } from "./commands";
import { noteCompletion } from "./completion";

registerEditorExtension("completion", noteCompletion);
registerNoteCommands();

export { NotesHost } from "./NotesHost";
export { saveNotePrefs, loadNotePrefs, notePrefs, subscribeNotePrefs, NOTE_PREFS_DEFAULTS } from "./prefs";
export type { NotePrefs } from "./prefs";
