// The note features: link completion and the block menu in the editor, templates, daily notes
// and their commands.
import { registerEditorExtension, registerEditorHeader } from "../ui/editorRegistries";
import { registerNoteCommands } from "./commands";
import { noteCompletion } from "./completion";
import { DailyNav } from "./DailyNav";

registerEditorExtension("completion", noteCompletion);
registerNoteCommands();
registerEditorHeader(DailyNav);
