// @vitest-environment jsdom
import { beforeAll, describe, expect, test } from "vitest";
import { installFakeBridge, type FakeBridgeControl } from "../../e2e/fixtures/fakeBridge";
import type { Commands } from "./commands";

let commands: Commands;
let fake: FakeBridgeControl;

beforeAll(async () => {
  // The bridge must exist before the client loads: desktop mode is decided once, at load.
  installFakeBridge({ replies: { read_asset: { bytes: [137, 80, 78, 71] } } });
  fake = window.__fakeBridge as FakeBridgeControl;
  ({ commands } = await import("./commands"));
});

async function sent(run: () => Promise<unknown>): Promise<[string, unknown]> {
  const before = fake.calls.length;
  await run();
  expect(fake.calls.length).toBe(before + 1);
  const call = fake.calls[before];
  return [call?.cmd ?? "", call?.args];
}

const general = {
  shell: "",
  agent_command: "claude",
  ollama_url: "",
  ollama_model: "",
  answer_provider: "ollama" as const,
  anthropic_model: "",
  anthropic_workspace_id: "",
  claude_code_command: "",
  claude_code_model: "",
};
const chat = { id: "c1", title: "Hello", turns: [] };
const session = { agent: "claude-code", id: "s1", resume: "claude --resume s1" };

const table: Array<[string, () => Promise<unknown>, string, unknown]> = [
  ["cortexInfo", () => commands.cortexInfo(), "cortex_info", {}],
  ["tree", () => commands.tree(), "tree", {}],
  ["readNote", () => commands.readNote("a.md"), "read_note", { path: "a.md" }],
  ["saveNote", () => commands.saveNote("a.md", "text"), "save_note", { path: "a.md", content: "text" }],
  [
    "createNote",
    () => commands.createNote("dir", "T"),
    "create_note",
    { dir: "dir", title: "T", body: null },
  ],
  [
    "createNote body",
    () => commands.createNote("", "T", "b"),
    "create_note",
    { dir: "", title: "T", body: "b" },
  ],
  ["renameToTitle", () => commands.renameToTitle("a.md"), "rename_to_title", { path: "a.md" }],
  ["deleteNote", () => commands.deleteNote("a.md"), "delete_note", { path: "a.md" }],
  ["createFolder", () => commands.createFolder("x"), "create_folder", { path: "x" }],
  ["renameNote", () => commands.renameNote("a.md", "B"), "rename_note", { path: "a.md", title: "B" }],
  ["renameFolder", () => commands.renameFolder("x", "y"), "rename_folder", { path: "x", name: "y" }],
  ["movePath", () => commands.movePath("a.md", ""), "move_path", { path: "a.md", to: "" }],
  ["undoMove", () => commands.undoMove(3), "undo_move", { id: 3 }],
  ["trashList", () => commands.trashList(), "trash_list", {}],
  ["trashRestore", () => commands.trashRestore(".trash/a.md"), "trash_restore", { path: ".trash/a.md" }],
  ["trashDelete", () => commands.trashDelete(".trash/a.md"), "trash_delete", { path: ".trash/a.md" }],
  ["trashEmpty", () => commands.trashEmpty(), "trash_empty", {}],
  ["deleteFolder", () => commands.deleteFolder("x"), "delete_folder", { path: "x" }],
  ["revealPath", () => commands.revealPath("a.md"), "reveal_path", { path: "a.md" }],
  ["search", () => commands.search("q"), "search", { query: "q", k: 20 }],
  ["search k", () => commands.search("q", 50), "search", { query: "q", k: 50 }],
  ["graph", () => commands.graph(), "graph", {}],
  ["openAsset", () => commands.openAsset("assets/a.png"), "open_asset", { path: "assets/a.png" }],
  ["readAsset", () => commands.readAsset("assets/a.png"), "read_asset", { path: "assets/a.png" }],
  ["tags", () => commands.tags(), "tags", {}],
  ["factsDue", () => commands.factsDue(), "facts_due", {}],
  ["settings", () => commands.settings(), "settings", {}],
  ["saveSettings", () => commands.saveSettings(general), "save_settings", { general }],
  ["ollamaModels", () => commands.ollamaModels(), "ollama_models", {}],
  ["anthropicModels", () => commands.anthropicModels(), "anthropic_models", {}],
  ["saveAnthropicKey", () => commands.saveAnthropicKey("k"), "save_anthropic_key", { key: "k" }],
  ["prefsLoad", () => commands.prefsLoad("notes"), "prefs_load", { name: "notes" }],
  ["prefsSave", () => commands.prefsSave("bookmarks", [1]), "prefs_save", { name: "bookmarks", value: [1] }],
  ["answerCancel", () => commands.answerCancel(), "answer_cancel", {}],
  ["chatsList", () => commands.chatsList(), "chats_list", {}],
  ["chatLoad", () => commands.chatLoad("c1"), "chat_load", { id: "c1" }],
  ["chatSave", () => commands.chatSave(chat), "chat_save", { id: "c1", chat }],
  ["chatDelete", () => commands.chatDelete("c1"), "chat_delete", { id: "c1" }],
  [
    "saveAnswer",
    () => commands.saveAnswer("q", "a", ["T"]),
    "save_answer",
    { question: "q", answer: "a", sources: ["T"], session: null },
  ],
  [
    "saveAnswer session",
    () => commands.saveAnswer("q", "a", [], session),
    "save_answer",
    { question: "q", answer: "a", sources: [], session },
  ],
  ["pickFolder", () => commands.pickFolder(), "pick_folder", {}],
  ["switchCortex", () => commands.switchCortex("/home/a/notes"), "switch_cortex", { path: "/home/a/notes" }],
  ["forgetCortex", () => commands.forgetCortex("/x"), "forget_cortex", { path: "/x" }],
  ["revealCortex", () => commands.revealCortex(), "reveal_cortex", {}],
  ["saveUserName", () => commands.saveUserName("Ada"), "save_user_name", { name: "Ada" }],
  ["obsidianVaults", () => commands.obsidianVaults(), "obsidian_vaults", {}],
  ["searchModelDownload", () => commands.searchModelDownload(), "search_model_download", {}],
  ["indexStatus", () => commands.indexStatus(), "index_status", {}],
  ["connectClaudeCode", () => commands.connectClaudeCode(), "connect_claude_code", { remove: false }],
  [
    "connectClaudeCode remove",
    () => commands.connectClaudeCode(true),
    "connect_claude_code",
    { remove: true },
  ],
];

describe("the command object in desktop mode", () => {
  test.each(table)("%s sends its command and exact arguments", async (_name, run, cmd, args) => {
    expect(await sent(run)).toEqual([cmd, args]);
  });

  test("the table covers every method", () => {
    const covered = new Set(table.map(([name]) => name.split(" ")[0]));
    covered.add("importAsset");
    expect(Object.keys(commands).filter((m) => !covered.has(m))).toEqual([]);
    expect(Object.keys(commands)).toHaveLength(47);
  });

  test("importAsset sends the raw bytes with the percent-encoded name", async () => {
    const file = { name: "Café photo.png", arrayBuffer: async () => new Uint8Array([1, 2, 255]).buffer };
    fake.setReply("import_asset", { value: "assets/cafe-photo.png" });
    expect(await commands.importAsset(file)).toBe("assets/cafe-photo.png");
    const call = fake.calls.at(-1);
    expect(call).toMatchObject({
      cmd: "import_asset",
      args: null,
      bytes: [1, 2, 255],
      headers: { "x-file-name": "Caf%C3%A9%20photo.png" },
    });
  });

  test("readAsset types the bytes by extension", async () => {
    const cases: Array<[string, string]> = [
      ["assets/Photo.PNG", "image/png"],
      ["assets/x.JPEG", "image/jpeg"],
      ["assets/diagram.svg", "image/svg+xml"],
      ["assets/.png", "application/octet-stream"],
      ["assets/README", "application/octet-stream"],
      ["assets/sheet.xlsx", "application/octet-stream"],
    ];
    for (const [path, type] of cases) {
      const blob = await commands.readAsset(path);
      expect([path, blob.type, blob.size]).toEqual([path, type, 4]);
    }
  });

  test("a rejection carries the backend's text", async () => {
    fake.setReply("read_note", { error: "missing.md not found" });
    await expect(commands.readNote("missing.md")).rejects.toBe("missing.md not found");
  });
});
