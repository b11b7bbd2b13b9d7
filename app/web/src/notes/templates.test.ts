import { describe, expect, it } from "vitest";
import type { TreeEntry } from "../client/types";
import { NOTE_PREFS_DEFAULTS } from "./prefs";
import { fillTemplate, newNoteText, templateInsert, templatesIn } from "./templates";

const when = new Date(2026, 2, 5, 9, 7);
const fill = (text: string, over = {}) =>
  fillTemplate(text, { title: "Plan", date: when }, { ...NOTE_PREFS_DEFAULTS, ...over }, "en-US");

/** Applies an insert to a note; "|" marks the cursor before and after. */
function insert(noteWithCursor: string, template: string): string {
  const at = noteWithCursor.indexOf("|");
  const note = noteWithCursor.replace("|", "");
  const { changes, cursor } = templateInsert(note, at, template);
  let out = note;
  for (const c of [...changes].reverse()) out = out.slice(0, c.from) + c.insert + out.slice(c.to);
  return `${out.slice(0, cursor)}|${out.slice(cursor)}`;
}

describe("templates", () => {
  it.each([
    ["{{title}} {{ TIME }} {{date}}", "Plan 09:07 2026-03-05"],
    ["{{date:dddd}} / {{Date: MMM D }} / {{time:h A}}", "Thursday / Mar 5 / 9 AM"],
    ["{{ title : ignored }} {{unknown}} {title}", "Plan {{unknown}} {title}"],
  ])("fills %j", (template, filled) => {
    expect(fill(template)).toBe(filled);
  });

  it("uses the preferred formats when the placeholder gives none", () => {
    expect(fill("{{time}} {{date}}", { timeFormat: "h:mm a", dateFormat: "D MMMM" })).toBe("9:07 am 5 March");
  });

  const template = "---\nid: T1\ntags: [daily]\nmood: calm\nlist:\n  - a\n  - b\ncreated: x\n---\n\nBody\n";
  it.each([
    // Only the entries the note lacks, never id or created, just before the closing line.
    ["---\nid: N1\ntags: [x]\n---\nText |here\n", "---\nid: N1\ntags: [x]\nmood: calm\nlist:\n  - a\n  - b\n---\nText Body\n|here\n"],
    // A note without front matter gets a block, and a blank line before its text.
    ["Text|", "---\ntags: [daily]\nmood: calm\nlist:\n  - a\n  - b\n---\n\nTextBody\n|"],
    ["|", "---\ntags: [daily]\nmood: calm\nlist:\n  - a\n  - b\n---\nBody\n|"],
    ["\n|", "---\ntags: [daily]\nmood: calm\nlist:\n  - a\n  - b\n---\n\nBody\n|"],
    // Nothing to copy: only the body goes in.
    ["---\ntags: []\nmood: x\nlist: []\n---\n|", "---\ntags: []\nmood: x\nlist: []\n---\nBody\n|"],
  ])("inserting into %j", (note, result) => {
    expect(insert(note, template)).toBe(result);
  });

  it("inserts a template without front matter as it is", () => {
    expect(insert("a|b", "\nline\n")).toBe("aline\n|b");
  });

  it("gives a new note a title heading only when its body has none outside code", () => {
    expect(newNoteText("---\ntags: [x]\n---\nBody\n")).toBe("---\ntags: [x]\n---\n# Untitled\n\nBody\n");
    expect(newNoteText("```\n# not a title\n```\n")).toBe("# Untitled\n\n```\n# not a title\n```\n");
    expect(newNoteText("---\na: 1\n---\n# Mine\n")).toBe("---\na: 1\n---\n# Mine\n");
    expect(newNoteText("## Only a section\n")).toBe("# Untitled\n\n## Only a section\n");
  });

  it("finds templates anywhere under the folder", () => {
    const file = (path: string): TreeEntry => ({ path, name: path.split("/").pop()!, is_dir: false, folder: "user", children: [] });
    const dir = (path: string, children: TreeEntry[]): TreeEntry => ({ path, name: path, is_dir: true, folder: "user", children });
    const tree = [
      dir("Templates", [file("Templates/Daily.md"), dir("Templates/Work", [file("Templates/Work/Meeting.md")]), file("Templates/pic.png")]),
      dir("TemplatesOld", [file("TemplatesOld/X.md")]),
      file("Ideas.md"),
    ];
    expect(templatesIn(tree, "Templates")).toEqual([
      { path: "Templates/Daily.md", title: "Daily", folder: "Templates" },
      { path: "Templates/Work/Meeting.md", title: "Meeting", folder: "Templates/Work" },
    ]);
  });
});
