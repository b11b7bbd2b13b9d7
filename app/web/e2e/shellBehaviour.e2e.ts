import { afterEach, describe, expect, test } from "vitest";
import type { Locator, Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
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
  if (options.clock === true) {
    // Time stands still from here on; the test moves it. The pause must lie ahead of the page's
    // clock when it arrives, which on a loaded machine can be seconds after the reading.
    const now = await opened.page.evaluate(() => Date.now());
    await opened.page.clock.pauseAt(now + 5000);
  }
  return opened.page;
}

async function centre(locator: Locator): Promise<{ x: number; y: number }> {
  const box = await locator.boundingBox();
  if (box === null) throw new Error("not visible");
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function press(page: Page, from: Locator, dx: number, dy: number) {
  const a = await centre(from);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(a.x + dx, a.y + dy, { steps: 3 });
  return a;
}

const cssVar = (page: Page, name: string) =>
  page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
const resolved = (page: Page, name: string) =>
  page.evaluate((n) => {
    const probe = document.createElement("div");
    probe.style.color = `var(${n})`;
    document.body.append(probe);
    const value = getComputedStyle(probe).color;
    probe.remove();
    return value;
  }, name);
const tabsOf = (page: Page) =>
  page.locator(".pane").evaluateAll((panes) => panes.map((p) => [...p.querySelectorAll(".tab-title")].map((t) => t.textContent)));

const layoutWith = (groups: { id: string; tabs: string[] }[]) =>
  JSON.stringify({
    v: 2,
    recent: [groups[0]?.id],
    root:
      groups.length === 1
        ? { type: "group", id: groups[0]?.id, tabs: groups[0]?.tabs.map((p) => ({ kind: "note", path: p })), active: 0 }
        : {
            type: "split",
            id: "s1",
            dir: "row",
            sizes: groups.map(() => 1 / groups.length),
            children: groups.map((g) => ({ type: "group", id: g.id, tabs: g.tabs.map((p) => ({ kind: "note", path: p })), active: 0 })),
          },
  });

describe("appearance", () => {
  test("system follows the emulated scheme live; dark ignores it; accents and reduced motion", async () => {
    const page = await start({ colorScheme: "light" });
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("light");
    expect(await cssVar(page, "--c-blue")).toBe("#2f62d0");
    expect(await resolved(page, "--accent")).toBe("rgb(92, 122, 12)");
    await page.emulateMedia({ colorScheme: "dark" });
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    expect(await cssVar(page, "--c-blue")).toBe("#7aa7ff");
    expect(await resolved(page, "--accent")).toBe("rgb(198, 228, 90)");

    await page.evaluate(() => localStorage.setItem("quorvane.appearance.v1", JSON.stringify({ theme: "dark", accent: "rose" })));
    await page.reload();
    await page.emulateMedia({ colorScheme: "light" });
    await page.locator(".pane").first().waitFor();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    expect(await resolved(page, "--accent")).toBe("rgb(238, 136, 184)");
    expect(await resolved(page, "--accent-soft")).toBe("color(srgb 0.933333 0.533333 0.721569 / 0.12)");

    await page.evaluate(() => localStorage.setItem("quorvane.appearance.v1", JSON.stringify({ theme: "dark", accent: "purple" })));
    await page.reload();
    await page.locator(".pane").first().waitFor();
    await expect.poll(() => resolved(page, "--accent")).toBe("rgb(198, 228, 90)");
  });

  test("reduced motion switches transitions off", async () => {
    const page = await start({ reducedMotion: true });
    const duration = await page.locator(".activity-button").first().evaluate((el) => getComputedStyle(el).transitionDuration);
    expect(duration.split(",").every((d) => d.trim() === "0s")).toBe(true);
  });
});

describe("workspace by mouse", () => {
  const storage = { "quorvane.workspace.v1": layoutWith([{ id: "ga", tabs: ["Field notes.md", "Reading list.md"] }, { id: "gb", tabs: ["Quorvane landing page.md"] }]) };

  test("a 4 px move is a click; a drop on a tab bar joins; the right quarter splits; Escape cancels; reload keeps it", async () => {
    const page = await start({ storage });
    await expect.poll(() => tabsOf(page)).toEqual([["Field notes", "Reading list"], ["Quorvane landing page"]]);
    const reading = page.locator(".tab", { hasText: "Reading list" });
    await press(page, reading, 4, 0);
    await page.mouse.up();
    await expect.poll(() => reading.getAttribute("aria-selected")).toBe("true");
    expect(await page.evaluate(() => document.body.classList.contains("dragging"))).toBe(false);

    // Escape cancels.
    const other = await centre(page.locator(".pane").nth(1).locator(".tab-bar"));
    await press(page, reading, 20, 0);
    await page.mouse.move(other.x + 60, other.y, { steps: 4 });
    expect(await page.evaluate(() => document.body.classList.contains("dragging"))).toBe(true);
    await expect.poll(() => page.locator(".drag-ghost").textContent()).toBe("Reading list");
    await page.keyboard.press("Escape");
    await page.mouse.up();
    expect(await tabsOf(page)).toEqual([["Field notes", "Reading list"], ["Quorvane landing page"]]);
    await expect.poll(() => page.locator(".drag-ghost").count()).toBe(0);

    // Onto the other pane's tab bar.
    await press(page, reading, 20, 0);
    await page.mouse.move(other.x + 60, other.y, { steps: 4 });
    await page.mouse.up();
    await expect.poll(() => tabsOf(page)).toEqual([["Field notes"], ["Quorvane landing page", "Reading list"]]);

    // Onto the right quarter of the second pane.
    const pane = await page.locator(".pane").nth(1).boundingBox();
    if (pane === null) throw new Error("no pane");
    await press(page, page.locator(".tab", { hasText: "Field notes" }), 20, 0);
    await page.mouse.move(pane.x + pane.width - 20, pane.y + pane.height / 2, { steps: 5 });
    await expect.poll(() => page.locator(".drop-zone").getAttribute("data-edge")).toBe("right");
    await page.mouse.up();
    await expect.poll(() => tabsOf(page)).toEqual([["Quorvane landing page", "Reading list"], ["Field notes"]]);

    await page.waitForTimeout(400);
    await page.reload();
    await page.locator(".tab").first().waitFor();
    await expect.poll(() => tabsOf(page)).toEqual([["Quorvane landing page", "Reading list"], ["Field notes"]]);
  });

  test("a gutter stops at 160 px and double-click evens it", async () => {
    const page = await start({ storage });
    await page.locator(".tab").first().waitFor();
    const gutter = page.locator(".gutter");
    const g = await centre(gutter);
    await page.mouse.move(g.x, g.y);
    await page.mouse.down();
    await page.mouse.move(0, g.y, { steps: 5 });
    await page.mouse.up();
    const first = await page.locator(".pane").first().boundingBox();
    expect(Math.round(first?.width ?? 0)).toBe(160);
    await gutter.dblclick();
    const widths = await page.locator(".pane").evaluateAll((ps) => ps.map((p) => Math.round(p.getBoundingClientRect().width)));
    expect(Math.abs((widths[0] ?? 0) - (widths[1] ?? 0))).toBeLessThanOrEqual(1);
  });
});

describe("sidebar", () => {
  test.each([
    ["100", 220],
    ["5000", 720],
    ['"wide"', 296],
  ])("a stored width of %s reads %i", async (width, expected) => {
    const page = await start({ storage: { "quorvane.side.v1": `{"view":"graph","width":${width},"collapsed":"true"}` } });
    const box = await page.getByTestId("sidebar").boundingBox();
    expect(box?.width).toBe(expected);
    await expect.poll(() => page.locator(".sidebar-pane:not([hidden])").getAttribute("aria-label")).toBe("Explorer");
  });

  test("a resize stores only on release; double-click resets", async () => {
    const page = await start();
    const stored = () => page.evaluate(() => localStorage.getItem("quorvane.side.v1"));
    await press(page, page.getByTestId("sidebar-resize"), 100, 0);
    expect((await page.getByTestId("sidebar").boundingBox())?.width).toBe(396);
    expect(await stored()).toBeNull();
    await page.mouse.up();
    expect(JSON.parse((await stored()) ?? "{}")).toEqual({ view: "explorer", width: 396, collapsed: false });
    await page.getByTestId("sidebar-resize").dblclick();
    expect(JSON.parse((await stored()) ?? "{}").width).toBe(296);
  });

  test("a drag of the edge across the page selects no text", async () => {
    const page = await start();
    const edge = await centre(page.getByTestId("sidebar-resize"));
    await page.mouse.move(edge.x, 300);
    await page.mouse.down();
    await page.mouse.move(edge.x + 300, 500, { steps: 8 });
    await page.mouse.move(edge.x - 150, 40, { steps: 8 });
    expect(await page.evaluate(() => window.getSelection()?.toString() ?? "")).toBe("");
    await page.mouse.up();
    expect(await page.evaluate(() => document.documentElement.classList.contains("resizing-sidebar"))).toBe(false);
    await page.screenshot({ path: `${SHOTS}sidebar-drag.png` });
  });

  test("collapsing and showing the sidebar keeps the search field's text", async () => {
    const page = await start();
    await page.keyboard.press("Control+Shift+F");
    const field = page.getByRole("searchbox", { name: "Search notes" });
    await field.fill("mermaid");
    const search = page.locator(".activity-bar button[aria-pressed='true']");
    await search.click();
    await page.getByTestId("sidebar").waitFor({ state: "hidden" });
    await page.keyboard.press("Control+Shift+F");
    await expect.poll(() => field.inputValue()).toBe("mermaid");
  });
});

describe("toasts, tooltips and menus", () => {
  test("a fourth toast pushes out the oldest; a normal toast closes at 6000 ms, an error stays", async () => {
    const page = await start({ clock: true, bridge: { replies: { tree: { value: [{ path: "a.md", name: "a.md", is_dir: false, folder: "user", children: [] }, { path: "f", name: "f", is_dir: true, folder: "user", children: [] }] }, delete_note: { value: ".trash/a.md" }, move_path: { error: "invalid input: a folder can't go inside itself" } } } });
    const row = page.locator(".file-row", { hasText: "a" }).first();
    for (let i = 0; i < 3; i += 1) {
      await row.click({ button: "right" });
      await page.getByRole("menuitem", { name: "Delete" }).click();
      await expect
        .poll(async () => {
          await page.clock.runFor(1);
          return page.locator(".toast").count();
        })
        .toBe(i + 1);
    }
    const f = await centre(page.locator(".file-row", { hasText: "f" }));
    await press(page, row, 10, 0);
    await page.mouse.move(f.x, f.y, { steps: 3 });
    await page.mouse.up();
    await expect
      .poll(async () => {
        await page.clock.runFor(1);
        return page.locator(".toast").allTextContents();
      })
      .toEqual([
      "Moved a to the trash.Undo",
      "Moved a to the trash.Undo",
      "Couldn't move a: a folder can't go inside itself",
    ]);
    await page.clock.runFor(5900);
    await expect.poll(() => page.locator(".toast").count()).toBe(3);
    await page.clock.runFor(200);
    await expect.poll(() => page.locator(".toast").allTextContents()).toEqual(["Couldn't move a: a folder can't go inside itself"]);
    await page.clock.runFor(60_000);
    await expect.poll(() => page.locator(".toast").count()).toBe(1);
  });

  test("a tooltip waits 500 ms, then shows at once within 300 ms; above its target near the bottom", async () => {
    const page = await start({ clock: true });
    const settings = page.getByRole("button", { name: "Settings", exact: true });
    await settings.hover();
    await page.clock.runFor(450);
    await expect.poll(() => page.getByRole("tooltip").count()).toBe(0);
    await page.clock.runFor(100);
    await expect.poll(() => page.getByRole("tooltip").textContent()).toBe("SettingsCtrl,");
    const tip = await page.getByRole("tooltip").boundingBox();
    const target = await settings.boundingBox();
    expect((tip?.y ?? 0) + (tip?.height ?? 0)).toBeLessThanOrEqual(target?.y ?? 0);
    await expect.poll(() => page.locator(".tooltip kbd").allTextContents()).toEqual(["Ctrl", ","]);
    await page.getByTestId("user-button").hover();
    // Demo pages of these tests start past the onboarding with the name "Tester".
    await expect.poll(() => page.getByRole("tooltip").textContent()).toBe("Tester");
  });

  test("a tooltip shows at once only within 300 ms of the last; keyboard focus shows it at once", async () => {
    const page = await start({ clock: true });
    const settings = page.getByRole("button", { name: "Settings", exact: true });
    const tip = () => page.getByRole("tooltip").count().then((n) => (n === 0 ? null : page.getByRole("tooltip").textContent()));
    const away = async () => {
      const pane = await centre(page.locator(".pane").first());
      await page.mouse.move(pane.x, pane.y);
      await expect.poll(tip).toBeNull();
    };
    await settings.hover();
    await page.clock.runFor(550);
    await expect.poll(tip).toBe("SettingsCtrl,");
    await away();
    await page.clock.runFor(200);
    await page.getByTestId("user-button").hover();
    await expect.poll(tip).toBe("Tester");
    await away();
    await page.clock.runFor(400);
    await settings.hover();
    await page.clock.runFor(1);
    expect(await tip()).toBeNull();
    await page.clock.runFor(500);
    await expect.poll(tip).toBe("SettingsCtrl,");
    await away();

    // Tab onto the first element with a tooltip: it shows with no wait.
    await page.clock.runFor(1000);
    let focused: string | null = null;
    for (let i = 0; i < 20 && focused === null; i += 1) {
      await page.keyboard.press("Tab");
      focused = await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.tip ?? null);
    }
    expect(focused).not.toBeNull();
    await expect.poll(async () => (await tip())?.startsWith(focused ?? "-") ?? false).toBe(true);
  });

  test("the activity bar's key hints are the registry's: the outline has none, search and settings theirs", async () => {
    const page = await start();
    const keys = (label: string) => page.locator(".activity-bar").getByRole("button", { name: label, exact: true }).getAttribute("data-tip-keys");
    expect(await keys("Outline")).toBeNull();
    expect(await keys("Search")).toBe("Ctrl+Shift+F");
    expect(await keys("Settings")).toBe("Ctrl+,");
    expect(await page.getByRole("button", { name: "Open the graph", exact: true }).getAttribute("data-tip-keys")).toBe("Esc");
  });

  test("context menu arrows wrap over the enabled items", async () => {
    const page = await start({ storage: { "quorvane.workspace.v1": layoutWith([{ id: "ga", tabs: ["Field notes.md", "Reading list.md"] }]) } });
    await page.locator(".tab").first().click({ button: "right" });
    const focused = () => page.locator(".context-menu-item[data-focused]").textContent();
    await page.keyboard.press("ArrowDown");
    expect(await focused()).toMatch(/^Close/);
    await page.keyboard.press("ArrowUp");
    expect(await focused()).toBe("Copy link");
    await page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("CloseMiddle-click");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    // "Close to the left" is disabled for the first tab.
    expect(await focused()).toBe("Close to the right");
    await page.keyboard.press("ArrowDown");
    expect(await focused()).toBe("Close all");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("menu").count()).toBe(0);
  });

  test("the hover preview needs Ctrl, shows the heading's section, and reports a missing note", async () => {
    const page = await start();
    await page.locator(".file-row").first().waitFor();
    await page.evaluate(() => {
      const make = (path: string, heading: string | null, id: string) => {
        const a = document.createElement("a");
        a.textContent = id;
        a.id = id;
        a.dataset.previewPath = path;
        if (heading !== null) a.dataset.previewHeading = heading;
        a.style.cssText = id === "one" ? "position:fixed;left:600px;top:200px" : "position:fixed;left:100px;top:700px";
        document.body.append(a);
      };
      make("Reading list.md", "Books", "one");
      make("nowhere.md", null, "two");
    });
    await page.locator("#one").hover();
    await page.waitForTimeout(300);
    await expect.poll(() => page.getByTestId("hover-preview").count()).toBe(0);
    await page.keyboard.down("Control");
    await page.locator("#one").hover({ position: { x: 3, y: 3 } });
    await expect.poll(() => page.getByTestId("hover-preview").textContent()).toMatch(/^Books☑ A Pattern Language/);
    await expect.poll(() => page.getByTestId("hover-preview").locator("h4").textContent()).toBe("Books");
    await expect.poll(() => page.getByTestId("hover-preview").textContent()).not.toContain("second read");
    await page.locator("#two").hover();
    await expect.poll(() => page.getByTestId("hover-preview").textContent()).toMatch(/^Couldn't read the note: /);
    await page.keyboard.up("Control");
  });
});

describe("Escape and the hover preview", () => {
  /** A preview target of the shell's own kind (as bookmarks and editor links mark theirs). */
  const target = (page: Page, path: string, heading: string | null) =>
    page.evaluate(
      ([p, h]) => {
        const a = document.createElement("a");
        a.textContent = "target";
        a.id = "target";
        a.dataset.previewPath = p as string;
        if (h !== null) a.dataset.previewHeading = h as string;
        a.style.cssText = "position:fixed;left:600px;top:200px";
        document.body.append(a);
      },
      [path, heading] as const,
    );
  const preview = async (page: Page) => {
    await page.keyboard.down("Control");
    await page.locator("#target").hover({ position: { x: 3, y: 3 } });
    await page.getByTestId("hover-preview").getByText("A Pattern Language").first().waitFor();
  };

  test("Escape that closes the Ask bar, a preview or the graph settings does not also open the graph", async () => {
    const page = await start();
    await page.locator(".file-row", { hasText: "Reading list" }).click();
    await expect.poll(() => tabsOf(page)).toEqual([["Reading list"]]);

    await page.keyboard.press("Control+K");
    await page.getByTestId("ask-bar").waitFor();
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press("Escape");
    await page.getByTestId("ask-bar").waitFor({ state: "hidden" });

    await target(page, "Reading list.md", "Books");
    await preview(page);
    await page.keyboard.up("Control");
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByTestId("hover-preview").count()).toBe(0);

    await page.locator(".sidebar-graph").getByRole("button", { name: "Graph settings" }).click();
    await page.getByRole("dialog", { name: "Graph settings" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Graph settings" }).waitFor({ state: "detached" });

    await page.waitForTimeout(200);
    expect(await tabsOf(page)).toEqual([["Reading list"]]);
    // Nothing open: now Escape goes to the graph.
    await page.keyboard.press("Escape");
    await expect.poll(() => tabsOf(page)).toEqual([["Reading list", "Graph"]]);
  });

  test("explorer rows are no preview targets; a preview closes when the palette opens and never takes the next click", async () => {
    const page = await start();
    await page.keyboard.down("Control");
    await page.locator(".file-row", { hasText: "Reading list" }).hover();
    await page.waitForTimeout(400);
    expect(await page.getByTestId("hover-preview").count()).toBe(0);
    await page.keyboard.up("Control");

    await target(page, "Reading list.md", "Books");
    await preview(page);
    await page.keyboard.press("p");
    await page.keyboard.up("Control");
    await page.getByRole("dialog", { name: "Command palette" }).waitFor();
    await expect.poll(() => page.getByTestId("hover-preview").count()).toBe(0);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Command palette" }).waitFor({ state: "detached" });
    await page.waitForTimeout(400);
    expect(await page.getByTestId("hover-preview").count()).toBe(0);
  });

  test("a click on the preview opens the note at its heading", async () => {
    const page = await start();
    await target(page, "Reading list.md", "Books");
    await preview(page);
    await page.keyboard.up("Control");
    await page.getByTestId("hover-preview").click();
    await expect.poll(() => tabsOf(page)).toEqual([["Reading list"]]);
    await expect.poll(() => page.locator(".tab-body:not([hidden]) .qv-jump-flash").textContent()).toBe("## Books");
  });
});

describe("entry operations", () => {
  const plan = { path: "Plan.md", name: "Plan.md", is_dir: false, folder: "user", children: [] };
  const projects = (children: object[]) => ({ path: "projects", name: "projects", is_dir: true, folder: "user", children });
  const moved = { ...plan, path: "projects/Plan.md" };

  test.each([
    ["an unlinked note", [], "Moved Plan to projects."],
    ["a linked note", ["Other.md"], "Moved Plan to projects. Updated links in 1 note."],
  ])("moving %s into projects, then Undo", async (_name, updated, message) => {
    const page = await start({
      storage: { "quorvane.workspace.v1": layoutWith([{ id: "ga", tabs: ["Plan.md"] }]) },
      bridge: {
        replies: {
          tree: { value: [projects([]), plan] },
          read_note: { error: "not shown here" },
          move_path: { value: { path: "projects/Plan.md", updated, undo: 7 } },
          undo_move: { value: { path: "Plan.md", updated, undo: null } },
        },
      },
    });
    const setTree = (tree: object[]) => page.evaluate((t) => window.__fakeBridge?.setReply("tree", { value: t }), tree);
    await page.locator(".file-row", { hasText: "Plan" }).waitFor();
    await setTree([projects([moved])]);
    const target = await centre(page.locator(".file-row", { hasText: "projects" }));
    await press(page, page.locator(".file-row", { hasText: "Plan" }), 10, 0);
    await page.mouse.move(target.x, target.y, { steps: 3 });
    await page.mouse.up();
    await expect.poll(() => page.locator(".toast-message").allTextContents()).toEqual([message]);
    await expect.poll(() => page.locator(".tab").getAttribute("data-tip")).toBe("projects/Plan.md");
    await setTree([projects([]), plan]);
    await page.getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => page.locator(".tab").getAttribute("data-tip")).toBe("Plan.md");
    const calls = await page.evaluate(() => window.__fakeBridge?.calls.map((c) => [c.cmd, c.args]) ?? []);
    expect(calls).toContainEqual(["move_path", { path: "Plan.md", to: "projects" }]);
    expect(calls).toContainEqual(["undo_move", { id: 7 }]);
  });

  test("on the demo, renaming an unlinked note shows no toast; a linked one offers Undo, which restores path, tab and links", async () => {
    const page = await start({ storage: { "quorvane.workspace.v1": layoutWith([{ id: "ga", tabs: ["Field notes.md"] }]) } });
    const rename = async (from: string, to: string) => {
      await page.locator(`.file-row[data-path='${from}']`).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Rename…" }).click();
      await page.getByRole("textbox", { name: "New name" }).fill(to);
      await page.keyboard.press("Enter");
    };
    await page.locator(".file-row[data-path='Templates']").click();
    await rename("Templates/Daily.md", "Day");
    await page.locator(".file-row[data-path='Templates/Day.md']").waitFor();
    await page.waitForTimeout(300);
    await expect.poll(() => page.locator(".toast").count()).toBe(0);

    await rename("Field notes.md", "Garden notes");
    await expect.poll(() => page.locator(".toast-message").allTextContents()).toEqual(["Updated links in 1 note."]);
    await expect.poll(() => tabsOf(page)).toEqual([["Garden notes"]]);
    // The other note's text, read afresh in a tab of its own.
    const readingList = async () => {
      await page.locator(".file-row", { hasText: "Reading list" }).click();
      const body = page.locator(".tab-body:not([hidden])");
      await expect.poll(() => body.textContent()).toContain("Observations");
      const text = (await body.textContent()) ?? "";
      await page.locator(".tab", { hasText: "Reading list" }).locator(".tab-close").click();
      return text;
    };
    expect(await readingList()).toContain("Garden notes");
    await page.getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => tabsOf(page)).toEqual([["Field notes"]]);
    await page.locator(".file-row[data-path='Field notes.md']").waitFor();
    const restored = await readingList();
    expect(restored).toContain("Field notes");
    expect(restored).not.toContain("Garden notes");
  });

  test("deleting a note offers Undo, a folder Open trash; a tab whose note left the tree closes", async () => {
    const page = await start({ storage: { "quorvane.workspace.v1": layoutWith([{ id: "ga", tabs: ["Reading list.md", "Field notes.md"] }]) } });
    await page.locator(".file-row", { hasText: "Reading list" }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await expect.poll(() => tabsOf(page)).toEqual([["Field notes"]]);
    await page.getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => page.locator(".file-row", { hasText: "Reading list" }).count()).toBe(1);

    await page.locator(".file-row", { hasText: "Templates" }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await expect.poll(() => page.locator(".toast-message").last().textContent()).toBe("Moved Templates to the trash.");
    await page.getByRole("button", { name: "Open trash" }).click();
    await expect.poll(() => tabsOf(page)).toEqual([["Field notes", "Trash"]]);
  });
  test("a note's Undo toast closes once the note left the trash, restored from it or emptied with it", async () => {
    const page = await start({ clock: true, storage: { "quorvane.workspace.v1": layoutWith([{ id: "ga", tabs: ["Field notes.md"] }]) } });
    const undos = () => page.getByRole("button", { name: "Undo" }).count();
    for (const name of ["Reading list", "Field notes", "Templates"]) {
      await page.locator(".file-row", { hasText: name }).first().click({ button: "right" });
      await page.getByRole("menuitem", { name: "Delete" }).click();
      await expect.poll(() => page.locator(".toast-message").last().textContent()).toBe(`Moved ${name} to the trash.`);
    }
    expect(await undos()).toBe(2);
    await page.getByRole("button", { name: "Open trash" }).click();
    await page.getByRole("button", { name: "Restore Reading list" }).click();
    await expect.poll(() => page.locator(".toast-message").last().textContent()).toMatch(/^Restored Reading list/);
    // The restored note's toast closes after the restore's own toast shows.
    await expect.poll(() => page.locator(".toast-message").allTextContents()).not.toContain("Moved Reading list to the trash.");
    await expect.poll(undos).toBe(1);
    await page.getByRole("button", { name: "Empty trash" }).click();
    await page.getByRole("button", { name: "Click again to delete them for good" }).click();
    await expect.poll(() => page.locator(".toast-message").last().textContent()).toMatch(/^Deleted \d+ notes for good\.$/);
    await expect.poll(undos).toBe(0);
    await page.screenshot({ path: `${SHOTS}trash-emptied.png` });
  });
});

describe("title bar", () => {
  test("the search-model indicator polls while downloading and hides on null", async () => {
    const page = await start({
      clock: true,
      bridge: { replies: { search_model_download: [{ pending: true }, { value: [75, 100] }, { value: null }] } },
    });
    // The first reply comes once time stands still, so every later step is on the page clock.
    await page.evaluate(() => {
      const control = window.__fakeBridge;
      const first = control?.calls.find((c) => c.cmd === "search_model_download");
      if (control !== undefined && first !== undefined) control.settle(first.index, { value: [50, 100] });
    });
    const text = async () => {
      await page.clock.runFor(1);
      return page.getByTestId("model-indicator").count().then((n) => (n === 0 ? null : page.getByTestId("model-indicator").textContent()));
    };
    const asked = () => page.evaluate(() => window.__fakeBridge?.calls.filter((c) => c.cmd === "search_model_download").length ?? 0);
    await expect.poll(text).toBe("Search model 50%");
    // Step time on until the 75 % reply lands, so the next question is a whole second away.
    for (let i = 0; i < 300 && (await text()) !== "Search model 75%"; i += 1) await page.clock.runFor(10);
    expect(await text()).toBe("Search model 75%");
    const before = await asked();
    await page.clock.runFor(900);
    expect(await asked()).toBe(before);
    await page.clock.runFor(200);
    await expect.poll(text).toBeNull();
    expect(await asked()).toBe(before + 1);
    await page.clock.runFor(5000);
    expect(await asked()).toBe(before + 1);
  });

  test("a failed download says so with its reason and is asked about every 10 s, not every second", async () => {
    const reason = "embedding failed: cannot download onnx/model.onnx from https://hub.example/m: Could not resolve host";
    const page = await start({
      clock: true,
      bridge: { replies: { search_model_download: [{ pending: true }, { value: [0, 133806100, reason] }] } },
    });
    await page.evaluate((r) => {
      const control = window.__fakeBridge;
      const first = control?.calls.find((c) => c.cmd === "search_model_download");
      if (control !== undefined && first !== undefined) control.settle(first.index, { value: [0, 133806100, r] });
    }, reason);
    const indicator = page.getByTestId("model-indicator");
    await expect
      .poll(async () => {
        await page.clock.runFor(1);
        return (await indicator.count()) === 0 ? null : indicator.textContent();
      })
      .toBe("Search model not downloaded");
    expect(await indicator.getAttribute("data-tip")).toBe(
      "Couldn't download the search model: cannot download onnx/model.onnx from https://hub.example/m: Could not resolve host. Search uses keywords; the download is tried again later.",
    );
    const asked = () => page.evaluate(() => window.__fakeBridge?.calls.filter((c) => c.cmd === "search_model_download").length ?? 0);
    const before = await asked();
    await page.clock.runFor(9000);
    expect(await asked()).toBe(before);
    await page.clock.runFor(1200);
    await expect.poll(asked).toBe(before + 1);
    await page.evaluate(() => document.fonts.ready);
    await indicator.hover();
    await page.clock.runFor(600);
    await page.screenshot({ path: `${SHOTS}model-indicator-failed.png`, clip: { x: 0, y: 0, width: 1280, height: 120 } });
  });

  test("the simulated download shows its tooltip text in the demo", async () => {
    const page = await start();
    await page.evaluate(() => window.dispatchEvent(new Event("quorvane:simulate-model-download")));
    await expect
      .poll(() => page.getByTestId("model-indicator").getAttribute("data-tip"))
      .toBe("Downloading the search model, once (134 MB). Search uses keywords until it's ready.");
  });

  test("window controls follow the maximized state and are absent on macOS", async () => {
    const page = await start({ bridge: {} });
    await page.getByRole("button", { name: "Maximize" }).click();
    await page.evaluate(() => window.__fakeBridge?.resize(true));
    await page.getByRole("button", { name: "Restore" }).waitFor();
    expect(await page.evaluate(() => window.__fakeBridge?.windowCalls)).toContain("toggleMaximize");
    await opened?.close();

    opened = await openPage({ bridge: {}, userAgent: "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15" });
    const mac = opened.page;
    await mac.locator(".pane").first().waitFor();
    await expect.poll(() => mac.locator(".window-controls").count()).toBe(0);
  });
});
