// Link completion, the block menu, templates and daily notes in Chromium, on the demo cortex
// with the page clock set to Thursday 5 March 2026.
import { afterEach, describe, expect, test } from "vitest";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { openPage, type OpenedPage } from "./fixtures/page";

let opened: OpenedPage | null = null;

afterEach(async () => {
  const problems = opened?.problems ?? [];
  await opened?.close();
  opened = null;
  expect(problems).toEqual([]);
});

const MARCH_5 = new Date(2026, 2, 5, 9, 30);
/** Polls with room for a loaded machine. */
const poll = <T>(read: () => T | Promise<T>) => expect.poll(read, { timeout: 20_000 });
const layoutOf = (paths: string[]) =>
  JSON.stringify({ v: 2, recent: ["ga"], root: { type: "group", id: "ga", tabs: paths.map((path) => ({ kind: "note", path })), active: 0 } });
const editor = (page: Page) => page.locator(".tab-body:not([hidden]) .cm-content");
const header = (page: Page) => page.locator(".tab-body:not([hidden]) .note-header");
const popup = (page: Page) => page.locator(".cm-tooltip-autocomplete");
const offers = (page: Page) => popup(page).locator("li");

/** The demo with notes open; the sidebar (and its graph) only for pictures. */
async function demo(paths: string[], theme?: "dark" | "light"): Promise<Page> {
  const side = theme === undefined ? '{"width":240,"collapsed":true}' : '{"width":240}';
  opened = await openPage({
    clock: MARCH_5,
    colorScheme: theme ?? "dark",
    storage: { "quorvane.workspace.v1": layoutOf(paths), "quorvane.side.v1": side },
  });
  opened.page.setDefaultTimeout(20_000);
  if (paths.length > 0) await editor(opened.page).waitFor();
  return opened.page;
}

/** Picks the selected offer, as a person would, a moment after the list settled. */
async function pick(page: Page) {
  await page.waitForTimeout(200);
  await page.keyboard.press("Enter");
}

/** Puts the cursor at the end of the note on a new line. */
async function newLine(page: Page) {
  await editor(page).click();
  await page.keyboard.press("Control+End");
  await page.keyboard.press("Enter");
}

const text = (page: Page) =>
  page.evaluate(() => {
    const content = document.querySelector(".tab-body:not([hidden]) .cm-content") as
      | (Element & { cmTile?: { root?: { view?: { state: { doc: { toString(): string } } } } } })
      | null;
    return content?.cmTile?.root?.view?.state.doc.toString() ?? "";
  });

describe("daily notes", () => {
  test("today's note is made from the template and ‹ steps to yesterday's", async () => {
    const page = await demo([]);
    await page.locator(".app").waitFor();
    await page.keyboard.press("Control+Shift+T");
    // The editor's code loads with the first note tab.
    await editor(page).waitFor({ timeout: 20_000 });
    await poll(() => header(page).locator(".note-crumbs").textContent()).toBe("Daily2026-03-05");
    await poll(() => editor(page).textContent()).toContain("Thursday, March 5");
    const day = header(page).locator(".daily-day");
    await expect.poll(() => day.textContent()).toBe("Thu");
    await expect.poll(() => day.getAttribute("data-tip")).toBe("Thursday, March 5, 2026");

    await header(page).getByRole("button", { name: "Previous daily note" }).click();
    await poll(() => header(page).locator(".note-crumbs").textContent()).toBe("Daily2026-03-04");
    await expect.poll(() => header(page).locator(".daily-day").textContent()).toBe("Wed");
    await poll(() => editor(page).textContent()).toContain("Reviewed");
    // Nothing before yesterday: the note stays.
    await header(page).getByRole("button", { name: "Previous daily note" }).click();
    await header(page).getByRole("button", { name: "Next daily note" }).click();
    await poll(() => header(page).locator(".note-crumbs").textContent()).toBe("Daily2026-03-05");

    // Opening today again opens the same note, never a numbered copy.
    await page.keyboard.press("Control+Shift+T");
    await poll(() => page.locator(".tab-body:not([hidden]) .note-editor").getAttribute("data-path")).toBe("Daily/2026-03-05.md");
    await expect.poll(() => page.locator(".tab-title", { hasText: "(1)" }).count()).toBe(0);
  });
});

describe("link completion", () => {
  test("offers ranked notes and the create offer, and writes the link once", async () => {
    const page = await demo(["Field notes.md"]);
    await newLine(page);
    await page.keyboard.type("[[Rea");
    await poll(async () => {
      const shown = await offers(page).allTextContents();
      return [shown[0], shown.at(-1)];
    }).toEqual(["Reading list", "Create note “Rea”"]);
    await page.keyboard.type("ding list");
    await poll(() => offers(page).allTextContents()).toEqual(["Reading list"]);
    await pick(page);
    await poll(() => text(page)).toContain("\n[[Reading list]]");
    expect(await text(page)).not.toContain("]]]]");

    await page.keyboard.type(" ![[Rea");
    await page.waitForTimeout(300);
    await expect.poll(() => popup(page).count()).toBe(0);
  });

  test("the block menu inserts a table with the first Column selected; /image opens the file chooser", async () => {
    const page = await demo(["Field notes.md"]);
    // Listening early: file choosers are caught only once the browser was told to.
    let choosers = 0;
    page.on("filechooser", () => (choosers += 1));
    await newLine(page);
    await page.keyboard.type("/");
    await poll(() => offers(page).count()).toBe(11);
    await page.keyboard.type("tab");
    await poll(() => offers(page).allTextContents()).toEqual(["Table| |"]);
    await pick(page);
    await poll(() => text(page)).toContain("| Column | Column |\n| --- | --- |\n|  |  |");
    await expect.poll(() => page.evaluate(() => getSelection()?.toString())).toBe("Column");
    await page.keyboard.type("Name");
    await poll(() => text(page)).toContain("| Name | Column |");
    // Tab goes to the next field; Escape leaves the fields.
    await page.keyboard.press("Tab");
    await expect.poll(() => page.evaluate(() => getSelection()?.toString())).toBe("Column");
    await page.keyboard.press("Escape");

    await page.keyboard.press("Control+End");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await page.keyboard.type("text /tab");
    await page.waitForTimeout(300);
    await expect.poll(() => popup(page).count()).toBe(0);

    await page.keyboard.press("Enter");
    await page.keyboard.type("/ima");
    await poll(() => offers(page).allTextContents()).toEqual(["Imagefile"]);
    await pick(page);
    await poll(() => text(page)).not.toContain("/ima");
    await poll(() => choosers).toBe(1);
  });

  test("/dictation starts dictation into the note", async () => {
    const page = await demo(["Field notes.md"]);
    await newLine(page);
    await page.keyboard.type("/dict");
    await poll(() => offers(page).allTextContents()).toEqual(["Dictationspeak"]);
    await pick(page);
    await header(page).getByText("Listening…").waitFor();
    expect(await text(page)).not.toContain("/dict");
  });
});

describe("screenshots", () => {
  const shots = fileURLToPath(new URL("../../../build/screenshots/", import.meta.url));
  mkdirSync(shots, { recursive: true });
  test.each(["dark", "light"] as const)("completion and the block menu (%s)", async (theme) => {
    const page = await demo(["Field notes.md"], theme);
    await newLine(page);
    await page.keyboard.type("See [[");
    await poll(() => offers(page).count()).toBeGreaterThan(3);
    await page.screenshot({ path: `${shots}completion-${theme}.png` });
    await page.keyboard.press("Escape");
    await page.keyboard.press("Enter");
    await page.keyboard.type("/");
    await poll(() => offers(page).count()).toBe(11);
    await page.screenshot({ path: `${shots}block-menu-${theme}.png` });
  });
});
