// Writing a note in the real program: a new note takes its file name from the title typed
// into it, and what is written in the editor reaches the file on disk: a heading, a table
// aligned once the cursor leaves it, a link picked from completion and a task ticked by a click.
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import { By, Key, launch, readText, waitFor, type Desktop } from "./fixtures/desktop";

let app: Desktop | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});

const poll = <T>(read: () => T | Promise<T>) => expect.poll(read, { timeout: 20_000, interval: 100 });
/** A new note's front matter, which the program writes and keeps: its id and dates. */
const FRONT = /^---\nid: [0-9A-Z]{26}\ncreated: [0-9TZ:-]+\nupdated: [0-9TZ:-]+\n---\n\n/;
/** A note's text below its front matter; undefined while it has none (or no file). */
const body = (text: string | undefined) => (text !== undefined && FRONT.test(text) ? text.replace(FRONT, "") : undefined);
const EDITOR = ".tab-body:not([hidden]) .cm-content";

/** The shown editor's text, read from CodeMirror's own state. */
const docText = (d: Desktop) =>
  d.run<string>(`
    const content = document.querySelector(${JSON.stringify(EDITOR)});
    return content?.cmTile?.root?.view?.state.doc.toString() ?? "";
  `);

/** Switches the theme through Settings › General and closes the settings again. */
async function setTheme(d: Desktop, theme: "Light" | "Dark") {
  await (await d.find('.activity-bar button[aria-label="Settings"]')).click();
  const settings = await d.find('[data-testid="settings"]');
  await settings.findElement(By.xpath(".//*[@role='tab'][normalize-space()='General']")).click();
  await settings.findElement(By.xpath(`.//*[@role='radio'][normalize-space()='${theme}']`)).click();
  await waitFor(`the ${theme} theme`, () => d.run<boolean>("return document.documentElement.dataset.theme === arguments[0]", theme.toLowerCase()));
  await d.driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor("the settings to close", async () => (await d.driver.findElements(By.css('[data-testid="settings"]'))).length === 0);
}

describe("writing a note", () => {
  test("a new note is named after its title; heading, table, link and task reach the file", async () => {
    app = await launch();
    const d = app;
    const driver = d.driver;
    // A note to link to, written by another process.
    writeFileSync(join(d.cortex, "Reading list.md"), "# Reading list\n\n- The first book\n");
    await d.find(`.file-row[data-path="Reading list.md"]`);

    await (await d.find('button[aria-label="New note, new folder, …"]')).click();
    await (await d.find("[role=menuitem]")).findElement(By.xpath("//*[@role='menuitem'][normalize-space()='New note']")).click();
    await d.find(EDITOR);
    await waitFor("the new note on disk", () => existsSync(join(d.cortex, "Untitled.md")));
    // The new note opens with its title selected and the editor focused: typing replaces it.
    await waitFor("the editor to take the focus", () =>
      d.run<boolean>(`return document.activeElement === document.querySelector(${JSON.stringify(EDITOR)})`),
    );
    const type = (...keys: string[]) => driver.actions().sendKeys(...keys).perform();
    await type("Trip to Lisbon", Key.END, Key.ENTER, Key.ENTER);

    await type("## Packing", Key.ENTER, Key.ENTER);
    await type("| Day | Place |", Key.ENTER, "|---|---|", Key.ENTER, "| Mon | Alfama district |");
    // Still inside the table: it stays as typed.
    await poll(() => docText(d)).toContain("| Mon | Alfama district |");
    await type(Key.ENTER, Key.ENTER);

    await type("See [[Readi");
    const first = async () => {
      const items = await driver.findElements(By.css(".cm-tooltip-autocomplete li"));
      return items.length === 0 ? undefined : items[0]?.getText();
    };
    await poll(first).toBe("Reading list");
    // The list takes keys only a moment after it settled, as it does for a person.
    await driver.sleep(300);
    await type(Key.ENTER);
    await poll(() => docText(d)).toContain("See [[Reading list]]");
    await type(Key.END, Key.ENTER, Key.ENTER, "- [ ] Book the train");

    // The new note's own blank lines below its title stay below what was typed.
    const table = ["| Day | Place           |", "| --- | --------------- |", "| Mon | Alfama district |"].join("\n");
    const expected = `# Trip to Lisbon\n\n## Packing\n\n${table}\n\nSee [[Reading list]]\n\n- [ ] Book the train\n\n`;
    await poll(async () => body(await docText(d))).toBe(expected);

    // Saved, then named after the title once the cursor left the title line.
    const file = join(d.cortex, "Trip to Lisbon.md");
    await poll(() => body(readText(file))).toBe(expected);
    expect(existsSync(join(d.cortex, "Untitled.md"))).toBe(false);
    await poll(async () => (await d.find(".tab-body:not([hidden]) .note-editor")).getAttribute("data-path")).toBe("Trip to Lisbon.md");
    await poll(() => d.run<string[]>("return [...document.querySelectorAll('.tab-title')].map((t) => t.textContent)")).toEqual(["Trip to Lisbon"]);

    // A click on the task's box ticks it in the file.
    await type(Key.ARROW_UP);
    const box = await d.find(`${EDITOR} input[type=checkbox][aria-label="To do"]`);
    await box.click();
    await poll(() => body(readText(file))).toBe(expected.replace("- [ ]", "- [x]"));
    await d.find(`${EDITOR} input[type=checkbox][aria-label="Done"]`);
    expect(readText(join(d.cortex, "Reading list.md"))).toBe("# Reading list\n\n- The first book\n");

    await setTheme(d, "Light");
    await d.shot("new-note-light");
    await setTheme(d, "Dark");
    await d.shot("new-note-dark");
  });
});
