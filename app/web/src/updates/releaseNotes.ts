// The release notes the page carries, newest first. What's new shows the ones a user has not
// seen yet.

export interface NoteEntry {
  /** The part of the program the entry is about, or null. */
  scope: string | null;
  /** May hold spans in backticks, shown as code. */
  text: string;
}

export interface ReleaseNote {
  version: string;
  /** YYYY-MM-DD. */
  date: string;
  features: NoteEntry[];
  fixes: NoteEntry[];
  perf: NoteEntry[];
}

export const CHANGELOG_URL = "https://github.com/quorvane/quorvane/blob/main/CHANGELOG.md";

export const RELEASE_NOTES: readonly ReleaseNote[] = [
  { version: "0.3.1", date: "2026-10-20", features: [], fixes: [], perf: [] },
  {
    version: "0.3.0",
    date: "2026-10-20",
    features: [
      {
        scope: "terminal",
        text: "terminals in tabs: a shell in the cortex folder, and a Claude button that starts Claude Code beside your notes",
      },
      {
        scope: "editor",
        text: "live preview hides Markdown marks away from the cursor and draws tables, callouts, math and diagrams in place",
      },
      {
        scope: "editor",
        text: "daily notes and templates, with `{{date}}`, `{{time}}` and `{{title}}` fields",
      },
      {
        scope: "search",
        text: "a query language in the search pane: `tag:`, `path:`, `type:`, quoted phrases and `-` to leave words out",
      },
      {
        scope: "ask",
        text: "chats are kept in the cortex and can be continued in a terminal with the agent that wrote them",
      },
      {
        scope: "dictation",
        text: "dictate into a note or the Ask bar with on-device speech recognition; nothing leaves this computer",
      },
      {
        scope: "settings",
        text: "choose Claude Code, the Claude API or a local Ollama model to write answers",
      },
      { scope: "graph", text: "group the graph by type or tag, and colour each type and tag as you like" },
      {
        scope: null,
        text: "updates download in the background; the Update button in the title bar restarts into the new version",
      },
    ],
    fixes: [
      { scope: "core", text: "notes renamed outside Quorvane no longer keep a stale entry in the index" },
      {
        scope: "mcp",
        text: "`append_to_note` keeps the note's front matter when it adds to a note written by hand",
      },
      { scope: "search", text: "a word with an apostrophe finds the notes that hold it" },
    ],
    perf: [],
  },
  {
    version: "0.2.0",
    date: "2026-10-14",
    features: [
      {
        scope: "mcp",
        text: "decisions and facts: agents record numbered decisions and sourced facts, supersede and retire them, and see which facts are due for review",
      },
    ],
    fixes: [],
    perf: [],
  },
  {
    version: "0.1.0",
    date: "2026-10-14",
    features: [
      {
        scope: "core",
        text: "a cortex is a plain folder of Markdown notes; agents keep `memory/`, `decisions/` and `facts/`, the rest is yours",
      },
      {
        scope: "core",
        text: "wiki links, tags and aliases are indexed as you save, and links follow a note when it is renamed or moved",
      },
      {
        scope: "search",
        text: "search by keywords and by meaning, with the embedding model run on this computer",
      },
      { scope: "mcp", text: "`quorvane-mcp` serves the cortex to agents over the Model Context Protocol" },
      {
        scope: "mcp",
        text: "one command connects Claude Code, with a briefing at session start and a reminder to save what it learned",
      },
      { scope: "graph", text: "a graph of your notes and their links, in 2D or 3D" },
      {
        scope: "ask",
        text: "ask a question and see the notes the answer searched, read and cited light up on the graph",
      },
      { scope: "editor", text: "tabs and split panes, with front matter shown as properties" },
      { scope: "core", text: "deleted notes go to the trash and can be restored; a move can be undone" },
      { scope: null, text: "changes made by other programs show up at once through the file watcher" },
    ],
    fixes: [],
    perf: [],
  },
];
