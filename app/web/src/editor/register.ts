// The note editor: registers the note tab's view and the editor's page commands.
import { registerTabView } from "../ui/tabViews";
import { registerEditorCommands } from "./commands";
import { NoteTab } from "./NoteTab";
import "./editor.css";
import "./preview";

registerTabView("note", NoteTab);
registerEditorCommands();
