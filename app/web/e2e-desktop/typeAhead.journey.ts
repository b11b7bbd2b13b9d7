// Keys typed at once after a shortcut that opens a field, as a quick typist types them: every key
// lands in that field, none in the note that had the focus, and nothing typed after the shortcut
// gets selected (and so replaced by the next key). A new note made with Ctrl+N takes what is
// typed while it is being made.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import { Key, launch, waitFor, type Desktop } from "./fixtures/desktop";

let app: Desktop | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});

const EDITOR = ".tab-body:not([hidden]) .cm-content";
const NOTE = "# Reading list\n\nLinks to read.\n";

/** The focused element's value when it is the field `css` names; undefined while it is not. */
const fieldValue = (d: Desktop, css: string) =>
  d.run<string | null>(
    `const el = document.activeElement;
     return el instanceof HTMLInputElement && el.matches(arguments[0]) ? el.value : null;`,
    css,
  );

/** A key pressed with modifiers held, as one step of a key sequence. */
interface Chord {
  mods: string[];
  key: string;
}
type Step = Chord | string;

interface Case {
  name: string;
  /** The keys from the editor to the word, sent in one go with the word. */
  keys: Step[];
  word: string;
  field: string;
}

const ctrl = (key: string, shift = false): Chord => ({ mods: shift ? [Key.CONTROL, Key.SHIFT] : [Key.CONTROL], key });
const SEARCH = 'input[aria-label="Search notes"]';
const CASES: Case[] = [
  { name: "Ctrl+Shift+F, the search pane", keys: [ctrl("f", true)], word: "links", field: SEARCH },
  { name: "Ctrl+O, the quick switcher", keys: [ctrl("o")], word: "reading", field: 'input[aria-label="Quick switcher"]' },
  { name: "Ctrl+P, the command palette", keys: [ctrl("p")], word: "settings", field: 'input[aria-label="Command palette"]' },
  { name: "Ctrl+F, find in the note", keys: [ctrl("f")], word: "read", field: 'input[aria-label="Find"]' },
  { name: "Ctrl+K, the Ask bar", keys: [ctrl("k")], word: "what to read", field: 'input[aria-label="Ask your memory"]' },
  {
    name: "the explorer's filter, through the palette",
    keys: [ctrl("p"), "show the explorer", Key.ENTER],
    word: "reading",
    field: 'input[aria-label="Filter files"]',
  },
  // Shown again while it holds a search: the old text is selected, so the word replaces it.
  { name: "Ctrl+Shift+F over an earlier search", keys: [ctrl("f", true)], word: "graph", field: SEARCH },
];

describe("typing right after a shortcut", () => {
  test("each field opened by a shortcut holds the whole word typed at once", async () => {
    app = await launch();
    const d = app;
    const type = (...keys: string[]) => d.driver.actions().sendKeys(...keys).perform();
    /** Every step and the word in one sequence of key events, with no pause of ours. */
    const press = (steps: Step[], word: string) => {
      let actions = d.driver.actions();
      for (const step of steps) {
        if (typeof step === "string") actions = actions.sendKeys(step);
        else {
          for (const m of step.mods) actions = actions.keyDown(m);
          actions = actions.sendKeys(step.key);
          for (const m of [...step.mods].reverse()) actions = actions.keyUp(m);
        }
      }
      return actions.sendKeys(word).perform();
    };
    writeFileSync(join(d.cortex, "Reading list.md"), NOTE);
    await (await d.find('.file-row[data-path="Reading list.md"]')).click();
    const editor = await d.find(EDITOR);

    const got: Record<string, string | null> = {};
    for (const c of CASES) {
      // The explorer's filter shows only once another view is in front of it.
      if (c.field.includes("Filter files")) await (await d.find('.activity-bar button[aria-label="Search"]')).click();
      await editor.click();
      await waitFor("the editor's focus", () => d.run<boolean>(`return document.activeElement?.matches(arguments[0]) === true`, EDITOR));
      await press(c.keys, c.word);
      // The keys were all sent before; what the field lacks then is lost.
      got[c.name] = await waitFor(`${c.name} to hold "${c.word}"`, async () => (await fieldValue(d, c.field)) === c.word && c.word, 5_000).catch(
        () => fieldValue(d, c.field),
      );
      if (got[c.name] !== c.word) await d.shot(`type-ahead ${c.name}`);
      // Close what the shortcut opened (a picker's first Escape clears its text), then on.
      if (c.field.includes("Quick switcher") || c.field.includes("Command palette")) {
        await type(Key.ESCAPE, Key.ESCAPE);
        await waitFor("the picker to close", () => d.run<boolean>(`return document.querySelector(".picker") === null`));
      }
      if (c.field.includes("Ask your memory")) {
        await type(Key.ESCAPE);
        await waitFor("the Ask bar to close", () => d.run<boolean>(`return document.querySelector('[data-testid="ask-bar"]').hidden`));
      }
    }
    expect.soft(got).toEqual(Object.fromEntries(CASES.map((c) => [c.name, c.word])));
    // Not a key went to the note that had the focus.
    const docs = () =>
      d.run<string[]>(`return [...document.querySelectorAll(".cm-content")].map((c) => c.cmTile?.root?.view?.state.doc.toString() ?? "")`);
    expect(await docs()).toEqual([NOTE]);

    // A new note: what is typed while it is made is its title; the note shown before keeps its text.
    await editor.click();
    await press([ctrl("n")], "Trip plans");
    await waitFor("the new note's editor", async () => (await docs()).length === 2);
    await waitFor("the new note's title", async () => (await docs()).some((t) => /^# Trip plans$/m.test(t))).catch(() => undefined);
    expect((await docs()).map((t) => t.replace(/^---\n[^]*?\n---\n\n/, ""))).toEqual([NOTE, "# Trip plans\n\n"]);
  });
});
