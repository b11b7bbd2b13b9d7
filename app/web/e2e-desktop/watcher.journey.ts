// Files changed by another process: the program watches its cortex, so a note written there
// with a plain file write shows in the explorer and in search, and a note open in the editor
// shows what was written over it on disk.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import { By, launch, waitFor, type Desktop } from "./fixtures/desktop";

let app: Desktop | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});

const activeTabTitle = (desktop: Desktop) =>
  desktop.run<string | null>(`return document.querySelector('.tab[aria-selected="true"] .tab-title')?.textContent ?? null;`);

/** The text of the editor in front. */
const editorText = (desktop: Desktop) =>
  desktop.run<string | null>(`return document.querySelector('.tab-body:not([hidden]) .cm-content')?.innerText ?? null;`);

describe("files written by another process", () => {
  test("a new note shows in the explorer and in search; an open note shows its new text", { timeout: 90_000 }, async () => {
    app = await launch();
    const d = app.driver;

    // Search, waiting for a word no note holds yet.
    await (await app.find('.activity-bar button[aria-label="Search"]')).click();
    const field = await app.find('input[aria-label="Search notes"]');
    await field.sendKeys("quillwort");
    await waitFor("an empty search", async () => (await d.findElements(By.xpath("//p[@class='search-status' and contains(., 'Nothing matches')]"))).length === 1);

    const file = join(app.cortex, "Marsh walk.md");
    const first = "# Marsh walk\n\nFound quillwort by the ditch.\n";
    writeFileSync(file, first);
    // The explorer stays mounted behind the search pane, so both are watched at once. How soon
    // is no test's to judge: on a loaded machine it may take longer than on an idle one.
    await waitFor("the note in search and in the explorer", async () => {
      const [titles, rows] = await app!.run<[string[], number]>(
        `return [[...document.querySelectorAll('.search-result-title')].map((e) => e.textContent), document.querySelectorAll('.file-row[data-path="Marsh walk.md"]').length];`,
      );
      return titles.includes("Marsh walk") && rows === 1;
    });
    await (await app.find('.activity-bar button[aria-label="Explorer"]')).click();

    // Open it, then another process writes over it: the editor follows, and the program leaves the
    // new text on disk as it was written.
    await (await app.find('.file-row[data-path="Marsh walk.md"]')).click();
    await waitFor("the note in front", async () => (await activeTabTitle(app!)) === "Marsh walk");
    await waitFor("the note's text in the editor", async () => (await editorText(app!))?.includes("Found quillwort by the ditch.") === true);
    const second = "# Marsh walk\n\nThe quillwort was gone by autumn.\n\n- [ ] Look again in spring\n";
    writeFileSync(file, second);
    await waitFor("the new text in the editor", async () => {
      const text = await editorText(app!);
      return text?.includes("The quillwort was gone by autumn.") === true && !text.includes("by the ditch");
    });
    expect(readFileSync(file, "utf8")).toBe(second);
    await app.shot("watcher");
  });
});
