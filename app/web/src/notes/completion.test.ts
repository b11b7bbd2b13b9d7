// @vitest-environment jsdom
import { CompletionContext, type Completion, type CompletionResult } from "@codemirror/autocomplete";
import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CompletionNote } from "./noteList";

const fake = vi.hoisted(() => ({
  notes: [] as CompletionNote[],
  files: {} as Record<string, string>,
  created: [] as [string, string][],
}));
vi.mock("./noteList", () => ({
  completionNotes: () => Promise.resolve(fake.notes),
  dropCompletionNotes: () => undefined,
}));
vi.mock("../client/commands", () => ({
  commands: {
    readNote: (path: string) =>
      path in fake.files ? Promise.resolve({ content: fake.files[path] }) : Promise.reject(new Error("gone")),
    createNote: (dir: string, title: string) => {
      fake.created.push([dir, title]);
      return Promise.resolve(`${title}.md`);
    },
  },
}));

import { blockMenu, headingsOf, noteCompletion, wikiLinks } from "./completion";

// The editor measures text through ranges, which jsdom doesn't lay out.
Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

const note = (path: string, over: Partial<CompletionNote> = {}): CompletionNote => {
  const slash = path.lastIndexOf("/");
  return {
    path,
    title: path.slice(slash + 1).replace(/\.md$/, ""),
    aliases: [],
    status: null,
    folder: slash < 0 ? "" : path.slice(0, slash),
    ...over,
  };
};

/** A state whose text has "^" at the cursor. */
function stateOf(text: string): EditorState {
  const at = text.indexOf("^");
  return EditorState.create({ doc: text.replace("^", ""), selection: EditorSelection.cursor(at) });
}
const contextOf = (text: string) => {
  const state = stateOf(text);
  return new CompletionContext(state, state.selection.main.head, false);
};
async function offers(text: string): Promise<CompletionResult | null> {
  const context = contextOf(text);
  return (await wikiLinks(context)) ?? blockMenu(context);
}
const labels = (r: CompletionResult | null) => r?.options.map((o) => o.label) ?? null;

beforeEach(() => {
  fake.notes = [
    note("Plan.md", { aliases: ["Roadmap", "Schedule"] }),
    note("Projects/Planning.md"),
    note("Places.md", { status: "retired" }),
    note("Reading list.md"),
    note("Work/Ideas.md"),
    note("Home/Ideas.md"),
  ];
  fake.files = {
    "Plan.md": "---\ntitle: x\n# no\n---\n# Plan\n\n```\n## not this\n```\n## Goals ##\n   ### Steps\n####### seven\n",
  };
  fake.created = [];
});

describe("wiki-link completion", () => {
  it("ranks notes, then offers to create a missing one last", async () => {
    const r = await offers("See [[Pla^");
    expect(r?.from).toBe(6);
    expect(r?.filter).toBe(false);
    expect(labels(r)).toEqual(["Plan", "Planning", "Places", "Create note “Pla”"]);
    expect(r?.options.map((o) => o.detail)).toEqual(["", "Projects", "", undefined]);
    expect(labels(await offers("[[plan^"))).toEqual(["Plan", "Planning"]);
    expect(labels(await offers("[[roadmap^"))).toEqual(["Roadmap"]);
    expect((await offers("[[roadmap^"))?.options[0]?.detail).toBe("→ Plan");
  });

  it("offers headings with their level, and aliases after |", async () => {
    const headings = await offers("[[Plan#^");
    expect(headings?.from).toBe(7);
    expect(labels(headings)).toEqual(["Plan", "Goals", "Steps"]);
    expect(headings?.options.map((o) => o.detail)).toEqual(["#", "##", "###"]);
    expect(labels(await offers("[[Plan#go^"))).toEqual(["Goals"]);
    // Without a name: this note's own headings.
    expect(labels(await offers("# Mine\n## Two\n[[#^"))).toEqual(["Mine", "Two"]);
    expect(await offers("[[Nobody#^")).toBeNull();
    // An unreadable note offers nothing; a note without headings an empty list.
    expect(await offers("[[Reading list#^")).toBeNull();
    fake.files["Reading list.md"] = "just text";
    expect(await offers("[[Reading list#^")).toMatchObject({ options: [] });

    const aliases = await offers("[[Plan|S^");
    expect(aliases?.from).toBe(7);
    expect(labels(aliases)).toEqual(["Schedule"]);
    expect(aliases?.options[0]?.detail).toBe("alias");
    expect(labels(await offers("[[plan#Goals|^"))).toEqual(["Roadmap", "Schedule"]);
    expect(await offers("[[Reading list|^")).toBeNull();
  });

  it("opens nothing after ![[, after a closed link or across lines", async () => {
    expect(await offers("![[Pla^")).toBeNull();
    expect(await offers("[[Plan]] and^")).toBeNull();
    expect(await offers("[[Pl\nan^")).toBeNull();
  });

  it("reads headings outside the front matter and fenced code", () => {
    expect(headingsOf(fake.files["Plan.md"]!)).toEqual([
      { level: 1, text: "Plan" },
      { level: 2, text: "Goals" },
      { level: 3, text: "Steps" },
    ]);
  });
});

describe("the block menu", () => {
  it("offers the blocks only after a / at the start of a line", async () => {
    const all = await offers("  /^");
    expect(labels(all)).toEqual([
      "/heading", "/list", "/task", "/quote", "/callout", "/table", "/code", "/divider", "/link", "/image", "/dictation",
    ]);
    expect(all?.options.map((o) => o.detail)).toEqual(["##", "-", "- [ ]", ">", "> [!note]", "| |", "```", "---", "[[", "file", "speak"]);
    expect(all?.options[5]?.displayLabel).toBe("Table");
    expect(labels(await offers("/tab^"))).toEqual(["/table"]);
    expect(await offers("text /tab^")).toBeNull();
    expect(await offers("/tab x^")).toBeNull();
  });
});

describe("choosing an offer", () => {
  let view: EditorView;
  let host: HTMLElement;
  afterEach(() => {
    view.destroy();
    host.remove();
  });
  function viewOf(text: string) {
    host = document.createElement("div");
    document.body.append(host);
    view = new EditorView({ state: stateOf(text), parent: host, extensions: [noteCompletion] });
    return view;
  }
  async function choose(text: string, label: string) {
    const v = viewOf(text);
    const context = new CompletionContext(v.state, v.state.selection.main.head, true, v);
    const result = ((await wikiLinks(context)) ?? blockMenu(context))!;
    const option = result.options.find((o) => o.label === label)! as Completion;
    const apply = option.apply as (view: EditorView, c: Completion, from: number, to: number) => void;
    apply(v, option, result.from, v.state.selection.main.head);
    const doc = v.state.doc.toString();
    const { from, to } = v.state.selection.main;
    return from === to ? `${doc.slice(0, from)}^${doc.slice(from)}` : `${doc.slice(0, from)}[${doc.slice(from, to)}]${doc.slice(to)}`;
  }

  it.each([
    ["[[Pla^", "Plan", "[[Plan]]^"],
    ["[[Pla^]] after", "Plan", "[[Plan]]^ after"],
    ["[[road^", "Roadmap", "[[Plan|Roadmap]]^"],
    ["[[Plan#Go^]]", "Goals", "[[Plan#Goals]]^"],
    ["[[Plan|Sch^", "Schedule", "[[Plan|Schedule]]^"],
    // Two notes titled alike are named by their paths.
    ["[[Idea^", "Ideas", "[[Work/Ideas]]^"],
  ])("%j, choosing %j, gives %j", async (text, label, result) => {
    expect(await choose(text, label)).toBe(result);
  });

  it("writes the typed name and creates the note at the root", async () => {
    expect(await choose("[[New idea ^", "Create note “New idea”")).toBe("[[New idea ]]^");
    await Promise.resolve();
    expect(fake.created).toEqual([["", "New idea"]]);
  });

  it("leaves the cursor in the table's first Column field", async () => {
    expect(await choose("/tab^", "/table")).toBe("| [Column] | Column |\n| --- | --- |\n|  |  |");
    expect(await choose("/call^", "/callout")).toBe("> [![note]] Title\n> ");
    expect(await choose("/head^", "/heading")).toBe("## ^");
  });
});
