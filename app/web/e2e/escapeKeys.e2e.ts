// Escape acts once: a field or a control that does something with it (clears a draft, closes the
// bar or the panel it sits in) keeps it from the page's "go to the graph".
import { afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { openPage, type OpenedPage } from "./fixtures/page";

let opened: OpenedPage | null = null;

afterEach(async () => {
  const problems = opened?.problems ?? [];
  await opened?.close();
  opened = null;
  expect(problems).toEqual([]);
});

const LAYOUT = JSON.stringify({
  v: 2,
  recent: ["ga"],
  root: { type: "group", id: "ga", tabs: [{ kind: "note", path: "Field notes.md" }], active: 0 },
});

const tabsOf = (page: Page) => page.locator(".tab-title").allTextContents();
const focusedLabel = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? null);

/** Opens the Ask bar with Ctrl+K and rests the pointer on it, which keeps it from dozing off. */
async function openAskBar(page: Page) {
  const bar = page.getByTestId("ask-bar");
  await expect
    .poll(async () => {
      if (!(await bar.isVisible())) await page.keyboard.press("Control+K");
      const box = await bar.boundingBox();
      if (box !== null) await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      return bar.isVisible();
    })
    .toBe(true);
}

/** Each case puts the focus somewhere, presses Escape, and says what Escape did there. */
const CASES: Array<[string, (page: Page) => Promise<void>, (page: Page) => Promise<unknown>, unknown]> = [
  [
    "the list property field with a draft",
    async (page) => {
      await page.getByRole("textbox", { name: "Add to aliases" }).fill("Plot diary");
    },
    (page) => page.getByRole("textbox", { name: "Add to aliases", includeHidden: true }).inputValue(),
    "",
  ],
  [
    "the empty list property field",
    async (page) => {
      await page.getByRole("textbox", { name: "Add to aliases" }).focus();
    },
    (page) => page.getByRole("textbox", { name: "Add to aliases", includeHidden: true }).inputValue(),
    "",
  ],
  [
    "the Ask bar's mic, reached with Tab",
    async (page) => {
      await openAskBar(page);
      await page.getByTestId("ask-bar").locator("input").click();
      await page.keyboard.press("Tab");
      await expect.poll(() => focusedLabel(page)).toBe("Hold to talk");
    },
    (page) => page.getByTestId("ask-bar").isVisible(),
    false,
  ],
  [
    "the Ask bar's Ask button",
    async (page) => {
      await openAskBar(page);
      await page.getByTestId("ask-bar").getByRole("button", { name: "Ask", exact: true }).focus();
    },
    (page) => page.getByTestId("ask-bar").isVisible(),
    false,
  ],
  [
    "a button of the find panel",
    async (page) => {
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+F");
      await page.getByRole("button", { name: "Next match" }).focus();
    },
    (page) => page.getByRole("search").count(),
    0,
  ],
  [
    "the search pane's field holding a search",
    async (page) => {
      await page.locator(".activity-bar").getByRole("button", { name: "Search", exact: true }).click();
      await page.getByRole("searchbox", { name: "Search notes" }).fill("garden");
    },
    (page) => page.getByRole("searchbox", { name: "Search notes" }).inputValue(),
    "",
  ],
];

describe("Escape", () => {
  test.each(CASES)("in %s does its own work and does not open the graph", async (_name, focus, effect, expected) => {
    opened = await openPage({ storage: { "quorvane.workspace.v1": LAYOUT } });
    const page = opened.page;
    page.setDefaultTimeout(20_000);
    await page.locator(".property-row").first().waitFor();
    await focus(page);
    await page.keyboard.press("Escape");
    await expect.poll(() => effect(page)).toBe(expected);
    expect(await tabsOf(page)).toEqual(["Field notes"]);
    // With the focus in the note, where nothing takes the key, Escape goes to the graph.
    await page.locator(".cm-content").click();
    await page.keyboard.press("Escape");
    await expect.poll(() => tabsOf(page)).toEqual(["Field notes", "Graph"]);
  });
});
