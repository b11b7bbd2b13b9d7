import { describe, expect, test } from "vitest";
import type { Moved, NoteView, SearchHit, TrashItem, TreeEntry } from "../types";
import { DemoCortex } from "./cortex";
import { mulberry32 } from "./random";

const NOW = new Date("2026-12-17T10:00:00Z");

function fresh(): DemoCortex {
  return new DemoCortex({ now: () => NOW, random: mulberry32(1), graphNodes: 30 });
}

function errorOf(run: () => unknown): string {
  try {
    run();
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
  throw new Error("expected a failure");
}

/** Paths of a tree, folders with a trailing "/", depth first. */
function flatten(entries: readonly TreeEntry[]): string[] {
  return entries.flatMap((e) => [e.is_dir ? `${e.path}/` : e.path, ...flatten(e.children)]);
}

describe("failures", () => {
  test.each<[string, string, Record<string, unknown>, string]>([
    ["unknown command", "pick_folder", {}, "pick_folder isn't available in the browser demo"],
    ["unknown chat", "chat_load", { id: "x" }, "No chat x"],
    ["missing note", "read_note", { path: "nope.md" }, "nope.md not found"],
    ["empty rename", "rename_note", { path: "Reading list.md", title: "   " }, "the name is empty"],
    ["folder into itself", "move_path", { path: "Daily", to: "Daily" }, "a folder can't go inside itself"],
    [
      "agent source",
      "move_path",
      { path: "facts/local-embeddings.md", to: "" },
      "memory/, decisions/ and facts/ are managed by your agents",
    ],
    [
      "agent destination",
      "move_path",
      { path: "Reading list.md", to: "memory" },
      "memory/, decisions/ and facts/ are managed by your agents",
    ],
    [
      "attachment",
      "move_path",
      { path: "assets/photo-0.svg", to: "" },
      "memory/, decisions/ and facts/ are managed by your agents",
    ],
    ["undo without a move", "undo_move", { id: 1 }, "that can no longer be undone"],
    [
      "restore outside the trash",
      "trash_restore",
      { path: ".trash/x.md" },
      ".trash/x.md is not in the trash",
    ],
    ["missing attachment", "read_asset", { path: "assets/x.png" }, "assets/x.png not found"],
    ["models", "ollama_models", {}, "Answers need the Quorvane desktop app."],
  ])("%s", (_name, cmd, args, message) => {
    expect(errorOf(() => fresh().command(cmd, args))).toBe(message);
  });

  test("a taken destination names the folder, or the cortex for the root", () => {
    const cortex = fresh();
    cortex.command("save_note", { path: "Plan.md", content: "# Plan\n" });
    cortex.command("save_note", { path: "Work/Plan.md", content: "# Plan\n" });
    cortex.command("save_note", { path: "Home/Plan.md", content: "# Plan\n" });
    expect(errorOf(() => cortex.command("move_path", { path: "Work/Plan.md", to: "" }))).toBe(
      "Plan.md already exists in the cortex",
    );
    expect(errorOf(() => cortex.command("move_path", { path: "Work/Plan.md", to: "Home" }))).toBe(
      "Plan.md already exists in Home",
    );
    expect(errorOf(() => cortex.command("rename_folder", { path: "Work", name: "Home" }))).toBe(
      "Home already exists",
    );
  });
});

describe("notes", () => {
  test("the seeded cortex reads as the index would", () => {
    const cortex = fresh();
    const memory = cortex.command("read_note", { path: "memory/quorvane/graph-first-home.md" }) as NoteView;
    expect(memory.summary).toEqual({
      id: "01JDEMO0MEMORY0GRAPHHOME00",
      path: "memory/quorvane/graph-first-home.md",
      title: "The graph is the home screen",
      folder: "memory",
      kind: "insight",
      status: null,
      source: "agent:claude-code",
      created: "2026-12-17T07:00:00Z",
      updated: "2026-12-17T07:00:00Z",
      review_due: null,
    });
    expect(memory.writable).toBe(false);
    expect(memory.tags).toEqual(["quorvane", "quorvane/ui", "graph", "design"]);
    expect(memory.outgoing.map((s) => s.path)).toEqual(["Quorvane landing page.md"]);

    const landing = cortex.command("read_note", { path: "landing-page" }) as NoteView;
    expect(landing.summary.path).toBe("Quorvane landing page.md");
    expect(landing.writable).toBe(true);
    expect(landing.tags).toEqual(["quorvane", "writing", "draft"]);
    expect(landing.backlinks.map((s) => s.path)).toEqual(["memory/quorvane/graph-first-home.md"]);

    const fact = cortex.command("read_note", { path: "facts/local-embeddings.md" }) as NoteView;
    expect([fact.summary.status, fact.summary.review_due, fact.tags]).toEqual([
      "valid",
      "2026-08-29",
      ["search", "privacy"],
    ]);

    const daily = flatten(cortex.command("tree") as TreeEntry[]).filter((p) => p.startsWith("Daily/"));
    expect(daily).toEqual(["Daily/", "Daily/2026-12-16.md"]);
  });

  test("tags count every note, most used first, then by text", () => {
    const tags = fresh().command("tags") as Array<{ tag: string; count: number }>;
    expect(tags.slice(0, 4)).toEqual([
      { tag: "architecture", count: 2 },
      { tag: "quorvane", count: 2 },
      { tag: "search", count: 2 },
      { tag: "daily", count: 1 },
    ]);
  });

  test("create names the note from its title and numbers a taken name", () => {
    const cortex = fresh();
    expect(cortex.command("create_note", { dir: "/Ideas/", title: "What: next?", body: null })).toBe(
      "Ideas/What next.md",
    );
    expect(cortex.command("create_note", { dir: "Ideas", title: "What: next?", body: null })).toBe(
      "Ideas/What next (1).md",
    );
    const second = (cortex.command("read_note", { path: "Ideas/What next (1).md" }) as NoteView).content;
    expect(second).toMatch(/^---\nid: [0-9a-z]{8}\n---\n# What: next\? \(1\)\n\n$/);

    cortex.command("create_note", { dir: "", title: "", body: "---\ntags: [x]\n---\nBody\n" });
    expect((cortex.command("read_note", { path: "untitled.md" }) as NoteView).content).toMatch(
      /^---\ntags: \[x\]\nid: [0-9a-z]{8}\n---\nBody\n$/,
    );
    cortex.command("create_note", { dir: "", title: "Plain", body: "Just text" });
    expect((cortex.command("read_note", { path: "Plain.md" }) as NoteView).content).toMatch(
      /^---\nid: \w{8}\n---\n\nJust text$/,
    );
  });

  test("the settings object starts with the user's name", () => {
    const cortex = fresh();
    const settings = cortex.command("save_user_name", { name: "  Ada " }) as Record<string, unknown>;
    expect(Object.keys(settings)).toEqual([
      "user_name",
      "cortex",
      "recent_cortexes",
      "shell",
      "default_shell",
      "agent_command",
      "ollama_url",
      "default_ollama_url",
      "ollama_model",
      "answer_provider",
      "anthropic_key",
      "anthropic_model",
      "default_anthropic_model",
      "anthropic_workspace_id",
      "known_anthropic_models",
      "claude_code_command",
      "claude_code_found",
      "claude_code_model",
      "answers_on",
    ]);
    expect(settings.user_name).toBe("Ada");
    expect(cortex.command("save_settings", { general: {} })).toEqual(settings);
  });

  test("chats and preferences keep copies", () => {
    const cortex = fresh();
    const chat = { id: "c1", title: "First", created: 1, updated: 5, turns: [{}, {}] };
    cortex.command("chat_save", { id: "c1", chat });
    cortex.command("chat_save", { id: "c2", chat: { id: "c2", updated: 9 } });
    chat.title = "changed";
    expect(cortex.command("chats_list")).toEqual([
      { id: "c2", title: "", created: 0, updated: 9, turns: 0 },
      { id: "c1", title: "First", created: 1, updated: 5, turns: 2 },
    ]);
    expect((cortex.command("chat_load", { id: "c1" }) as { title: string }).title).toBe("First");
    cortex.command("chat_delete", { id: "c1" });
    expect(errorOf(() => cortex.command("chat_load", { id: "c1" }))).toBe("No chat c1");
    expect(cortex.command("prefs_load", { name: "notes" })).toBeNull();
    cortex.command("prefs_save", { name: "notes", value: { dailyFolder: "Daily" } });
    expect(cortex.command("prefs_load", { name: "notes" })).toEqual({ dailyFolder: "Daily" });
  });
});

describe("tree", () => {
  test("holds notes and created folders, the agent folders, and the attachments last", () => {
    const cortex = fresh();
    cortex.command("create_folder", { path: "Empty/Inner" });
    const tree = cortex.command("tree") as TreeEntry[];
    expect(tree.map((e) => e.path)).toEqual([
      "Daily",
      "Empty",
      "Field notes.md",
      "Quorvane landing page.md",
      "Reading list.md",
      "Templates",
      "decisions",
      "facts",
      "memory",
      "assets",
    ]);
    expect(tree.at(-1)?.children.map((c) => [c.path, c.is_dir, c.folder])).toEqual([
      ["assets/photo-0.svg", false, "assets"],
    ]);
    expect(tree.find((e) => e.path === "Empty")?.children).toEqual([
      { path: "Empty/Inner", name: "Inner", is_dir: true, folder: "user", children: [] },
    ]);
    expect(tree.find((e) => e.path === "memory")?.folder).toBe("memory");
  });

  test("adds missing agent folders as empty ones", () => {
    const cortex = fresh();
    cortex.command("delete_folder", { path: "decisions" });
    expect((cortex.command("tree") as TreeEntry[]).find((e) => e.path === "decisions")?.children).toEqual([]);
  });
});

describe("moves", () => {
  test("a move rewrites links by path and by name, and undo reverses it", () => {
    const cortex = fresh();
    cortex.command("save_note", { path: "Ideas/Plan.md", content: "# Plan\n" });
    cortex.command("save_note", {
      path: "Log.md",
      content: "See [[Plan]] and ![[Ideas/Plan#Goals|goals]].\n",
    });
    const moved = cortex.command("move_path", { path: "Ideas/Plan.md", to: "Work" }) as Moved;
    expect(moved).toEqual({ path: "Work/Plan.md", updated: ["Log.md"], undo: 1 });
    const log = (cortex.command("read_note", { path: "Log.md" }) as NoteView).content;
    expect(log).toBe("See [[Plan]] and ![[Work/Plan#Goals|goals]].\n");

    expect(cortex.command("undo_move", { id: 1 })).toEqual({
      path: "Ideas/Plan.md",
      updated: [],
      undo: null,
    });
    expect((cortex.command("read_note", { path: "Log.md" }) as NoteView).content).toBe(
      "See [[Plan]] and ![[Ideas/Plan#Goals|goals]].\n",
    );
    expect(errorOf(() => cortex.command("undo_move", { id: 1 }))).toBe("that can no longer be undone");
  });

  test("renaming a note sets its heading, rewrites links by name, and undo restores both", () => {
    const cortex = fresh();
    const before = (cortex.command("read_note", { path: "Reading list.md" }) as NoteView).content;
    const moved = cortex.command("rename_note", { path: "Reading list.md", title: "Books" }) as Moved;
    expect(moved.path).toBe("Books.md");
    expect(moved.updated.sort()).toEqual(["Daily/2026-12-16.md", "Field notes.md"]);
    expect((cortex.command("read_note", { path: "Books.md" }) as NoteView).content.split("\n")[0]).toBe(
      "# Books",
    );
    expect((cortex.command("read_note", { path: "Field notes.md" }) as NoteView).content).toContain(
      "![[Books#Books]]",
    );
    cortex.command("undo_move", { id: moved.undo });
    expect((cortex.command("read_note", { path: "Reading list.md" }) as NoteView).content).toBe(before);
    expect((cortex.command("read_note", { path: "Field notes.md" }) as NoteView).content).toContain(
      "![[Reading list#Books]]",
    );
  });

  test("rename to title keeps a fitting name and otherwise renames", () => {
    const cortex = fresh();
    expect(cortex.command("rename_to_title", { path: "Reading list.md" })).toEqual({
      path: "Reading list.md",
      updated: [],
      undo: null,
    });
    cortex.command("save_note", { path: "Draft.md", content: "# Final: name\n" });
    const moved = cortex.command("rename_to_title", { path: "Draft.md" }) as Moved;
    expect(moved).toEqual({ path: "Final name.md", updated: [], undo: 1 });
    cortex.command("undo_move", { id: 1 });
    // Undone, the note's heading follows its old name again.
    expect((cortex.command("read_note", { path: "Draft.md" }) as NoteView).content).toBe("# Draft\n");
  });

  test("only the newest move can be undone, and undo keeps later edits", () => {
    const cortex = fresh();
    cortex.command("save_note", { path: "A.md", content: "# A\n" });
    cortex.command("save_note", { path: "Links.md", content: "[[A]] [[B]]\n" });
    cortex.command("save_note", { path: "B.md", content: "# B\n" });
    const first = cortex.command("rename_note", { path: "A.md", title: "A2" }) as Moved;
    const second = cortex.command("rename_note", { path: "B.md", title: "B2" }) as Moved;
    expect(errorOf(() => cortex.command("undo_move", { id: first.undo }))).toBe(
      "that can no longer be undone",
    );
    cortex.command("save_note", { path: "Links.md", content: "[[A2]] [[B2]] edited later\n" });
    cortex.command("undo_move", { id: second.undo });
    expect((cortex.command("read_note", { path: "Links.md" }) as NoteView).content).toBe(
      "[[A2]] [[B2]] edited later\n",
    );
    expect((cortex.command("read_note", { path: "B.md" }) as NoteView).content).toBe("# B\n");
  });

  test("a folder rename then undo restores the tree exactly, empty folders included", () => {
    const cortex = fresh();
    cortex.command("save_note", { path: "Projects/Site/Plan.md", content: "# Plan\n" });
    cortex.command("create_folder", { path: "Projects/Empty" });
    cortex.command("create_folder", { path: "Projects/Site/Assets later" });
    const before = cortex.command("tree");
    const moved = cortex.command("rename_folder", { path: "Projects", name: "Work" }) as Moved;
    expect(moved.path).toBe("Work");
    expect(flatten(cortex.command("tree") as TreeEntry[]).filter((p) => /^(Work|Projects)/.test(p))).toEqual([
      "Work/",
      "Work/Empty/",
      "Work/Site/",
      "Work/Site/Assets later/",
      "Work/Site/Plan.md",
    ]);
    cortex.command("undo_move", { id: moved.undo });
    expect(cortex.command("tree")).toEqual(before);
  });

  test("an empty folder's rename can be undone; renaming to its own name does nothing", () => {
    const cortex = fresh();
    cortex.command("create_folder", { path: "Inbox" });
    expect(cortex.command("rename_folder", { path: "Inbox", name: "Inbox" })).toEqual({
      path: "Inbox",
      updated: [],
      undo: null,
    });
    const moved = cortex.command("rename_folder", { path: "Inbox", name: "Later" }) as Moved;
    cortex.command("undo_move", { id: moved.undo });
    const paths = flatten(cortex.command("tree") as TreeEntry[]);
    expect(paths).toContain("Inbox/");
    expect(paths).not.toContain("Later/");
  });
});

describe("trash", () => {
  test("numbers a second trashed note and restores by trash path", () => {
    const cortex = fresh();
    cortex.command("save_note", { path: "a.md", content: "one" });
    expect(cortex.command("delete_note", { path: "a.md" })).toBe(".trash/a.md");
    cortex.command("save_note", { path: "a.md", content: "two" });
    expect(cortex.command("delete_note", { path: "a.md" })).toBe(".trash/a (1).md");
    expect(cortex.command("trash_list")).toEqual<TrashItem[]>([
      { path: ".trash/a (1).md", original: "a (1).md", deleted: NOW.getTime() / 1000 },
      { path: ".trash/a.md", original: "a.md", deleted: NOW.getTime() / 1000 },
    ]);
    expect(cortex.command("trash_restore", { path: ".trash/a (1).md" })).toBe("a (1).md");
    cortex.command("save_note", { path: "a.md", content: "three" });
    expect(cortex.command("trash_restore", { path: ".trash/a.md" })).toBe("a (2).md");
  });

  test("a folder goes to the trash note by note, and emptying counts the entries", () => {
    const cortex = fresh();
    cortex.command("create_folder", { path: "Daily/Old" });
    expect(cortex.command("delete_folder", { path: "Daily" })).toBe(".trash/Daily");
    expect(flatten(cortex.command("tree") as TreeEntry[]).some((p) => p.startsWith("Daily"))).toBe(false);
    expect(cortex.command("trash_list")).toEqual([
      { path: ".trash/Daily/2026-12-16.md", original: "Daily/2026-12-16.md", deleted: NOW.getTime() / 1000 },
    ]);
    expect(cortex.command("trash_empty")).toBe(1);
    expect(cortex.command("trash_list")).toEqual([]);
  });
});

describe("search", () => {
  const search = (cortex: DemoCortex, query: string, k?: number) =>
    cortex.command("search", k === undefined ? { query } : { query, k }) as SearchHit[];

  test("finds nothing without a word of two letters", () => {
    expect(search(fresh(), "")).toEqual([]);
    expect(search(fresh(), "a b")).toEqual([]);
  });

  test("a two-letter word finds notes by text but no graph node", () => {
    // "se" starts many sample-graph words (search, semantic, session…) but graph words need three letters.
    const hits = search(fresh(), "se");
    expect(hits.length).toBeGreaterThan(0);
    expect(hits.filter((h) => h.path.startsWith("demo/"))).toEqual([]);
    expect(search(fresh(), "sea").some((h) => h.path.startsWith("demo/"))).toBe(true);
  });

  test("text hits come first, graph hits fill up to k, and k 0 means 20", () => {
    const cortex = new DemoCortex({ now: () => NOW, graphNodes: 400 });
    const hits = search(cortex, "search index", 0);
    expect(hits).toHaveLength(20);
    const firstGraph = hits.findIndex((h) => h.path.startsWith("demo/"));
    expect(firstGraph).toBeGreaterThan(0);
    expect(hits.slice(firstGraph).every((h) => h.path.startsWith("demo/"))).toBe(true);
    expect(search(cortex, "search index", 3)).toHaveLength(3);
  });

  test("a snippet cut before its match starts with an ellipsis and marks each word", () => {
    const cortex = fresh();
    const line = `${"x".repeat(80)} the Needle and the thread ${"y".repeat(200)}`;
    cortex.command("save_note", {
      path: "Long.md",
      content: `---\nid: long\n---\n# Long\n\n## Part two\n\n${line}\nnext line\n`,
    });
    const [hit] = search(cortex, "needle THREAD").filter((h) => h.path === "Long.md");
    // The match starts 85 characters into its line: 60 before it, 160 in all.
    expect(hit?.snippet).toBe(
      `…${"x".repeat(55)} the \u0002Needle\u0003 and the \u0002thread\u0003 ${"y".repeat(78)}`,
    );
    expect(hit).toMatchObject({
      note_id: "long",
      title: "Long",
      heading_path: "Long › Part two",
      score: 2,
      relevance: 1,
      status: null,
    });
  });
});

describe("attachments", () => {
  test("names come from the file name; identical bytes share a path, others are numbered", () => {
    const cortex = fresh();
    const bytes = (...b: number[]) => new Uint8Array(b);
    expect(cortex.importAttachment(bytes(1), "Photo.PNG")).toBe("assets/photo.png");
    expect(cortex.importAttachment(bytes(2), "Photo.PNG")).toBe("assets/photo-2.png");
    expect(cortex.importAttachment(bytes(2), "photo.png")).toBe("assets/photo-2.png");
    expect(cortex.importAttachment(bytes(3), "Photo.PNG")).toBe("assets/photo-3.png");
    expect(cortex.importAttachment(bytes(4), "  Café — été!.JPG")).toBe("assets/café-été.jpg");
    expect(cortex.importAttachment(bytes(5), "???.txt")).toBe("assets/file.txt");
    expect(cortex.importAttachment(bytes(6), ".env")).toBe("assets/env.env");
    expect(Array.from(cortex.readAsset("assets/photo-2.png"))).toEqual([2]);
    const tree = cortex.command("tree") as TreeEntry[];
    expect(tree.at(-1)?.children.map((c) => c.name)).toEqual([
      "café-été.jpg",
      "env.env",
      "file.txt",
      "photo-0.svg",
      "photo-2.png",
      "photo-3.png",
      "photo.png",
    ]);
  });

  test("generated pictures are stable per path", () => {
    const cortex = fresh();
    const a = new TextDecoder().decode(cortex.readAsset("assets/photo-3.svg"));
    expect(new TextDecoder().decode(cortex.readAsset("assets/photo-3.svg"))).toBe(a);
    expect(new TextDecoder().decode(cortex.readAsset("assets/photo-4.svg"))).not.toBe(a);
    expect(a.match(/<circle /g)).toHaveLength(5);
  });
});
