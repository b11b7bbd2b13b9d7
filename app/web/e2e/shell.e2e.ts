import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, test } from "vitest";
import type { Locator, Page } from "playwright-core";
import { openPage, type OpenedPage } from "./fixtures/page";

// Screenshots go to the repository's build folder, where a person can look at them.
const SHOTS = fileURLToPath(new URL("../../../build/screenshots/", import.meta.url));
mkdirSync(SHOTS, { recursive: true });

let opened: OpenedPage | null = null;

afterEach(async () => {
  const problems = opened?.problems ?? [];
  await opened?.close();
  opened = null;
  expect(problems).toEqual([]);
});

async function demo(theme: "dark" | "light", path = "/"): Promise<Page> {
  opened = await openPage({ path, colorScheme: theme });
  opened.page.setDefaultTimeout(20_000);
  await opened.page.getByTestId("file-list").waitFor();
  return opened.page;
}

const shot = (page: Page, name: string) => page.screenshot({ path: `${SHOTS}${name}.png` });

function tabs(page: Page) {
  return page.locator(".pane").evaluateAll((panes) =>
    panes.map((p) => [...p.querySelectorAll(".tab-title")].map((t) => t.textContent)),
  );
}

async function centre(locator: Locator): Promise<{ x: number; y: number }> {
  const box = await locator.boundingBox();
  if (box === null) throw new Error("not visible");
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/** A mouse drag from one element to another (or to a point), in small steps. */
async function drag(page: Page, from: Locator, to: Locator | { x: number; y: number }, options: { release?: boolean } = {}) {
  const a = await centre(from);
  const b = "boundingBox" in to ? await centre(to) : to;
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(a.x + 8, a.y + 4, { steps: 2 });
  await page.mouse.move(b.x, b.y, { steps: 6 });
  if (options.release !== false) await page.mouse.up();
}

async function openNotes(page: Page, names: string[]) {
  for (const name of names) await page.locator(".file-row", { hasText: name }).first().click();
}

describe("the frame", () => {
  for (const theme of ["dark", "light"] as const) {
    test(`screenshots, ${theme}`, async () => {
      const page = await demo(theme);
      await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
      await page.getByTestId("empty-pane").waitFor();
      await page.evaluate(() => document.fonts.ready);
      await shot(page, `frame-${theme}`);

      await openNotes(page, ["Quorvane landing page", "Reading list", "Field notes"]);
      await page.getByRole("button", { name: "Split right" }).first().click();
      await page.locator(".file-row", { hasText: "decisions" }).click();
      await page.locator(".file-row", { hasText: "0001" }).click();
      await expect.poll(() => tabs(page)).toEqual([
        ["Quorvane landing page", "Reading list"],
        ["Field notes", "0001-local-first-storage"],
      ]);
      await page.locator(".tab-body:not([hidden]) .cm-line").first().waitFor();
      await shot(page, `panes-${theme}`);

      await page.evaluate(() => window.dispatchEvent(new Event("quorvane:simulate-model-download")));
      await page.locator(".file-row", { hasText: "Reading list" }).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Delete" }).click();
      await drag(page, page.locator(".file-row", { hasText: "Field notes" }), page.locator(".file-row[data-path='assets']"));
      await page.getByRole("alert").waitFor();
      await page.locator(".tab", { hasText: "Field notes" }).click({ button: "right" });
      await page.getByRole("menu").waitFor();
      await page.getByRole("status").first().waitFor();
      await shot(page, `toasts-${theme}`);

      await page.keyboard.press("Escape");
      await page.getByTestId("user-button").click();
      await page.getByTestId("user-menu").waitFor();
      await shot(page, `user-menu-${theme}`);
    });
  }
});
