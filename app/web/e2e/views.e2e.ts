// The outline pane and the due, trash and attachment tabs, on the demo and the fake bridge.
import { afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { openPage, type OpenedPage, type OpenOptions } from "./fixtures/page";
import type { RecordedCall } from "./fixtures/fakeBridge";

let opened: OpenedPage | null = null;

afterEach(async () => {
  const problems = opened?.problems ?? [];
  await opened?.close();
  opened = null;
  expect(problems).toEqual([]);
});

type TabSpec = { kind: string; path?: string };
const layoutOf = (tabs: TabSpec[], active = 0) =>
  JSON.stringify({ v: 2, recent: ["g1"], root: { type: "group", id: "g1", tabs, active } });

async function start(tabs: TabSpec[], options: OpenOptions = {}): Promise<Page> {
  opened = await openPage({
    path: "/?nodes=300",
    ...options,
    storage: { "quorvane.workspace.v1": layoutOf(tabs), ...(options.storage ?? {}) },
  });
  opened.page.setDefaultTimeout(20_000);
  await opened.page.locator(".pane").first().waitFor();
  return opened.page;
}

const callsOf = (page: Page, cmd: string) =>
  page.evaluate((c) => window.__fakeBridge!.calls.filter((x) => x.cmd === c), cmd) as Promise<RecordedCall[]>;
const demo = <T>(page: Page, cmd: string, args: Record<string, unknown>) =>
  page.evaluate(([c, a]) => (window as unknown as { __askProbe: { invoke(c: string, a: unknown): Promise<unknown> } }).__askProbe.invoke(c as string, a), [cmd, args] as const) as Promise<T>;
const toasts = (page: Page) => page.locator(".toast");
const tab = (page: Page, title: string) => page.locator(".tab", { has: page.locator(".tab-title", { hasText: title }) });

describe("the due and trash tabs on the demo", () => {
  test("the empty due list, then deleting, restoring under a numbered name, and emptying the trash", async () => {
    const page = await start([{ kind: "due" }, { kind: "trash" }], { clock: true });
    await page.getByText("Nothing is due. Every fact was checked recently.").waitFor();

    await demo(page, "delete_note", { path: "Reading list.md" });
    await demo(page, "create_note", { dir: "", title: "Reading list", body: null });
    await tab(page, "Trash").click();
    const view = page.getByTestId("trash-view");
    await view.getByRole("heading", { name: "1 deleted note" }).waitFor();
    await expect.poll(() => view.locator(".trash-name").allTextContents()).toEqual(["Reading list"]);
    await expect.poll(() => view.locator(".trash-meta").allTextContents()).toEqual(["the cortex · deleted just now"]);

    await view.getByRole("button", { name: "Restore Reading list" }).click();
    const restored = toasts(page).filter({ hasText: "Restored Reading list (1) to the cortex." });
    await restored.waitFor();
    await view.getByRole("heading", { name: "The trash is empty." }).waitFor();
    // The page clock holds the toast's entry animation still; the button is there all the same.
    await restored.getByRole("button", { name: "Open" }).click({ force: true });
    await tab(page, "Reading list (1)").waitFor();

    await demo(page, "delete_note", { path: "Field notes.md" });
    await demo(page, "delete_note", { path: "Reading list (1).md" });
    await tab(page, "Trash").click();
    await view.getByRole("heading", { name: "2 deleted notes" }).waitFor();
    await view.getByRole("button", { name: "Empty trash" }).click();
    await view.getByRole("button", { name: "Click again to delete them for good" }).waitFor();
    await page.clock.fastForward(4100);
    await view.getByRole("button", { name: "Empty trash" }).waitFor();
    await expect.poll(() => view.locator(".trash-row").count()).toBe(2);
    await view.getByRole("button", { name: "Empty trash" }).click();
    await view.getByRole("button", { name: "Click again to delete them for good" }).click();
    await toasts(page).filter({ hasText: "Deleted 2 notes for good." }).waitFor();
    await view.getByRole("heading", { name: "The trash is empty." }).waitFor();
  });

  test("an image attachment shows from a blob URL", async () => {
    const page = await start([{ kind: "asset", path: "assets/photo-0.svg" }]);
    const image = page.getByTestId("asset-view").getByRole("img", { name: "photo-0.svg" });
    await image.waitFor();
    await expect.poll(() => image.getAttribute("src")).toMatch(/^blob:/);
    // The image decodes after its address is set.
    await expect.poll(() => image.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0)).toBe(true);
  });
});

describe("trash and attachments on the desktop bridge", () => {
  test("a refused restore shows the error without its prefix; another file is a card that opens in the default app", async () => {
    const page = await start([{ kind: "trash" }, { kind: "asset", path: "assets/report.xlsx" }], {
      bridge: {
        replies: {
          trash_list: { value: [{ path: ".trash/notes/Plan.md", original: "notes/Plan.md", deleted: Math.floor(Date.now() / 1000) - 7200 }] },
          trash_restore: { error: "invalid input: x" },
        },
      },
    });
    const view = page.getByTestId("trash-view");
    await expect.poll(() => view.locator(".trash-meta").textContent()).toMatch(/^notes · deleted (2 h ago|yesterday)$/);
    await view.getByRole("button", { name: "Restore Plan" }).click();
    await toasts(page).filter({ hasText: "Couldn't restore Plan: x" }).waitFor();

    await tab(page, "report.xlsx").click();
    const asset = page.getByTestId("asset-view");
    await expect.poll(() => asset.locator(".asset-ext").textContent()).toBe("XLSX");
    await expect.poll(() => asset.locator(".asset-name").textContent()).toBe("report.xlsx");
    await asset.getByRole("button", { name: "Open in default app" }).click();
    await expect.poll(async () => (await callsOf(page, "open_asset")).map((c) => c.args)).toEqual([{ path: "assets/report.xlsx" }]);
  });
});

const PLAN = [
  "---",
  "title: Plan",
  "---",
  "## Intro",
  ...Array.from({ length: 40 }, (_, i) => `Line ${i} of the introduction.\n`),
  "### Detail",
  ...Array.from({ length: 40 }, (_, i) => `Detail ${i}.\n`),
  "```",
  "## Not a heading",
  "```",
  "> ## Quoted",
  "",
  "## Budget",
  "Short.",
  "",
].join("\n");

const noteView = {
  summary: { id: "plan", path: "Plan.md", title: "Plan", folder: "user", kind: null, status: null, source: null, created: null, updated: null, review_due: null },
  content: PLAN,
  writable: true,
  tags: [],
  backlinks: [],
  outgoing: [],
};

describe("the outline", () => {
  test("rows by level, the heading at the bottom when scrolled to the end, copying a link and bookmarking", async () => {
    const page = await start([{ kind: "note", path: "Plan.md" }], {
      bridge: {
        replies: {
          tree: { value: [{ path: "Plan.md", name: "Plan.md", is_dir: false, folder: "user", children: [] }] },
          read_note: { value: noteView },
        },
      },
      storage: { "quorvane.side.v1": JSON.stringify({ view: "outline", width: 300, collapsed: false }) },
    });
    await opened!.context.grantPermissions(["clipboard-read", "clipboard-write"]);
    const outline = page.getByTestId("outline");
    await outline.waitFor();
    await expect.poll(() => outline.locator(".outline-text").allTextContents()).toEqual(["Intro", "Detail", "Quoted", "Budget"]);
    const pads = await outline.locator(".outline-row").evaluateAll((rows) => rows.map((r) => getComputedStyle(r).paddingLeft));
    expect(pads).toEqual(["12px", "26px", "12px", "12px"]);
    // At the top the note's header comes first: nothing or the first heading is marked.
    await expect.poll(() => outline.locator("[aria-current] .outline-text").allTextContents()).not.toContain("Budget");

    await page.locator(".note-scroll").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expect.poll(() => outline.locator("[aria-current] .outline-text").textContent()).toBe("Budget");

    const budget = outline.locator(".outline-row", { hasText: "Budget" });
    await budget.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Copy link to heading" }).click();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe("[[Plan#Budget]]");
    await budget.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Bookmark heading" }).click();
    await expect
      .poll(async () => (await callsOf(page, "prefs_save")).at(-1)?.args)
      .toEqual({ name: "bookmarks", value: { items: [{ type: "heading", path: "Plan.md", subpath: "#Budget" }] } });
    await budget.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Remove bookmark" }).waitFor();
    await page.keyboard.press("Escape");

    // A click puts the cursor at the end of the heading's line.
    await outline.locator(".outline-row", { hasText: "Detail" }).click();
    await expect
      .poll(() => page.evaluate(() => getSelection()?.anchorNode?.textContent ?? ""))
      .toContain("Detail");
  });
});
