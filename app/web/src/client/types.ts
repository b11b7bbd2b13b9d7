// The backend's reply records as the page reads them. The page does not validate them.

export type FolderClass = "memory" | "decisions" | "facts" | "user" | "assets" | (string & {});

export interface TreeEntry {
  path: string;
  name: string;
  is_dir: boolean;
  folder: FolderClass;
  children: TreeEntry[];
}

export interface NoteSummary {
  id: string;
  path: string;
  title: string;
  folder: FolderClass;
  kind: string | null;
  status: string | null;
  source: string | null;
  created: string | null;
  updated: string | null;
  review_due: string | null;
}

export interface NoteView {
  summary: NoteSummary;
  content: string;
  writable: boolean;
  tags: string[];
  backlinks: NoteSummary[];
  outgoing: NoteSummary[];
}

export interface Moved {
  path: string;
  updated: string[];
  undo: number | null;
}

export interface TrashItem {
  path: string;
  original: string;
  deleted: number;
}

export interface SearchHit {
  note_id: string;
  path: string;
  title: string;
  folder: FolderClass;
  status: string | null;
  heading_path: string;
  snippet: string;
  score: number;
  relevance: number;
  breakdown: Record<string, number>;
  related_terms?: string[];
}

export interface GraphNode {
  id: string;
  title: string;
  path: string;
  folder: FolderClass;
  status: string | null;
  degree: number;
  tags: string[];
  aliases?: string[];
}

export interface GraphEdge {
  source: string;
  target: string;
}

export interface Graph {
  nodes: GraphNode[];
  edges: GraphEdge[];
}

export interface TagCount {
  tag: string;
  count: number;
}

export interface CortexInfo {
  root: string;
  today: string;
}

export interface ShellInfo {
  program: string;
  args: string[];
  name: string;
}

export interface SettingsView {
  cortex: string;
  recent_cortexes: string[];
  shell: string;
  default_shell: ShellInfo;
  agent_command: string;
  ollama_url: string;
  default_ollama_url: string;
  ollama_model: string;
  answer_provider: string;
  anthropic_key: "settings" | "env" | "none";
  anthropic_model: string;
  default_anthropic_model: string;
  anthropic_workspace_id: string;
  known_anthropic_models: string[];
  claude_code_command: string;
  claude_code_found: boolean;
  claude_code_model: string;
  answers_on: boolean;
  user_name: string;
}

/** The nine keys that `save_settings` takes under `general`. */
export interface GeneralSettings {
  shell: string;
  agent_command: string;
  ollama_url: string;
  ollama_model: string;
  answer_provider: "ollama" | "anthropic" | "claude_code";
  anthropic_model: string;
  anthropic_workspace_id: string;
  claude_code_command: string;
  claude_code_model: string;
}

export interface ObsidianVault {
  name: string;
  path: string;
  last_opened: number | null;
}

export interface ChatSummary {
  id: string;
  title: string;
  created: number;
  updated: number;
  turns: number;
}

/** A stored chat document; its shape belongs to the AI panel. */
export interface ChatDocument {
  id: string;
  [key: string]: unknown;
}

export interface TraceStep {
  from: string | null;
  to: string;
  strength: number;
  via: boolean;
}

export interface AskSource {
  n: number;
  note_id: string;
  path: string;
  title: string;
}

export interface AskSession {
  agent: string;
  id: string;
  resume: string;
}

export interface HistoryTurn {
  question: string;
  answer: string;
  sources: string[];
}

export type AskEvent =
  | { kind: "step"; label: string }
  | { kind: "lit"; trace: TraceStep[] }
  | { kind: "token"; text: string }
  | { kind: "discard" }
  | { kind: "sources"; notes: AskSource[] }
  | ({ kind: "session" } & AskSession)
  | { kind: "done" }
  | { kind: "error"; message: string };

export interface TerminalOpened {
  id: number;
  shell: ShellInfo;
}
