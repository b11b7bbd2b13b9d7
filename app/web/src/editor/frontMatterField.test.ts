import { describe, expect, test } from "vitest";
import { EditorSelection, EditorState } from "@codemirror/state";
import { setList } from "./frontMatter";
import { bodyStartIn, frontMatterExtension, frontMatterOf, PROPERTIES_EVENT } from "./frontMatterField";
import { tagsOf } from "./properties";

const TEXT = "---\nid: a\ntags: [x]\n---\n\n# Plan\n";
const BODY = TEXT.indexOf("# Plan");
const stateOf = (doc: string) => EditorState.create({ doc, extensions: frontMatterExtension() });

describe("the front matter in the editor", () => {
  test("typing above the body inserts at the body start and keeps the block", () => {
    const state = stateOf(TEXT);
    expect(bodyStartIn(state)).toBe(BODY);
    const tr = state.update({ changes: { from: 5, to: 6, insert: "Hi " }, userEvent: "input.type" });
    expect(tr.newDoc.toString()).toBe(`${TEXT.slice(0, BODY)}Hi # Plan\n`);
    expect(tr.newSelection.main.head).toBe(BODY + 3);
  });

  test("select-all and delete keeps the front matter", () => {
    const state = stateOf(TEXT);
    const tr = state.update({ changes: { from: 0, to: TEXT.length }, userEvent: "delete.selection" });
    expect(tr.newDoc.toString()).toBe(TEXT.slice(0, BODY));
    expect(tagsOf(frontMatterOf(tr.state))).toEqual(["x"]);
  });

  test("typing into a text that ends at the body start begins a line of its own", () => {
    const state = stateOf("---\nid: a\n---");
    const tr = state.update({ changes: { from: 0, insert: "x" }, userEvent: "input.type" });
    expect(tr.newDoc.toString()).toBe("---\nid: a\n---\nx");
  });

  test("panel edits, reloads and undo pass unchanged and re-read the block", () => {
    const state = stateOf(TEXT);
    const change = setList(TEXT, frontMatterOf(state), "tags", ["x", "y"]);
    const panel = state.update({ changes: change ?? [], userEvent: PROPERTIES_EVENT });
    expect(panel.newDoc.toString()).toBe(TEXT.replace("[x]", "[x, y]"));
    expect(tagsOf(frontMatterOf(panel.state))).toEqual(["x", "y"]);
    const reload = state.update({ changes: { from: 0, to: TEXT.length, insert: "plain" } });
    expect(reload.newDoc.toString()).toBe("plain");
    expect(frontMatterOf(reload.state)).toBeNull();
  });

  test("a cursor put above the body moves to the body start", () => {
    const state = stateOf(TEXT);
    expect(state.update({ selection: EditorSelection.cursor(0) }).newSelection.main.head).toBe(BODY);
    expect(state.update({ selection: EditorSelection.cursor(BODY + 2) }).newSelection.main.head).toBe(
      BODY + 2,
    );
  });
});
