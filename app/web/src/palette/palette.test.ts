// @vitest-environment jsdom
import { beforeEach, describe, expect, test } from "vitest";
import { pushRecentNote, recentNotes } from "../ui/currentNote";
import { COMMAND_TABLE } from "../ui/commandTable";
import { fuzzyScore, fuzzyWords } from "./fuzzy";
import { paletteItems } from "./paletteItems";
import { keyLabel, matches, type Command } from "../ui/commandRegistry";

const score = (q: string, text: string) => fuzzyScore(fuzzyWords(q), text);

describe("scores and keys of the palette", () => {
  test.each([
    ["op", "Open a note", 14.78, [0, 1]],
    ["on", "Open a note", 14.58, [0, 7]],
  ])("%s against %s scores %f", (q, text, expected, indices) => {
    const m = score(q, text);
    expect(m?.indices).toEqual(indices);
    expect(m?.score).toBeCloseTo(expected, 9);
  });

  test("a title equal to the query gains 20", () => {
    const equal = score("open a note", "Open a note")!.score;
    const longer = score("open a note", "Open a note ")!.score;
    expect(equal - longer).toBeCloseTo(20.02, 9);
  });

  test("«zx» does not match", () => {
    expect(score("zx", "Open a note")).toBeNull();
  });

  test("the table's labels on both platforms; mod+P is Ctrl on Linux and Meta on macOS", () => {
    const search = COMMAND_TABLE.find((c) => c.id === "view.search")!;
    expect([keyLabel(search, false), keyLabel(search, true)]).toEqual(["Ctrl+Shift+F", "⇧⌘F"]);
    const palette = COMMAND_TABLE.find((c) => c.id === "app.palette")!.keys!;
    const press = (mods: { ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean; shiftKey?: boolean }) => ({ key: "p", ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
    expect([false, true].map((mac) => [matches(palette, press({ ctrlKey: true }), mac), matches(palette, press({ metaKey: true }), mac)])).toEqual([
      [true, false],
      [false, true],
    ]);
    expect(matches(palette, press({ ctrlKey: true, altKey: true }), false)).toBe(false);
    expect(matches(palette, press({ ctrlKey: true, shiftKey: true }), false)).toBe(false);
  });
});

describe("the palette's list", () => {
  const cmd = (id: string, title: string, extra: Partial<Command> = {}): Command => ({ id, title, category: "X", run: () => undefined, ...extra });
  const all = [
    cmd("a", "New note"),
    cmd("b", "Find in note"),
    cmd("c", "Hidden", { hidden: true }),
    cmd("d", "Cannot run", { when: () => false }),
    cmd("e", "Documentation", { run: undefined }),
    cmd("f", "Toggle source mode"),
  ];

  test("without a query: recent first in recency order, then the registry order; hidden and unrunnable left out", () => {
    expect(paletteItems(all, ["f", "x", "b"], "").map((i) => [i.command.id, i.recent])).toEqual([
      ["f", true],
      ["b", true],
      ["a", false],
    ]);
  });

  test("with a query: highlights shifted onto the title and a recency bonus", () => {
    const [first] = paletteItems(all, [], "find");
    expect(first?.command.id).toBe("b");
    expect(first?.indices).toEqual([0, 1, 2, 3]);
    // "note" matches both titles; the recent one climbs.
    expect(paletteItems(all, [], "note").map((i) => i.command.id)).toEqual(["a", "b"]);
    expect(paletteItems(all, ["b"], "note").map((i) => i.command.id)).toEqual(["b", "a"]);
  });
});

describe("recent notes", () => {
  beforeEach(() => localStorage.clear());

  test("reopening the first changes nothing; the 51st distinct note pushes out the oldest", () => {
    for (let i = 0; i < 50; i += 1) pushRecentNote(`n${i}.md`);
    const before = recentNotes();
    pushRecentNote("n49.md");
    expect(recentNotes()).toEqual(before);
    pushRecentNote("n50.md");
    const after = recentNotes();
    expect(after).toHaveLength(50);
    expect(after[0]).toBe("n50.md");
    expect(after).not.toContain("n0.md");
  });
});
