// A table edited and then left is written aligned, also when the autosave already wrote it as
// typed (the table holding the cursor stays as typed while the editor has the focus).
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

const PATH = "T.md";
const CONTENT = "# T\n\n| a | b |\n|--|--|\n| né | x |\n\nafter\n";
const ALIGNED = "# T\n\n| a   | b   |\n| --- | --- |\n| zné | x   |\n\nafter\n";

const editor = (page: Page) => page.locator(".tab-body:not([hidden]) .cm-content");
const saves = (page: Page) =>
  page.evaluate(
    () =>
      window.__fakeBridge?.calls.filter((c) => c.cmd === "save_note").map((c) => (c.args as { content: string }).content) ?? [],
  );

async function openNote(): Promise<Page> {
  const summary = { id: PATH, path: PATH, title: "T", folder: "user", kind: null, status: null, source: null, created: null, updated: null, review_due: null };
  opened = await openPage({
    storage: {
      "quorvane.workspace.v1": JSON.stringify({ v: 2, recent: ["ga"], root: { type: "group", id: "ga", tabs: [{ kind: "note", path: PATH }], active: 0 } }),
    },
    bridge: {
      replies: {
        tree: { value: [{ path: PATH, name: PATH, is_dir: false, folder: "user", children: [] }] },
        tags: { value: [] },
        read_note: { value: { summary, content: CONTENT, writable: true, tags: [], backlinks: [], outgoing: [] } },
        save_note: { value: null },
      },
    },
  });
  opened.page.setDefaultTimeout(20_000);
  await editor(opened.page).waitFor();
  return opened.page;
}

describe("a table left after the autosave wrote it", () => {
  test.each([
    ["the editor loses the focus", "blur"],
    ["the tab closes", "close"],
  ])("is saved aligned when %s", async (_name, how) => {
    const page = await openNote();
    await editor(page).locator("table.qv-table td").first().click();
    await page.keyboard.type("z");
    // The autosave writes the table as typed: the cursor is still in it.
    await expect.poll(() => saves(page)).toEqual([CONTENT.replace("| né |", "| zné |")]);
    if (how === "blur") await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    else await page.locator(".tab").first().getByRole("button", { name: /close/i }).click();
    await expect.poll(async () => (await saves(page)).at(-1)).toBe(ALIGNED);
  });
});
