import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, test } from "vitest";
import type { Locator, Page } from "playwright-core";
import type { FakeReply } from "./fixtures/fakeBridge";
import { openPage, type OpenedPage, type OpenOptions } from "./fixtures/page";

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

async function start(options: OpenOptions = {}): Promise<Page> {
  opened = await openPage(options);
  opened.page.setDefaultTimeout(20_000);
  await opened.page.getByTestId("file-list").waitFor();
  return opened.page;
}

const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36";

const file = (path: string, folder = "user") => ({ path, name: path.slice(path.lastIndexOf("/") + 1), is_dir: false, folder, children: [] });
const dir = (path: string, children: object[], folder = "user") => ({ path, name: path.slice(path.lastIndexOf("/") + 1), is_dir: true, folder, children });

// The backend's own order: folders and notes sorted by name.
const TREE = [
  dir("Alpha", [file("Alpha/b.md"), file("Alpha/plan-a.md")]),
  dir("Plans", [file("Plans/x.md")]),
  file("Root.md"),
  dir("Zeta", [file("Zeta/z.md")]),
  dir("assets", [file("assets/p.png", "assets")], "assets"),
  dir("decisions", [file("decisions/0001-x.md", "decisions")], "decisions"),
  dir("facts", [], "facts"),
  dir("memory", [], "memory"),
];

const GRAPH = {
  nodes: [
    { id: "a", title: "Plan A", path: "Alpha/plan-a.md", folder: "user", status: null, degree: 0, tags: ["project/atlas"] },
    { id: "b", title: "B", path: "Alpha/b.md", folder: "user", status: "retired", degree: 0, tags: [] },
    { id: "x", title: "Exit", path: "Plans/x.md", folder: "user", status: null, degree: 0, tags: ["project"], aliases: ["Departure"] },
    { id: "r", title: "Root", path: "Root.md", folder: "user", status: null, degree: 0, tags: [] },
    { id: "z", title: "Zed", path: "Zeta/z.md", folder: "user", status: null, degree: 0, tags: [] },
    { id: "d", title: "0001 x", path: "decisions/0001-x.md", folder: "decisions", status: "accepted", degree: 0, tags: [] },
  ],
  edges: [],
};

function desktop(replies: Record<string, FakeReply | FakeReply[]> = {}, storage: Record<string, string> = {}, extra: OpenOptions = {}) {
  return start({
    ...extra,
    storage,
    bridge: {
      replies: {
        tree: { value: TREE },
        graph: { value: GRAPH },
        cortex_info: { value: { root: "/home/u/a\\b", today: "2026-12-17" } },
        prefs_load: { value: null },
        prefs_save: { value: null },
        read_note: { error: "not shown here" },
        ...replies,
      },
    },
  });
}

const calls = (page: Page, cmd: string) =>
  page.evaluate((c) => window.__fakeBridge?.calls.filter((x) => x.cmd === c).map((x) => x.args) ?? [], cmd);
const rows = (page: Page) => page.locator(".explorer-tree .file-row").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.path));
const tabs = (page: Page) => page.locator(".tab-title").allTextContents();

async function centre(locator: Locator): Promise<{ x: number; y: number }> {
  const box = await locator.boundingBox();
  if (box === null) throw new Error("not visible");
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/** Presses on one element and moves to another (or a point) in small steps; releases unless told not to. */
async function drag(page: Page, from: Locator, to: Locator | { x: number; y: number }, release = true) {
  const a = await centre(from);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(a.x + 8, a.y + 4, { steps: 2 });
  const b = "boundingBox" in to ? await centre(to) : to;
  await page.mouse.move(b.x, b.y, { steps: 6 });
  if (release) await page.mouse.up();
}

const row = (page: Page, path: string) => page.locator(`.explorer-tree .file-row[data-path='${path}']`);

describe("the explorer", () => {
  test("order, pins, filtering with Enter in tree order, and Copy path", async () => {
    const page = await desktop({}, { "quorvane.explorer.layout.v1": JSON.stringify({ showAssets: true, pinned: ["Zeta", "Gone", "Plans"] }) });
    await expect.poll(() => rows(page)).toEqual(["decisions", "facts", "memory", "Zeta", "Plans", "Alpha", "Root.md", "assets"]);
    await expect.poll(() => row(page, "decisions").textContent()).toBe("Decisions");
    await expect.poll(() => row(page, "assets").textContent()).toBe("Assets1");

    const filter = page.getByRole("searchbox", { name: "Filter files" });
    await filter.fill("plan");
    await expect.poll(() => rows(page)).toEqual(["Plans", "Plans/x.md", "Alpha", "Alpha/plan-a.md"]);
    await filter.press("Enter");
    await expect.poll(() => tabs(page)).toEqual(["plan-a"]);
    await filter.fill("#project");
    await expect.poll(() => rows(page)).toEqual(["Plans", "Plans/x.md", "Alpha", "Alpha/plan-a.md"]);
    await filter.fill("zzqx");
    await expect.poll(() => page.locator(".explorer-message").textContent()).toBe("No files match “zzqx”.");
    await filter.press("Escape");
    await expect.poll(() => filter.inputValue()).toBe("");

    await page.evaluate(() => {
      (window as unknown as { __copied: string[] }).__copied = [];
      Object.defineProperty(navigator, "clipboard", {
        value: { writeText: (t: string) => ((window as unknown as { __copied: string[] }).__copied.push(t), Promise.resolve()) },
      });
    });
    await row(page, "Root.md").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Copy path" }).click();
    await row(page, "Zeta").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Unpin from top" }).click();
    await expect.poll(() => page.evaluate(() => (window as unknown as { __copied: string[] }).__copied)).toEqual(["/home/u/a\\b/Root.md"]);
    // The opened note's folder was expanded for it.
    await expect.poll(() => rows(page)).toEqual(["decisions", "facts", "memory", "Plans", "Alpha", "Alpha/b.md", "Alpha/plan-a.md", "Root.md", "Zeta", "assets"]);
  });

  test("renaming a pinned folder keeps it pinned and carries its bookmarks; bookmarks are saved with prefs_save", async () => {
    const bookmarks = {
      items: [
        { type: "file", path: "Plans/x.md" },
        { type: "heading", path: "Plans/x.md", subpath: "#Goals" },
        { type: "search", query: "Plans" },
      ],
    };
    const page = await desktop(
      { prefs_load: { value: bookmarks }, rename_folder: { value: { path: "Trips", updated: [], undo: 4 } } },
      { "quorvane.explorer.layout.v1": JSON.stringify({ showAssets: true, pinned: ["Plans"] }) },
    );
    await expect.poll(() => page.locator(".bookmark-row").allTextContents()).toEqual(["x", "x › Goals", "Plans"]);
    await page.evaluate(
      (tree) => window.__fakeBridge?.setReply("tree", { value: tree }),
      TREE.map((e) => (e.path === "Plans" ? { ...e, path: "Trips", name: "Trips", children: [{ ...file("Trips/x.md") }] } : e)),
    );
    await row(page, "Plans").focus();
    await page.keyboard.press("F2");
    await page.getByRole("textbox", { name: "New name" }).fill("Trips");
    await page.keyboard.press("Enter");
    await expect.poll(() => rows(page)).toEqual(["decisions", "facts", "memory", "Trips", "Alpha", "Root.md", "Zeta", "assets"]);
    await expect.poll(async () => (await calls(page, "prefs_save")).at(-1)).toEqual({
      name: "bookmarks",
      value: {
        items: [
          { type: "file", path: "Trips/x.md" },
          { type: "heading", path: "Trips/x.md", subpath: "#Goals" },
          { type: "search", query: "Plans" },
        ],
      },
    });
    // A search bookmark shows the Search view with its query.
    await page.locator(".bookmark-row", { hasText: "Plans" }).click();
    await expect.poll(() => page.getByRole("searchbox", { name: "Search notes" }).inputValue()).toBe("Plans");
  });

  test("drag and drop: own folder, another folder with Undo, agent notes to panes only, a hovered folder opens", async () => {
    const page = await desktop(
      { move_path: { value: { path: "Plans/b.md", updated: [], undo: 3 } } },
      { "quorvane.explorer.open.v1": JSON.stringify(["Alpha", "Plans", "decisions"]) },
    );
    await row(page, "Alpha/b.md").waitFor();
    await drag(page, row(page, "Alpha/b.md"), row(page, "Alpha/plan-a.md"));
    await page.waitForTimeout(200);
    expect(await calls(page, "move_path")).toEqual([]);

    await drag(page, row(page, "Alpha/b.md"), row(page, "Plans/x.md"));
    await expect.poll(() => page.locator(".toast-message").allTextContents()).toEqual(["Moved b to Plans."]);
    expect(await calls(page, "move_path")).toEqual([{ path: "Alpha/b.md", to: "Plans" }]);
    await expect.poll(() => page.getByRole("button", { name: "Undo" }).count()).toBe(1);

    // An agent note refused over the tree goes nowhere, not even to the panes.
    await drag(page, row(page, "decisions/0001-x.md"), row(page, "Alpha"), false);
    await expect.poll(() => row(page, "Alpha").getAttribute("class")).toContain("drop-refused");
    await expect.poll(() => page.evaluate(() => document.body.classList.contains("drop-refused"))).toBe(true);
    await page.mouse.up();
    await page.waitForTimeout(200);
    expect(await tabs(page)).toEqual([]);
    expect(await calls(page, "move_path")).toHaveLength(1);
    // On a pane it opens.
    await drag(page, row(page, "decisions/0001-x.md"), page.getByTestId("workspace"));
    await expect.poll(() => tabs(page)).toEqual(["0001-x"]);

    // A folder hovered for 700 ms opens; Escape cancels the drag.
    await drag(page, row(page, "Root.md"), row(page, "Zeta"), false);
    await expect.poll(() => row(page, "Zeta").getAttribute("class")).toContain("drop-target");
    await expect.poll(() => row(page, "Zeta/z.md").count(), { timeout: 8000 }).toBe(1);
    await page.keyboard.press("Escape");
    await page.mouse.up();
    expect(await calls(page, "move_path")).toHaveLength(1);
  });

  test("context menus by entry class and Move to…", async () => {
    const page = await desktop({ move_path: { value: { path: "Zeta/Root.md", updated: [], undo: 2 } } }, { "quorvane.explorer.open.v1": JSON.stringify(["decisions"]) });
    const menu = async (path: string) => {
      await row(page, path).click({ button: "right" });
      const items = await page.getByRole("menuitem").allTextContents();
      await page.keyboard.press("Escape");
      return items;
    };
    expect(await menu("decisions/0001-x.md")).toEqual([
      "Open",
      "Open to the sideCtrl+click",
      "Bookmark",
      "Copy link",
      "Copy path",
      "Copy relative path",
      "Reveal in file manager",
      "Read-only · managed by agents",
    ]);
    expect(await menu("Alpha")).toEqual([
      "New note",
      "New folder",
      "Pin to top",
      "Copy path",
      "Copy relative path",
      "Reveal in file manager",
      "Rename…F2",
      "Move to…",
      "DeleteDel",
    ]);
    expect(await menu("assets")).toEqual(["Expand", "Hide assets folder", "Copy path", "Copy relative path", "Reveal in file manager"]);

    await row(page, "Root.md").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Move to…" }).click();
    const picker = page.getByRole("dialog", { name: "Move Root" });
    await expect.poll(() => picker.locator(".picker-row").allTextContents()).toEqual(["Alpha", "Plans", "Zeta"]);
    await page.keyboard.type("zz");
    await expect.poll(() => picker.locator(".picker-empty").textContent()).toBe("No folder matches.");
    await page.keyboard.press("Escape");
    await page.keyboard.type("ze");
    await expect.poll(() => picker.locator(".picker-row").allTextContents()).toEqual(["Zeta"]);
    await page.keyboard.press("Enter");
    await expect.poll(() => calls(page, "move_path")).toEqual([{ path: "Root.md", to: "Zeta" }]);
  });
});

describe("the search pane", () => {
  const hit = (path: string, title: string, snippet = "") => ({
    note_id: path,
    path,
    title,
    folder: "user",
    status: null,
    heading_path: title,
    snippet,
    score: 1,
    relevance: 1,
    breakdown: {},
  });

  test("one search per pause, late replies dropped, k by filters, negated words not sent, filter-only listing", async () => {
    const page = await desktop({ search: { pending: true } }, {}, { clock: true });
    await page.getByRole("button", { name: "Search", exact: true }).click();
    const field = page.getByRole("searchbox", { name: "Search notes" });
    // The pane focuses its field and selects what it holds: keys typed before that would be
    // selected and replaced by the next one.
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Search notes");
    // The page's time stands still while the keys arrive, so however slowly a loaded machine
    // delivers them they make one burst; the pause after them is the page's own.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.keyboard.type("alpha", { delay: 20 });
    expect(await calls(page, "search")).toEqual([]);
    await page.clock.runFor(200);
    await expect.poll(() => calls(page, "search")).toEqual([{ query: "alpha", k: 50 }]);
    await page.clock.resume();
    await field.fill("plan -old");
    await expect.poll(async () => (await calls(page, "search")).length).toBe(2);
    const indices = await page.evaluate(() => window.__fakeBridge?.calls.filter((c) => c.cmd === "search").map((c) => c.index) ?? []);
    await page.evaluate(
      ([late, current, a, b]) => {
        window.__fakeBridge?.settle(current as number, { value: [b] });
        setTimeout(() => window.__fakeBridge?.settle(late as number, { value: [a] }), 50);
      },
      [indices[0], indices[1], hit("Alpha/plan-a.md", "Plan A"), hit("Plans/x.md", "Exit", "the \u0002plan\u0003")],
    );
    await expect.poll(() => page.locator(".search-result-title").allTextContents()).toEqual(["Exit"]);
    await page.waitForTimeout(300);
    await expect.poll(() => page.locator(".search-result-title").allTextContents()).toEqual(["Exit"]);
    await expect.poll(() => page.locator(".search-result mark").allTextContents()).toEqual(["plan"]);
    expect((await calls(page, "search"))[1]).toEqual({ query: "plan", k: 50 });

    await page.evaluate(() => window.__fakeBridge?.setReply("search", { value: [] }));
    await field.fill("plan #project");
    await expect.poll(async () => (await calls(page, "search")).at(-1)).toEqual({ query: "plan", k: 200 });
    await expect.poll(() => page.locator(".search-status").textContent()).toBe("Nothing matches “plan #project”.");

    // Filters alone list the graph's notes by title without asking the backend.
    const before = (await calls(page, "search")).length;
    await field.fill("#project");
    await expect.poll(() => page.locator(".search-result-title").allTextContents()).toEqual(["Exit", "Plan A"]);
    await expect.poll(() => page.locator(".search-count").textContent()).toBe("2 notes");
    expect((await calls(page, "search")).length).toBe(before);
  });

  test("rows of notes with the same title show their folders; heading trails and snippets show text, not marks", async () => {
    const same = (path: string, heading: string, snippet: string) => ({ ...hit(path, "Meeting notes", snippet), heading_path: heading });
    const page = await desktop({
      search: {
        value: [
          same("Alpha/Meeting notes.md", "Meeting notes › **Budget** for `Q3`", "the **\u0002budget\u0003** moves to [[Plan A|the plan]]"),
          same("Plans/Meeting notes.md", "Meeting notes", "- [x] _\u0002budget\u0003_ agreed, see [notes](https://x.org/a)"),
          same("Meeting notes.md", "Meeting notes", "> a \u0002budget\u0003 ~~cut~~"),
          hit("Root.md", "Root", "## \u0002budget\u0003 line"),
        ],
      },
    });
    await page.keyboard.press("Control+Shift+F");
    await page.getByRole("searchbox", { name: "Search notes" }).fill("budget");
    const rows = page.locator(".search-result");
    await expect.poll(() => rows.count()).toBe(4);
    await expect.poll(() => rows.evaluateAll((list) => list.map((r) => r.querySelector(".search-result-folder")?.textContent ?? null))).toEqual([
      "Alpha",
      "Plans",
      "the cortex",
      null,
    ]);
    await expect.poll(() => page.locator(".search-result-heading").allTextContents()).toEqual(["Budget for Q3"]);
    await expect.poll(() => page.locator(".search-result-snippet").allTextContents()).toEqual([
      "the budget moves to the plan",
      "budget agreed, see notes",
      "a budget cut",
      "budget line",
    ]);
    await expect.poll(() => page.locator(".search-result mark").allTextContents()).toEqual(["budget", "budget", "budget", "budget"]);
    await page.evaluate(() => document.fonts.ready);
    await page.getByTestId("sidebar").screenshot({ path: `${SHOTS}search-same-titles.png` });
  });

  test("on the demo, a word of a seeded note lists it first, highlighted; zzqx matches nothing", async () => {
    const page = await start();
    await page.keyboard.press("Control+Shift+F");
    const field = page.getByRole("searchbox", { name: "Search notes" });
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Search notes");
    await field.fill("mermaid");
    await expect.poll(() => page.locator(".search-result-title").first().textContent()).toBe("Field notes");
    expect((await page.locator(".search-result").first().locator("mark").allTextContents())[0]?.toLowerCase()).toBe("mermaid");
    await field.fill("zzqx");
    await expect.poll(() => page.locator(".search-status").textContent()).toBe("Nothing matches “zzqx”.");
  });
});

describe("commands and keys", () => {
  // The real terminal view: Ctrl+` from the page opens one, and a click puts the focus in it.
  const SHELL = { program: "/bin/bash", args: [], name: "bash" };
  const terminalReplies = { terminal_open: [1, 2, 3].map((id) => ({ value: { id, shell: SHELL } })) };
  const terminalFocus = async (page: Page) => {
    await page.keyboard.press("Control+`");
    await page.locator("[data-terminal-host] .xterm").click();
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest("[data-terminal-host]") != null)).toBe(true);
  };

  test("in a terminal mod+P, Ctrl+Shift+T and Ctrl+Shift+N do nothing on Linux, Ctrl+` still opens a terminal; Escape opens the graph only when nothing took it", async () => {
    const page = await desktop(terminalReplies);
    await terminalFocus(page);
    expect(await tabs(page)).toEqual(["Terminal"]);
    for (const key of ["Control+P", "Control+Shift+T", "Control+Shift+N", "Escape"]) await page.keyboard.press(key);
    await page.waitForTimeout(200);
    await expect.poll(() => page.getByRole("dialog", { name: "Command palette" }).count()).toBe(0);
    expect(await tabs(page)).toEqual(["Terminal"]);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("quorvane.side.v1") ?? "{}").view ?? "explorer")).toBe("explorer");
    await page.keyboard.press("Control+`");
    await expect.poll(() => tabs(page)).toEqual(["Terminal", "Terminal"]);
    await page.keyboard.press("Meta+P");
    await page.waitForTimeout(200);
    await expect.poll(() => page.getByRole("dialog", { name: "Command palette" }).count()).toBe(0);

    await page.locator(".tab").first().click({ button: "right" });
    await page.getByRole("menu").waitFor();
    await page.keyboard.press("Escape");
    await page.waitForTimeout(200);
    expect(await tabs(page)).toEqual(["Terminal", "Terminal"]);
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press("Escape");
    await expect.poll(async () => (await tabs(page)).sort()).toEqual(["Graph", "Terminal", "Terminal"]);
  });

  test("every row of the command table has an action once the page is up, except the explorer's documented keys", async () => {
    const page = await desktop();
    await page.getByTestId("file-list").waitFor({ state: "attached" });
    await page.keyboard.press("Control+P");
    const palette = page.getByRole("dialog", { name: "Command palette" });
    await page.keyboard.type("show the ai chat");
    await expect.poll(() => palette.locator(".picker-row").first().textContent()).toBe("View: Show the AI chat");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("quorvane.side.v1") ?? "{}").view)).toBe("ai");
    const rows = await page.evaluate(() => (window as unknown as { __commandTable: () => { id: string; action: boolean }[] }).__commandTable());
    const documented = new Set(["explorer.openBeside", "explorer.rename", "explorer.trash"]);
    expect(rows.length).toBeGreaterThan(30);
    expect(rows.filter((r) => !documented.has(r.id) && !r.action).map((r) => r.id)).toEqual([]);
  });

  test("with a macOS user agent mod+P works in a terminal host and Ctrl+P does not", async () => {
    const page = await desktop(terminalReplies, {}, { userAgent: MAC_UA });
    await terminalFocus(page);
    await page.keyboard.press("Control+P");
    await page.waitForTimeout(200);
    await expect.poll(() => page.getByRole("dialog", { name: "Command palette" }).count()).toBe(0);
    await page.keyboard.press("Meta+P");
    await page.getByRole("dialog", { name: "Command palette" }).waitFor();
  });

  test("palette: conditions hide commands, recents survive a reload and shortcuts leave them alone", async () => {
    const page = await desktop();
    await page.keyboard.press("Control+P");
    const palette = page.getByRole("dialog", { name: "Command palette" });
    await palette.waitFor();
    const titles = await palette.locator(".picker-main").allTextContents();
    expect(titles).toContain("Navigate: Open the trash");
    // No note is current, no editor open, and views still to come have no action.
    expect(titles).not.toContain("Bookmarks: Bookmark this note");
    expect(titles).not.toContain("Note: Find in note");
    expect(titles).not.toContain("App: Show all commands");
    await page.keyboard.type("trash");
    await expect.poll(() => palette.locator(".picker-row").first().textContent()).toBe("Navigate: Open the trash");
    await page.keyboard.press("Enter");
    await expect.poll(() => tabs(page)).toEqual(["Trash"]);
    await page.keyboard.press("Control+Shift+F");
    await page.reload();
    await page.getByTestId("file-list").waitFor({ state: "attached" });
    expect(await page.evaluate(() => localStorage.getItem("quorvane.commands.recent.v1"))).toBe('["view.trash"]');
    await page.keyboard.press("Control+P");
    await expect.poll(() => palette.locator(".picker-row").first().textContent()).toBe("Navigate: Open the trashrecently used");
  });

  test("switcher: recent notes first and ended ones last, create item and Shift+Enter, aliases", async () => {
    const page = await desktop(
      { create_note: { value: "exit.md" } },
      { "quorvane.recentNotes.v1": JSON.stringify(["Zeta/z.md", "Gone.md", "Root.md"]) },
    );
    await page.keyboard.press("Control+O");
    const switcher = page.getByRole("dialog", { name: "Quick switcher" });
    const titles = () => switcher.locator(".picker-main").allTextContents();
    await expect.poll(titles).toEqual(["Zed", "Root", "0001 x", "Exit", "Plan A", "B · Retired"]);
    await page.keyboard.type("EXIT");
    await expect.poll(titles).toEqual(["Exit"]);
    await page.keyboard.press("Shift+Enter");
    await expect.poll(() => calls(page, "create_note")).toEqual([{ dir: "", title: "EXIT", body: null }]);

    await page.keyboard.press("Control+O");
    await page.keyboard.type("depart");
    await expect.poll(titles).toEqual(["Exit ← Departure", "Create “depart”"]);
  });

  test("switcher on an empty cortex", async () => {
    const page = await start({ bridge: { replies: { tree: { value: [] }, graph: { value: { nodes: [], edges: [] } } } } });
    await page.keyboard.press("Control+O");
    await expect
      .poll(() => page.locator(".picker-empty").textContent())
      .toBe("No notes yet. Type a title and press Enter to create one.");
  });
});

describe("screenshots", () => {
  for (const theme of ["dark", "light"] as const) {
    test(`explorer, search, palette and switcher, ${theme}`, async () => {
      const page = await start({ colorScheme: theme });
      const shot = (name: string) => page.screenshot({ path: `${SHOTS}${name}-${theme}.png` });
      await page.locator(".file-row[data-path='Reading list.md']").click({ button: "right" });
      await page.getByRole("menuitem", { name: "Bookmark" }).click();
      await page.locator(".file-row[data-path='decisions']").click();
      await page.locator(".bookmark-row").first().waitFor();
      await page.locator(".file-row[data-path='Field notes.md']").click({ button: "right" });
      await shot("explorer-menu");
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "Filter by type and tag" }).click();
      await page.getByRole("dialog", { name: "Filters" }).getByText("Decisions").click();
      await shot("explorer-filter");
      await page.keyboard.press("Escape");

      await page.keyboard.press("Control+Shift+F");
      await page.getByRole("searchbox", { name: "Search notes" }).fill("search");
      await page.locator(".search-result mark").first().waitFor();
      await shot("search");

      await page.keyboard.press("Control+P");
      await page.getByRole("dialog", { name: "Command palette" }).waitFor();
      await page.keyboard.type("open");
      await shot("palette");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+O");
      await page.keyboard.type("note");
      await page.getByRole("dialog", { name: "Quick switcher" }).locator(".picker-row").first().waitFor();
      await shot("switcher");
    });
  }
});
