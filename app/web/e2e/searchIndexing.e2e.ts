// The search pane while the program's index catches up with the notes, its result rows for
// hits on heading lines, and the search-model indicator when a download starts after load.
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { openPage, type OpenedPage, type OpenOptions } from "./fixtures/page";

const SHOTS = fileURLToPath(new URL("../../../build/screenshots/", import.meta.url));
mkdirSync(SHOTS, { recursive: true });

let opened: OpenedPage | null = null;

afterEach(async () => {
  const problems = opened?.problems ?? [];
  await opened?.close();
  opened = null;
  expect(problems).toEqual([]);
});

async function start(options: OpenOptions = {}): Promise<Page> {
  opened = await openPage(options);
  opened.page.setDefaultTimeout(20_000);
  await opened.page.locator(".pane").first().waitFor();
  return opened.page;
}

function hits(n: number) {
  return Array.from({ length: n }, (_, i) => ({
    note_id: `n${i}`,
    path: `Kiwi ${i}.md`,
    title: `Kiwi ${i}`,
    folder: "user",
    status: null,
    heading_path: `Kiwi ${i}`,
    snippet: "\u0002kiwi\u0003 grows on vines",
    score: 1,
    relevance: 1,
    breakdown: {},
  }));
}

async function searchFor(page: Page, text: string) {
  await page.locator(".activity-bar").getByRole("button", { name: "Search", exact: true }).click();
  await page.getByRole("searchbox", { name: "Search notes" }).fill(text);
}

const count = (page: Page) => page.locator(".search-count").textContent();
const searches = (page: Page) => page.evaluate(() => window.__fakeBridge?.calls.filter((c) => c.cmd === "search").length ?? 0);

describe("search while indexing", () => {
  test("the pane says the index is catching up and searches again when it has", async () => {
    const page = await start({
      bridge: { replies: { index_status: { value: { indexing: true } }, search: [{ value: hits(2) }, { value: hits(3) }] } },
    });
    await searchFor(page, "kiwi");
    await expect.poll(() => count(page)).toBe("2 notes");
    const notice = page.getByRole("status").filter({ hasText: "Still indexing your notes" });
    await notice.waitFor();
    await page.screenshot({ path: `${SHOTS}search-indexing.png` });

    const told = await page.evaluate(() => window.__fakeBridge?.emit("indexing-changed", { indexing: false }) ?? 0);
    expect(told).toBeGreaterThan(0);
    await expect.poll(() => count(page)).toBe("3 notes");
    expect(await searches(page)).toBe(2);
    expect(await notice.count()).toBe(0);
  });

  test("indexing that starts later is told too", async () => {
    const page = await start({
      bridge: { replies: { index_status: { value: { indexing: false } }, search: [{ value: hits(2) }, { value: hits(4) }] } },
    });
    await searchFor(page, "kiwi");
    await expect.poll(() => count(page)).toBe("2 notes");
    const notice = page.getByRole("status").filter({ hasText: "Still indexing your notes" });
    await expect.poll(() => page.evaluate(() => window.__fakeBridge?.listenerCount("indexing-changed") ?? 0)).toBeGreaterThan(0);
    await page.evaluate(() => window.__fakeBridge?.emit("indexing-changed", { indexing: true }));
    await notice.waitFor();
    await page.evaluate(() => window.__fakeBridge?.emit("indexing-changed", { indexing: false }));
    await expect.poll(() => count(page)).toBe("4 notes");
    expect(await notice.count()).toBe(0);
  });
});

describe("search rows", () => {
  test("a hit on a heading line names the heading and shows no empty heading line", async () => {
    const page = await start();
    await searchFor(page, "observations");
    const row = page.locator(".search-result", { has: page.locator(".search-result-title", { hasText: /^Field notes$/ }) });
    await row.waitFor();
    expect(await row.locator(".search-result-heading").textContent()).toBe("Observations");
    const empty = await page
      .locator(".search-result-heading")
      .evaluateAll((els) => els.filter((el) => (el.textContent ?? "").trim() === "").length);
    expect(empty).toBe(0);
    await page.screenshot({ path: `${SHOTS}search-heading-hit.png` });
  });
});

describe("search-model indicator", () => {
  test("nothing while no download runs; a download that starts with later indexing shows", async () => {
    const page = await start({
      bridge: {
        replies: {
          index_status: { value: { indexing: false } },
          search_model_download: [{ value: null }, { value: [1_338_061, 133_806_100] }, { value: null }],
        },
      },
    });
    const indicator = page.getByTestId("model-indicator");
    const asked = () => page.evaluate(() => window.__fakeBridge?.calls.filter((c) => c.cmd === "search_model_download").length ?? 0);
    await expect.poll(asked).toBe(1);
    expect(await indicator.count()).toBe(0);
    await expect.poll(() => page.evaluate(() => window.__fakeBridge?.listenerCount("indexing-changed") ?? 0)).toBeGreaterThan(0);
    await page.evaluate(() => window.__fakeBridge?.emit("indexing-changed", { indexing: true }));
    await expect.poll(() => (indicator.count().then((n) => (n === 0 ? null : indicator.textContent())))).toBe("Search model 1%");
    // The next poll hears that it ended.
    await expect.poll(() => indicator.count()).toBe(0);
  });
});
