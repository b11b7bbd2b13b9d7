// The application's commands in their registry order. Importing this module registers them all
// (before any view registers its own, so the order holds); commands without an action only
// document their keys until the view that runs them supplies one with `supplyActions`.
import { findCommand, isMac, registerCommands, type Command } from "./commandRegistry";

type Entry = Omit<Command, "run" | "when">;

const mod = (key: string, more: Partial<Command["keys"]> = {}) => ({ key, mod: true, ...more });

export const COMMAND_TABLE: readonly Entry[] = [
  { id: "app.palette", category: "App", title: "Show all commands", keys: mod("p"), hidden: true },
  { id: "app.switcher", category: "Navigate", title: "Open a note", keys: mod("o") },
  { id: "view.search", category: "Navigate", title: "Search all notes", keys: mod("f", { shift: true }), inTerminal: true },
  { id: "view.graph", category: "Navigate", title: "Go to the graph", keys: { key: "escape" } },
  { id: "view.due", category: "Navigate", title: "Facts due for a recheck" },
  { id: "view.explorer", category: "View", title: "Show the explorer" },
  { id: "view.ai", category: "View", title: "Show the AI chat" },
  { id: "view.outline", category: "View", title: "Show the outline" },
  { id: "graph.local", category: "View", title: "Open the local graph" },
  { id: "daily.today", category: "Daily notes", title: "Open today's daily note", keys: mod("t", { shift: true }) },
  { id: "daily.previous", category: "Daily notes", title: "Previous daily note" },
  { id: "daily.next", category: "Daily notes", title: "Next daily note" },
  { id: "template.insert", category: "Note", title: "Insert template" },
  { id: "template.new", category: "Note", title: "New note from template" },
  { id: "view.trash", category: "Navigate", title: "Open the trash" },
  { id: "bookmark.note", category: "Bookmarks", title: "Bookmark this note" },
  { id: "bookmark.heading", category: "Bookmarks", title: "Bookmark the heading at the cursor" },
  { id: "note.new", category: "Note", title: "New note", keys: mod("n") },
  { id: "editor.find", category: "Note", title: "Find in note", keys: mod("f") },
  { id: "editor.replace", category: "Note", title: "Replace in note", keys: mod("h") },
  { id: "editor.sourceMode", category: "Note", title: "Toggle source mode", keys: mod("e") },
  { id: "editor.insertLink", category: "Note", title: "Insert a link to a note" },
  { id: "editor.insertTable", category: "Note", title: "Insert a table" },
  { id: "editor.insertCallout", category: "Note", title: "Insert a callout" },
  { id: "editor.blockMenu", category: "Note", title: "Insert a block…", keysLabel: "/ at the start of a line" },
  { id: "editor.dictate", category: "Note", title: "Dictate into the note" },
  { id: "chat.new", category: "AI", title: "New AI chat", keys: mod("n", { shift: true }) },
  { id: "workspace.splitRight", category: "Workspace", title: "Split right", keys: mod("\\"), inTerminal: true },
  { id: "workspace.terminal", category: "Workspace", title: "New terminal", keys: { key: "`", ctrl: true }, inTerminal: true },
  { id: "app.settings", category: "App", title: "Settings", keys: mod(","), inTerminal: true },
  { id: "app.shortcuts", category: "App", title: "Keyboard shortcuts" },
  { id: "app.claudeCode", category: "App", title: "Connect Claude Code" },
  { id: "app.whatsNew", category: "App", title: "What's new" },
  { id: "explorer.openBeside", category: "Explorer", title: "Open a note beside the current one", keysLabel: "" },
  { id: "explorer.rename", category: "Explorer", title: "Rename in the sidebar", keysLabel: "F2" },
  { id: "explorer.trash", category: "Explorer", title: "Move to the trash, in the sidebar", keysLabel: "" },
  { id: "ask.open", category: "AI", title: "Ask your memory", keys: mod("k"), ownKeys: true },
  { id: "ask.dictate", category: "AI", title: "Dictate a question", keys: { key: " ", ctrl: true }, ownKeys: true },
];

/** The labels that differ by platform. */
export function platformLabels(mac: boolean): Record<string, string> {
  return {
    "explorer.openBeside": `${mac ? "⌘" : "Ctrl+"}click`,
    "explorer.trash": mac ? "⌘⌫" : "Delete",
  };
}

export type Action = Pick<Command, "run" | "when">;

function entry(id: string, mac: boolean): Command | undefined {
  const base = COMMAND_TABLE.find((c) => c.id === id);
  if (base === undefined) return undefined;
  const label = platformLabels(mac)[id];
  return label !== undefined ? { ...base, keysLabel: label } : { ...base };
}

/** Registers the table in its order, without actions. */
export function registerCommandTable(mac: boolean): void {
  registerCommands(COMMAND_TABLE.map((c) => entry(c.id, mac)).filter((c): c is Command => c !== undefined));
}

/**
 * Gives commands of the table their actions (and conditions) in place. The returned function
 * puts the bare entries back, keeping the order, for those commands that still hold these objects.
 */
export function supplyActions(actions: Record<string, Action>, mac: boolean): () => void {
  const supplied: Command[] = [];
  for (const [id, action] of Object.entries(actions)) {
    const base = findCommand(id) ?? entry(id, mac);
    if (base === undefined) continue;
    supplied.push({ ...base, ...action });
  }
  registerCommands(supplied);
  return () => {
    const back = supplied.filter((c) => findCommand(c.id) === c).map(({ run: _run, when: _when, ...bare }) => bare as Command);
    registerCommands(back);
  };
}

registerCommandTable(isMac);

// Test builds only: page tests walk the table against what the registry can run.
if (import.meta.env.MODE === "e2e") {
  (window as unknown as { __commandTable: unknown }).__commandTable = () =>
    COMMAND_TABLE.map((c) => ({ id: c.id, action: findCommand(c.id)?.run !== undefined }));
}
