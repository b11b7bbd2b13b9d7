// The command object: one method per backend command, with the arguments each sends.
import { bridge } from "./bridge";
import { invoke } from "./invoke";
import { importAsset, readAsset } from "./assets";
import { guardedSave, switchingCortex } from "./saves";
import type {
  ChatDocument,
  ChatSummary,
  CortexInfo,
  GeneralSettings,
  Graph,
  Moved,
  NoteSummary,
  NoteView,
  ObsidianVault,
  SearchHit,
  SettingsView,
  TagCount,
  TrashItem,
  TreeEntry,
  AskSession,
} from "./types";

export type PrefsName = "notes" | "bookmarks";

export const commands = {
  cortexInfo: () => invoke<CortexInfo>("cortex_info"),
  tree: () => invoke<TreeEntry[]>("tree"),
  readNote: (path: string) => invoke<NoteView>("read_note", { path }),
  saveNote: (path: string, content: string) =>
    guardedSave(() => invoke<null>("save_note", { path, content })),
  createNote: (dir: string, title: string, body?: string | null) =>
    invoke<string>("create_note", { dir, title, body: body ?? null }),
  renameToTitle: (path: string) => invoke<Moved>("rename_to_title", { path }),
  deleteNote: (path: string) => invoke<string>("delete_note", { path }),
  createFolder: (path: string) => invoke<string>("create_folder", { path }),
  renameNote: (path: string, title: string) => invoke<Moved>("rename_note", { path, title }),
  renameFolder: (path: string, name: string) => invoke<Moved>("rename_folder", { path, name }),
  movePath: (path: string, to: string) => invoke<Moved>("move_path", { path, to }),
  undoMove: (id: number) => invoke<Moved>("undo_move", { id }),
  trashList: () => invoke<TrashItem[]>("trash_list"),
  trashRestore: (path: string) => invoke<string>("trash_restore", { path }),
  trashDelete: (path: string) => invoke<null>("trash_delete", { path }),
  trashEmpty: () => invoke<number>("trash_empty"),
  deleteFolder: (path: string) => invoke<string>("delete_folder", { path }),
  revealPath: (path: string) => invoke<null>("reveal_path", { path }),
  search: (query: string, k?: number) => invoke<SearchHit[]>("search", { query, k: k ?? 20 }),
  graph: () => invoke<Graph>("graph"),
  importAsset,
  openAsset: (path: string) => invoke<null>("open_asset", { path }),
  readAsset,
  tags: () => invoke<TagCount[]>("tags"),
  factsDue: () => invoke<NoteSummary[]>("facts_due"),
  settings: () => invoke<SettingsView>("settings"),
  saveSettings: (general: GeneralSettings) => invoke<SettingsView>("save_settings", { general }),
  ollamaModels: () => invoke<string[]>("ollama_models"),
  anthropicModels: () => invoke<string[]>("anthropic_models"),
  saveAnthropicKey: (key: string) => invoke<SettingsView>("save_anthropic_key", { key }),
  prefsLoad: <T = unknown>(name: PrefsName) => invoke<T | null>("prefs_load", { name }),
  prefsSave: (name: PrefsName, value: unknown) => invoke<null>("prefs_save", { name, value }),
  // The demo writes no answers, so there is nothing to cancel.
  answerCancel: () => (bridge === null ? Promise.resolve(null) : invoke<null>("answer_cancel")),
  chatsList: () => invoke<ChatSummary[]>("chats_list"),
  chatLoad: (id: string) => invoke<ChatDocument>("chat_load", { id }),
  chatSave: (chat: ChatDocument) => invoke<null>("chat_save", { id: chat.id, chat }),
  chatDelete: (id: string) => invoke<null>("chat_delete", { id }),
  saveAnswer: (question: string, answer: string, sources: string[], session?: AskSession | null) =>
    invoke<NoteSummary>("save_answer", { question, answer, sources, session: session ?? null }),
  pickFolder: () => invoke<string | null>("pick_folder"),
  switchCortex: (path: string) => switchingCortex(() => invoke<CortexInfo>("switch_cortex", { path })),
  forgetCortex: (path: string) => invoke<SettingsView>("forget_cortex", { path }),
  revealCortex: () => invoke<null>("reveal_cortex"),
  saveUserName: (name: string) => invoke<SettingsView>("save_user_name", { name }),
  obsidianVaults: () => invoke<ObsidianVault[]>("obsidian_vaults"),
  searchModelDownload: () => invoke<[number, number] | [number, number, string] | null>("search_model_download"),
  indexStatus: () => invoke<{ indexing: boolean }>("index_status"),
  connectClaudeCode: (remove?: boolean) => invoke<string>("connect_claude_code", { remove: remove ?? false }),
};

export type Commands = typeof commands;
