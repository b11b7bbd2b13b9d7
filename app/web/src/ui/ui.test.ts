import { describe, expect, test } from "vitest";
import { parseSide } from "./sidebar";
import { errorToastText } from "./toasts";
import { undoMessage } from "./entryOps";

describe("sidebar state", () => {
  test.each([
    [{ width: 100 }, { view: "explorer", width: 220, collapsed: false }],
    [{ width: 5000 }, { view: "explorer", width: 720, collapsed: false }],
    [{ width: "wide" }, { view: "explorer", width: 296, collapsed: false }],
    [{ width: 300.6, view: "search", collapsed: true }, { view: "search", width: 301, collapsed: true }],
    [{ view: "graph", collapsed: "true" }, { view: "explorer", width: 296, collapsed: false }],
    [null, { view: "explorer", width: 296, collapsed: false }],
  ])("stored %j reads %j", (stored, expected) => {
    expect(parseSide(stored)).toEqual(expected);
  });
});

describe("error toasts", () => {
  test.each([
    ["Couldn't move a:", new Error("invalid input: a folder can't go inside itself"), "Couldn't move a: a folder can't go inside itself"],
    ["Couldn't delete b:", "access denied: memory is written by agents", "Couldn't delete b: memory is written by agents"],
    ["Couldn't undo:", new Error("the note moved; access denied: x"), "Couldn't undo: the note moved; access denied: x"],
    ["Couldn't read:", 42, "Couldn't read: 42"],
  ])("%s %s", (prefix, error, text) => {
    expect(errorToastText(prefix, error)).toBe(text);
  });
});

describe("undo toast messages", () => {
  const moved = (path: string, updated: string[], undo: number | null = 3) => ({ path, updated, undo });
  test.each([
    ["a move of an unlinked note", moved("projects/Plan.md", []), "Plan.md", "move", "Moved Plan to projects."],
    ["a move of a linked note", moved("projects/Plan.md", ["x.md"]), "Plan.md", "move", "Moved Plan to projects. Updated links in 1 note."],
    ["a move to the root", moved("Plan.md", ["x.md", "y.md"]), "a/Plan.md", "move", "Moved Plan to the cortex. Updated links in 2 notes."],
    ["a rename of an unlinked note", moved("Plan 2.md", []), "Plan.md", "rename", null],
    ["a rename of a linked note", moved("Plan 2.md", ["x.md"]), "Plan.md", "rename", "Updated links in 1 note."],
    ["a reply without undo", moved("projects/Plan.md", [], null), "Plan.md", "move", null],
  ] as const)("%s", (_name, reply, old, kind, message) => {
    expect(undoMessage({ ...reply, updated: [...reply.updated] }, old, kind)).toBe(message);
  });
});
