// Renames and moves from the explorer of the real program: the links into what moved are
// rewritten on disk, and Undo from the toast puts every file back byte for byte.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import { By, Key, launch, readText, waitFor, watchToasts, type Desktop } from "./fixtures/desktop";

let app: Desktop | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});

const poll = <T>(read: () => T | Promise<T>) => expect.poll(read, { timeout: 20_000, interval: 100 });

/** Every file of the cortex outside the program's own folder, path → bytes (base64). */
function snapshot(cortex: string): Record<string, string> {
  const files: Record<string, string> = {};
  const walk = (folder: string) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const abs = join(folder, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== ".quorvane") walk(abs);
      } else {
        files[relative(cortex, abs)] = readFileSync(abs).toString("base64");
      }
    }
  };
  walk(cortex);
  return files;
}

/** Writes notes as another process would and waits until the explorer lists them. */
async function seed(d: Desktop, notes: Record<string, string>) {
  for (const [path, text] of Object.entries(notes)) {
    mkdirSync(join(d.cortex, path, ".."), { recursive: true });
    writeFileSync(join(d.cortex, path), text);
  }
  for (const path of Object.keys(notes).filter((p) => !p.includes("/"))) await d.find(`.file-row[data-path="${path}"]`);
}

const row = (d: Desktop, path: string) => d.find(`.explorer-tree .file-row[data-path="${path}"]`);

/** Opens an explorer row's context menu and picks an item. */
async function menu(d: Desktop, path: string, item: string) {
  await d.driver.actions().contextClick(await row(d, path)).perform();
  const entry = await waitFor(
    `the menu item ${item}`,
    async () => (await d.driver.findElements(By.xpath(`//*[@role='menuitem'][starts-with(normalize-space(), '${item}')]`)))[0],
  );
  await entry.click();
}

/**
 * Types into the focused field. WebKitWebDriver sends a capital letter to a text input as its
 * small letter unless Shift is held, so capitals are typed with Shift down, as a person would.
 */
async function typeText(d: Desktop, text: string) {
  let actions = d.driver.actions();
  for (const c of text) {
    actions = c !== c.toLowerCase() ? actions.keyDown(Key.SHIFT).sendKeys(c.toLowerCase()).keyUp(Key.SHIFT) : actions.sendKeys(c);
  }
  await actions.perform();
}

/** Renames an explorer entry in place, as typed into its name field. */
async function rename(d: Desktop, path: string, name: string) {
  await menu(d, path, "Rename…");
  const field = await d.find('input[aria-label="New name"]');
  await waitFor("the name field to take the focus", () => d.run<boolean>("return document.activeElement === arguments[0]", field));
  // The field opens with its name selected: typing replaces it.
  await typeText(d, name);
  await d.driver.actions().sendKeys(Key.ENTER).perform();
}

/**
 * Opens a note from the explorer and waits for its editor. Under WebKitWebDriver a context
 * click on a row also opens the note; opened first, its editor cannot take the focus from a
 * name field or picker later.
 */
async function openNote(d: Desktop, path: string) {
  await (await row(d, path)).click();
  await waitFor(`${path} in the editor`, () => d.run<boolean>(
    "return document.activeElement?.closest('.note-editor')?.dataset.path === arguments[0]", path));
}

/** Waits for the toast with `message` and presses its Undo. */
async function undoFromToast(d: Desktop, message: string) {
  const toast = await waitFor(
    `the toast “${message}”`,
    async () => (await d.driver.findElements(By.xpath(`//*[contains(concat(' ', @class, ' '), ' toast ')][.//*[@class='toast-message'][normalize-space()='${message}']]`)))[0],
  );
  await toast.findElement(By.xpath(".//button[normalize-space()='Undo']")).click();
}

describe("renames and moves", () => {
  test("renaming a note rewrites the three notes that link to it; Undo restores every byte", async () => {
    app = await launch();
    const d = app;
    await seed(d, {
      "Plan.md": "# Plan\n\nThe steps.\n",
      "Monday.md": "Talked about [[Plan]] today.\n",
      "Team/Goals.md": "# Goals\n\nSee [[Plan|the plan]] and [[Plan#The steps]].\n",
      "Budget.md": "Costs follow [the plan](Plan.md).\r\nNothing else.\r\n",
      "Unrelated.md": "[[Planning]] is another note.\n",
    });
    await row(d, "Team");
    await openNote(d, "Plan.md");
    const before = snapshot(d.cortex);

    await rename(d, "Plan.md", "Roadmap");
    // The rename and the rewrites land one file at a time: wait for all of them together.
    const text = (b64: string | undefined) => (b64 === undefined ? undefined : Buffer.from(b64, "base64").toString());
    await poll(() => {
      const files = snapshot(d.cortex);
      return Object.fromEntries(
        ["Plan.md", "Roadmap.md", "Monday.md", "Team/Goals.md", "Budget.md", "Unrelated.md"].map((p) => [p, text(files[p])]),
      );
    }).toEqual({
      "Plan.md": undefined,
      "Roadmap.md": "# Roadmap\n\nThe steps.\n",
      "Monday.md": "Talked about [[Roadmap]] today.\n",
      "Team/Goals.md": "# Goals\n\nSee [[Roadmap|the plan]] and [[Roadmap#The steps]].\n",
      "Budget.md": "Costs follow [the plan](Roadmap.md).\r\nNothing else.\r\n",
      "Unrelated.md": "[[Planning]] is another note.\n",
    });
    await row(d, "Roadmap.md");

    await undoFromToast(d, "Updated links in 3 notes.");
    await poll(() => snapshot(d.cortex)).toEqual(before);
    await row(d, "Plan.md");
    await waitFor("the renamed row to go", async () => (await d.driver.findElements(By.css('.file-row[data-path="Roadmap.md"]'))).length === 0);
    await d.shot("rename-undo");
  });

  test("Move to… a folder and back with Undo; a folder rename rewrites the link into it", async () => {
    app = await launch();
    const d = app;
    await seed(d, {
      "Ideas.md": "# Ideas\n\nA list.\n",
      "Projects/Index.md": "# Index\n\nAll projects.\n",
      "Links.md": "Start at [[Projects/Index]] or [the index](Projects/Index.md).\n",
    });
    await row(d, "Projects");
    await openNote(d, "Ideas.md");
    const before = snapshot(d.cortex);

    await menu(d, "Ideas.md", "Move to…");
    const picker = await d.find('[role=dialog][aria-label="Move Ideas"]');
    await d.driver.actions().sendKeys("proj").perform();
    await poll(async () => (await picker.findElements(By.css(".picker-row"))).length).toBe(1);
    await d.driver.actions().sendKeys(Key.ENTER).perform();
    await poll(() => [existsSync(join(d.cortex, "Ideas.md")), existsSync(join(d.cortex, "Projects/Ideas.md"))]).toEqual([
      false,
      true,
    ]);
    expect(readText(join(d.cortex, "Projects/Ideas.md"))).toBe("# Ideas\n\nA list.\n");

    await undoFromToast(d, "Moved Ideas to Projects.");
    await poll(() => snapshot(d.cortex)).toEqual(before);
    await row(d, "Ideas.md");

    const toasts = await watchToasts(d);
    await rename(d, "Projects", "Work");
    await poll(() => ({
      links: readText(join(d.cortex, "Links.md")),
      projects: existsSync(join(d.cortex, "Projects")),
      index: readText(join(d.cortex, "Work/Index.md")),
    })).toEqual({
      links: "Start at [[Work/Index]] or [the index](Work/Index.md).\n",
      projects: false,
      index: "# Index\n\nAll projects.\n",
    });
    await row(d, "Work");
    await poll(toasts).toContain("Updated links in 1 note.");
    await d.shot("move-and-folder-rename");
  });
});
