// The note editor in Chromium: autosave and its states, renames after the title, outside
// changes, read-only notes, find counts, links and the properties panel, on the fake desktop
// bridge (which records every `save_note`) and on the demo.
import { afterEach, describe, expect, test } from "vitest";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import type { FakeReply, RecordedCall } from "./fixtures/fakeBridge";
import { openPage, type OpenedPage, type OpenOptions } from "./fixtures/page";

let opened: OpenedPage | null = null;

afterEach(async () => {
  const problems = opened?.problems ?? [];
  await opened?.close();
  opened = null;
  expect(problems).toEqual([]);
});

const layoutOf = (paths: string[]) =>
  JSON.stringify({ v: 2, recent: ["ga"], root: { type: "group", id: "ga", tabs: paths.map((path) => ({ kind: "note", path })), active: 0 } });

function entry(path: string): object {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return { path, name, is_dir: false, folder: path.split("/")[0] === "facts" ? "facts" : "user", children: [] };
}

/** A tree holding the paths, with their folders. */
function treeOf(paths: string[]): object[] {
  const root: object[] = [];
  const folders = new Map<string, { children: object[] }>();
  for (const path of paths) {
    const parts = path.split("/");
    let list = root;
    for (let i = 0; i < parts.length - 1; i += 1) {
      const folder = parts.slice(0, i + 1).join("/");
      let node = folders.get(folder);
      if (node === undefined) {
        node = { children: [] };
        folders.set(folder, node);
        list.push({ path: folder, name: parts[i], is_dir: true, folder: parts[0] === "facts" ? "facts" : "user", ...node });
      }
      list = node.children;
    }
    list.push(entry(path));
  }
  return root;
}

export function noteView(path: string, content: string, extra: { writable?: boolean; outgoing?: object[] } = {}): object {
  const title = /^# (.*)$/m.exec(content)?.[1] ?? path.replace(/\.md$/, "");
  const folder = path.startsWith("facts/") ? "facts" : "user";
  return {
    summary: { id: path, path, title, folder, kind: null, status: null, source: null, created: null, updated: null, review_due: null },
    content,
    writable: extra.writable ?? folder === "user",
    tags: [],
    backlinks: [],
    outgoing: extra.outgoing ?? [],
  };
}

interface Start extends OpenOptions {
  notes?: Record<string, string>;
  replies?: Record<string, FakeReply | FakeReply[]>;
}

/** Opens the page on the fake bridge with these notes (read_note answers the first). */
async function start(paths: string[], options: Start = {}): Promise<Page> {
  const notes = options.notes ?? {};
  const readReplies = Object.entries(notes).map(([path, content]) => [path, noteView(path, content)] as const);
  opened = await openPage({
    ...options,
    storage: { "quorvane.workspace.v1": layoutOf(paths), ...(options.storage ?? {}) },
    bridge: {
      replies: {
        tree: { value: treeOf(Object.keys(notes)) },
        tags: { value: [] },
        read_note: { value: readReplies[0]?.[1] },
        ...(options.replies ?? {}),
      },
    },
  });
  opened.page.setDefaultTimeout(20_000);
  await opened.page.locator(".tab-body:not([hidden]) .cm-content").waitFor();
  return opened.page;
}

const calls = (page: Page, cmd: string): Promise<RecordedCall[]> =>
  page.evaluate((c) => window.__fakeBridge?.calls.filter((call) => call.cmd === c) ?? [], cmd);
const saves = async (page: Page) => (await calls(page, "save_note")).map((c) => c.args as { path: string; content: string });
const saveState = (page: Page) => page.getByTestId("save-state").textContent();
/** The shown editor's document text (live preview hides marks, so the drawn lines are not the text). */
const docText = (page: Page) =>
  page.evaluate(() => {
    const content = document.querySelector(".tab-body:not([hidden]) .cm-content") as (Element & { cmTile?: { root?: { view?: { state: { doc: { toString(): string } } } } } }) | null;
    return content?.cmTile?.root?.view?.state.doc.toString() ?? "";
  });
const setTree = (page: Page, paths: string[]) => page.evaluate((t) => window.__fakeBridge?.setReply("tree", { value: t }), treeOf(paths));

/** Moves the page clock on in small steps so that replies and timers interleave as they would. */
async function run(page: Page, ms: number) {
  for (let t = 0; t < ms; t += 50) await page.clock.runFor(Math.min(50, ms - t));
}

describe("saving", () => {
  const notes = { "Plan.md": "# Plan\n\nFirst line\n" };

  test("typing saves once, 600 ms after the last key; the states go Edited, Saving…, Saved", async () => {
    const page = await start(["Plan.md"], { notes, clock: true, replies: { save_note: [{ pending: true }, { value: null }] } });
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+End");
    for (const key of "more") {
      await page.keyboard.type(key);
      await run(page, 300);
    }
    expect(await saves(page)).toEqual([]);
    expect(await saveState(page)).toBe("Edited");
    await run(page, 650);
    expect(await saves(page)).toEqual([{ path: "Plan.md", content: "# Plan\n\nFirst line\nmore" }]);
    expect(await saveState(page)).toBe("Saving…");
    const [call] = await calls(page, "save_note");
    await page.evaluate((i) => window.__fakeBridge?.settle(i, { value: null }), call?.index ?? -1);
    await expect.poll(() => saveState(page)).toBe("Saved");

    // mod+S saves at once.
    await page.keyboard.type("!");
    await page.keyboard.press("Control+s");
    await run(page, 50);
    expect((await saves(page)).length).toBe(2);
  });

  test("leaving the editor saves at once; a failed save reads Not saved and the next change saves again", async () => {
    const page = await start(["Plan.md"], { notes, replies: { save_note: [{ error: "the disk is full" }, { value: null }] } });
    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("x");
    await page.locator(".note-header").click();
    await expect.poll(() => saveState(page)).toBe("Not saved");
    await expect.poll(() => page.locator(".note-error").textContent()).toBe("the disk is full");
    expect((await saves(page)).length).toBe(1);
    await page.locator(".cm-content").click();
    await page.keyboard.type("y");
    await expect.poll(() => saves(page)).toHaveLength(2);
    await expect.poll(() => saveState(page)).toBe("Saved");
    expect((await saves(page))[1]?.content).toBe("# Plan\n\nFirst line\nxy");
  });
});

describe("renaming after the title", () => {
  const untitled = { "Untitled.md": "---\nid: n1\n---\n# Untitled\n\n" };
  const renamed = { value: { path: "Plan.md", updated: [], undo: null } };

  test("a new note selects Untitled; the file follows the title once the cursor leaves the heading", async () => {
    const page = await start(["Untitled.md"], { notes: untitled, replies: { rename_to_title: renamed } });
    await page.keyboard.type("Plan");
    await expect.poll(() => saves(page)).toEqual([{ path: "Untitled.md", content: "---\nid: n1\n---\n# Plan\n\n" }]);
    await page.waitForTimeout(200);
    expect(await calls(page, "rename_to_title")).toEqual([]);
    await setTree(page, ["Plan.md"]);
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => page.locator(".tab-title").allTextContents()).toEqual(["Plan"]);
    expect((await calls(page, "rename_to_title")).map((c) => c.args)).toEqual([{ path: "Untitled.md" }]);
    await expect.poll(() => page.locator(".tab").getAttribute("data-tip")).toBe("Plan.md");
  });

  test("typing during a slow rename writes nothing to the old path and lands in the new one", async () => {
    const page = await start(["Untitled.md"], { notes: untitled, replies: { rename_to_title: { pending: true } } });
    await page.keyboard.type("Plan");
    await expect.poll(() => saves(page)).toHaveLength(1);
    await setTree(page, ["Plan.md"]);
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => calls(page, "rename_to_title")).toHaveLength(1);
    await page.keyboard.type("Body text");
    await page.waitForTimeout(900);
    expect(await saves(page)).toHaveLength(1);
    expect(await saveState(page)).toBe("Edited");
    const [rename] = await calls(page, "rename_to_title");
    await page.evaluate((i) => window.__fakeBridge?.settle(i, { value: { path: "Plan.md", updated: [], undo: null } }), rename?.index ?? -1);
    await expect.poll(async () => (await saves(page)).slice(1)).toEqual([{ path: "Plan.md", content: "---\nid: n1\n---\n# Plan\nBody text\n" }]);
    await expect.poll(() => saveState(page)).toBe("Saved");
  });

  test("Undo of a rename first writes the edits made since to the renamed note, then moves it back", async () => {
    const page = await start(["Untitled.md"], {
      notes: untitled,
      replies: {
        rename_to_title: { value: { path: "Plan.md", updated: ["Other.md"], undo: 7 } },
        undo_move: { value: { path: "Untitled.md", updated: ["Other.md"], undo: null } },
      },
    });
    await page.keyboard.type("Plan");
    await expect.poll(() => saves(page)).toHaveLength(1);
    await setTree(page, ["Plan.md"]);
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => page.locator(".tab").getAttribute("data-tip")).toBe("Plan.md");
    // The edit's save is slow: moving the note back before it lands would leave a copy behind.
    await page.evaluate(() => window.__fakeBridge?.setReply("save_note", { pending: true }));
    await page.keyboard.type("Body text");
    await page.getByRole("button", { name: "Undo" }).click();
    await expect.poll(async () => (await saves(page)).slice(1)).toEqual([{ path: "Plan.md", content: "---\nid: n1\n---\n# Plan\nBody text\n" }]);
    await page.waitForTimeout(300);
    expect(await calls(page, "undo_move")).toEqual([]);
    const [, save] = await calls(page, "save_note");
    await setTree(page, ["Untitled.md"]);
    await page.evaluate((i) => window.__fakeBridge?.settle(i, { value: null }), save?.index ?? -1);
    await expect.poll(async () => (await calls(page, "undo_move")).map((c) => c.args)).toEqual([{ id: 7 }]);
    await expect.poll(() => page.locator(".tab").getAttribute("data-tip")).toBe("Untitled.md");
    expect(await saves(page)).toHaveLength(2);
  });
});

describe("loading", () => {
  test("a note that loads late leaves the focus in a field the user went on to type in", async () => {
    opened = await openPage({
      storage: { "quorvane.workspace.v1": layoutOf(["Plan.md"]) },
      bridge: {
        replies: {
          tree: { value: treeOf(["Plan.md", "Other.md"]) },
          tags: { value: [] },
          read_note: { pending: true },
          rename_note: { value: { path: "Another.md", updated: [], undo: null } },
        },
      },
    });
    const page = opened.page;
    page.setDefaultTimeout(20_000);
    await page.locator(".file-row[data-path='Other.md']").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Rename…" }).click();
    const field = page.getByRole("textbox", { name: "New name" });
    await field.fill("Another");
    await expect.poll(() => calls(page, "read_note")).toHaveLength(1);
    const [read] = await calls(page, "read_note");
    await page.evaluate(([i, v]) => window.__fakeBridge?.settle(i as number, { value: v }), [read?.index ?? -1, noteView("Plan.md", "# Plan\n\ntext\n")] as const);
    await page.locator(".tab-body:not([hidden]) .cm-content").waitFor();
    await page.waitForTimeout(200);
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await calls(page, "rename_note")).map((c) => c.args)).toEqual([{ path: "Other.md", title: "Another" }]);
  });
});

describe("deleting", () => {
  const notes = { "Plan.md": "# Plan\n\ntext\n" };

  test.each([
    ["a delete that succeeds drops the waiting save and closes the tab", { value: ".trash/Plan.md" }, 1, []],
    ["a failed one runs it and says why", { error: "access denied: nope" }, 2, ["Plan"]],
  ] as const)("%s", async (_name, reply, saveCount, tabsAfter) => {
    const page = await start(["Plan.md"], { notes, replies: { delete_note: { pending: true } } });
    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("a");
    const del = page.getByRole("button", { name: "Delete" });
    await del.click();
    await expect.poll(() => del.textContent()).toBe("Delete?");
    await expect.poll(() => del.getAttribute("data-tip")).toBe("Click again to delete");
    await page.getByRole("button", { name: "Delete?" }).click();
    await expect.poll(() => calls(page, "delete_note")).toHaveLength(1);
    await expect.poll(() => saves(page)).toHaveLength(1);
    await page.locator(".cm-content").click();
    await page.keyboard.type("b");
    await page.waitForTimeout(900);
    expect(await saves(page)).toHaveLength(1);
    if ("value" in reply) await setTree(page, []);
    const [call] = await calls(page, "delete_note");
    await page.evaluate(([i, r]) => window.__fakeBridge?.settle(i as number, r as never), [call?.index ?? -1, reply] as const);
    await expect.poll(() => page.locator(".tab-title").allTextContents()).toEqual([...tabsAfter]);
    await expect.poll(() => saves(page)).toHaveLength(saveCount);
    if ("error" in reply) {
      await expect.poll(() => page.locator(".note-error").textContent()).toBe("Couldn't delete the note: access denied: nope");
      expect((await saves(page))[1]).toEqual({ path: "Plan.md", content: "# Plan\n\ntext\nab" });
    }
  });
});

describe("outside changes", () => {
  const notes = { "Plan.md": "# Plan\n\nold\n" };

  test("a clean text is replaced; unsaved edits stay with a warning; the echo of a save changes nothing", async () => {
    const page = await start(["Plan.md"], { notes, replies: { save_note: { pending: true } } });
    const text = () => docText(page);
    await page.evaluate((v) => {
      window.__fakeBridge?.setReply("read_note", { value: v });
      window.__fakeBridge?.emit("cortex-changed", ["Plan.md"]);
    }, noteView("Plan.md", "# Plan\n\nnew from an agent\n"));
    await expect.poll(text).toContain("new from an agent");
    expect(await saveState(page)).toBe("Saved");

    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("mine");
    await page.evaluate((v) => {
      window.__fakeBridge?.setReply("read_note", { value: v });
      window.__fakeBridge?.emit("cortex-changed", ["Plan.md"]);
    }, noteView("Plan.md", "# Plan\n\nsomeone else\n"));
    await expect
      .poll(() => page.locator(".note-error").textContent())
      .toBe("This note changed on disk while you were editing. Your version will be saved over it.");
    expect(await text()).toContain("mine");

    // The save of "mine" comes back as its own echo.
    await page.locator(".note-error").click();
    await expect.poll(() => saves(page)).toHaveLength(1);
    const saved = (await saves(page))[0]?.content ?? "";
    await page.evaluate((v) => {
      window.__fakeBridge?.setReply("read_note", { value: v });
      window.__fakeBridge?.emit("cortex-changed", ["Plan.md"]);
    }, noteView("Plan.md", saved));
    await page.waitForTimeout(300);
    await expect.poll(() => page.locator(".note-error").count()).toBe(0);
    expect(await text()).toBe(saved);
  });
});

describe("read-only notes", () => {
  test("a facts note shows Read-only and the banner, has no Attach or Delete, and refuses typing", async () => {
    const content = "---\nid: f1\nstatus: valid\n---\n# A fact\n\nText.\n";
    const page = await start(["facts/a.md"], { notes: { "facts/a.md": content } });
    await expect.poll(() => saveState(page)).toBe("Read-only");
    await expect.poll(() => page.locator(".note-banner").textContent()).toBe(
      "◆ Managed by your agents. To change this note, ask an agent to update, supersede or revalidate it.",
    );
    await expect.poll(() => page.getByRole("button", { name: "Attach" }).count()).toBe(0);
    await expect.poll(() => page.getByRole("button", { name: "Delete" }).count()).toBe(0);
    await page.locator(".cm-content").click();
    await page.keyboard.type("typed");
    await expect.poll(() => page.locator(".cm-content").innerText()).not.toContain("typed");
    expect(await saves(page)).toEqual([]);
    // Find works; replacing is never offered.
    await page.keyboard.press("Control+h");
    await page.keyboard.press("Control+f");
    await page.getByRole("textbox", { name: "Find" }).waitFor();
    await expect.poll(() => page.getByRole("textbox", { name: "Replace" }).count()).toBe(0);
    await expect.poll(() => page.getByRole("button", { name: "Toggle replace" }).count()).toBe(0);
  });
});

describe("find", () => {
  test("counts: invalid, none, k of n, 1000+ found, and empty matches without hanging", async () => {
    const content = `# Counts\n\n${"a b ".repeat(7)}\n${"x ".repeat(1200)}\n`;
    const page = await start(["Counts.md"], { notes: { "Counts.md": content } });
    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+f");
    const find = page.getByRole("textbox", { name: "Find" });
    const count = page.getByTestId("find-count");
    await expect.poll(() => find.evaluate((el) => el === document.activeElement)).toBe(true);
    await find.fill("zzz");
    await expect.poll(() => count.textContent()).toBe("No results");
    await find.fill("x");
    await expect.poll(() => count.textContent()).toBe("1000+ found");
    await find.fill("a");
    await expect.poll(() => count.textContent()).toBe("7 found");
    for (let i = 0; i < 3; i += 1) await find.press("Enter");
    await expect.poll(() => count.textContent()).toBe("3 of 7");
    await page.keyboard.press("Alt+r");
    await expect.poll(() => page.getByRole("button", { name: "Regular expression" }).getAttribute("aria-pressed")).toBe("true");
    await find.fill("(");
    await expect.poll(() => count.textContent()).toBe("Invalid");
    await expect.poll(() => page.locator(".find-panel").getAttribute("data-failing")).toBe("");
    for (const pattern of ["a*", "^"]) {
      await find.fill(pattern);
      await expect.poll(() => count.textContent()).toMatch(/found|of/);
    }
    await find.press("Escape");
    await expect.poll(() => page.locator(".find-panel").count()).toBe(0);
  });

  test("replace all changes the text below the front matter only", async () => {
    const content = "---\nid: cat\n---\n# R\n\ncat cat dog\n";
    const page = await start(["R.md"], { notes: { "R.md": content } });
    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+h");
    await page.getByRole("textbox", { name: "Find" }).fill("cat");
    await page.getByRole("textbox", { name: "Replace" }).fill("owl");
    await expect.poll(() => page.getByTestId("find-count").textContent()).toBe("2 found");
    await page.getByRole("textbox", { name: "Replace" }).press("Control+Enter");
    await page.locator(".note-header").click();
    // The hidden front matter is neither counted nor replaced.
    await expect.poll(() => saves(page)).toEqual([{ path: "R.md", content: content.replace("cat cat", "owl owl") }]);
  });
});

describe("source mode", () => {
  test("Ctrl+E toggles it; the front matter stays hidden in both modes", async () => {
    const page = await start(["S.md"], { notes: { "S.md": "---\nid: s\n---\n# S\n\ntext\n" } });
    const toggle = page.locator(".note-action[aria-pressed]");
    expect([await toggle.textContent(), await toggle.getAttribute("aria-pressed")]).toEqual(["Preview", "false"]);
    await page.locator(".cm-content").click();
    await page.keyboard.press("Control+e");
    await expect.poll(() => toggle.getAttribute("aria-pressed")).toBe("true");
    expect([await toggle.textContent(), await toggle.getAttribute("data-tip")]).toEqual(["Source", "Back to live preview"]);
    await expect.poll(() => page.locator(".cm-line").first().textContent()).toBe("# S");
    await toggle.click();
    await expect.poll(() => toggle.textContent()).toBe("Preview");
    // Live preview may hide the heading mark off the cursor line; the front matter stays hidden.
    await expect.poll(() => page.locator(".cm-line").first().textContent()).toMatch(/^(# )?S$/);
  });
});

describe("idle", () => {
  test("the caret stops blinking 10 s after the last input and blinks again on the next", async () => {
    const text = "# A\n\nsome text\n";
    const page = await start(["a.md"], { notes: { "a.md": text } });
    await page.locator(".cm-line", { hasText: "some text" }).click();
    const blink = () => page.locator(".tab-body:not([hidden]) .cm-cursorLayer").evaluate((el) => getComputedStyle(el).animationName);
    await expect.poll(blink).not.toBe("none");
    await expect.poll(blink, { timeout: 20_000 }).toBe("none");
    await page.keyboard.press("ArrowLeft");
    await expect.poll(blink).not.toBe("none");
  });
});

describe("links", () => {
  const a = "# A\n\n[x](../b.md#Plan) and [[#Goals]]\n[web](https://example.org/p) [bad](javascript:alert(1)) [f](file:///etc/passwd)\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n## Goals\n";
  const b = `# B\n${"\nfiller".repeat(60)}\n\n## Plan\n\nthe plan\n`;

  async function linkPage(): Promise<Page> {
    const page = await start(["x/a.md"], {
      notes: { "x/a.md": a, "b.md": b },
      replies: { read_note: [{ value: noteView("x/a.md", a) }, { value: noteView("b.md", b) }] },
    });
    await page.evaluate(() => {
      const opened: string[][] = [];
      (window as unknown as { __opened: string[][] }).__opened = opened;
      window.open = (...args: unknown[]) => {
        opened.push(args.map(String));
        return null;
      };
    });
    return page;
  }

  async function modClick(page: Page, text: string) {
    // Put the cursor on the link's line first so live preview shows its marks.
    await page.evaluate((t) => {
      const content = document.querySelector(".tab-body:not([hidden]) .cm-content") as (Element & { cmTile?: { root?: { view?: { state: { doc: { toString(): string } }; dispatch(change: object): void } } } }) | null;
      const view = content?.cmTile?.root?.view;
      const at = view?.state.doc.toString().indexOf(t) ?? -1;
      if (view !== undefined && at >= 0) view.dispatch({ selection: { anchor: at } });
    }, text);
    const line = page.locator(".cm-line", { hasText: text }).first();
    const box = await line.evaluate((el, t) => {
      const range = document.createRange();
      const node = [...el.childNodes].flatMap((n) => (n.nodeType === 3 ? [n] : [...n.childNodes])).find((n) => n.textContent?.includes(t));
      if (node === undefined) return null;
      const at = node.textContent?.indexOf(t) ?? 0;
      range.setStart(node, at + 1);
      range.setEnd(node, at + 2);
      const r = range.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    }, text);
    if (box === null) throw new Error(`no ${text}`);
    await page.keyboard.down("Control");
    await page.mouse.click(box.x, box.y);
    await page.keyboard.up("Control");
  }

  test("http opens without opener; javascript: and file: do nothing; [[#Goals]] jumps in place", async () => {
    const page = await linkPage();
    await modClick(page, "https://example.org/p");
    await modClick(page, "javascript:");
    await modClick(page, "file:///");
    expect(await page.evaluate(() => (window as unknown as { __opened: string[][] }).__opened)).toEqual([
      ["https://example.org/p", "_blank", "noopener,noreferrer"],
    ]);
    await modClick(page, "#Goals");
    await expect.poll(() => page.locator(".qv-jump-flash").textContent()).toBe("## Goals");
    await expect.poll(() => page.locator(".tab-title").allTextContents()).toEqual(["a"]);
  });

  test.each([
    ["title", "[[Bee Title]]"],
    ["alias", "[[Buzz]]"],
  ])("a wiki link by %s that the note's last read does not know resolves through the note index", async (_by, link) => {
    const text = `# A\n\nsee ${link} here\n`;
    const page = await start(["x/a.md"], {
      notes: { "x/a.md": text, "b.md": b },
      replies: {
        read_note: [{ value: noteView("x/a.md", text) }, { value: noteView("b.md", b) }],
        graph: {
          value: {
            nodes: [
              { id: "a", title: "A", path: "x/a.md", folder: "user", status: null, degree: 0, tags: [] },
              { id: "b", title: "Bee Title", path: "b.md", folder: "user", status: null, degree: 0, tags: [], aliases: ["Buzz"] },
            ],
            edges: [],
          },
        },
      },
    });
    await expect.poll(async () => (await calls(page, "graph")).length).toBeGreaterThan(0);
    await page.waitForTimeout(100);
    await modClick(page, link.slice(2, -2));
    await expect.poll(() => page.locator(".tab-title").allTextContents()).toEqual(["a", "b"]);
  });

  test("a relative link to ../b.md#Plan from x/a.md opens b.md at Plan", async () => {
    const page = await linkPage();
    await modClick(page, "../b.md#Plan");
    await expect.poll(() => page.locator(".tab-title").allTextContents()).toEqual(["a", "b"]);
    const body = page.locator(".tab-body:not([hidden])");
    await expect.poll(() => body.locator(".qv-jump-flash").textContent()).toBe("## Plan");
    const read = (await calls(page, "read_note")).map((c) => c.args);
    expect(read).toContainEqual({ path: "b.md" });
  });
});

describe("properties", () => {
  test("adding a tag in the panel changes only the tags line; suggestions come from the cortex's tags", async () => {
    const content = "---\nid: n1\ntags: [plan]\nmood: calm # kept\n---\n# Plan\n";
    const tags = [
      { tag: "plan", count: 4 },
      { tag: "replanning", count: 2 },
      { tag: "planets", count: 1 },
    ];
    const page = await start(["Plan.md"], { notes: { "Plan.md": content }, replies: { tags: { value: tags } } });
    await page.getByRole("button", { name: "+ Add tag" }).click();
    const input = page.getByRole("textbox", { name: "Add a tag" });
    await input.fill("plan");
    await expect.poll(() => page.getByRole("option").allTextContents()).toEqual(["#planets1", "#replanning2"]);
    await expect.poll(() => page.getByRole("option", { selected: true }).textContent()).toBe("#planets1");
    await input.press("Enter");
    await input.fill("#My Tag!");
    await input.press("Enter");
    await expect
      .poll(async () => (await saves(page)).at(-1))
      .toEqual({ path: "Plan.md", content: content.replace("[plan]", "[plan, planets, My-Tag]") });
    await expect.poll(() => page.locator(".qv-tag-chip").allTextContents()).toEqual(["#plan", "#planets", "#My-Tag"]);
  });

  test("a property added to a note without front matter", async () => {
    const page = await start(["Bare.md"], { notes: { "Bare.md": "# Bare\ntext\n" } });
    await page.getByRole("button", { name: "+ Add property" }).click();
    await page.getByRole("textbox", { name: "Property name" }).fill("due date");
    await page.keyboard.press("Enter");
    await expect.poll(() => saves(page)).toEqual([{ path: "Bare.md", content: "---\ndue_date:\n---\n\n# Bare\ntext\n" }]);
    await expect.poll(() => page.locator(".property-label").allTextContents()).toEqual(["Due date"]);
    // The block stays hidden: the text still starts at the title.
    await expect.poll(() => page.locator(".cm-line").first().textContent()).toMatch(/^(# )?Bare$/);
  });
});

describe("screenshots", () => {
  for (const theme of ["dark", "light"] as const) {
    test(`the editor, its properties and find and replace, ${theme}`, async () => {
      const shots = fileURLToPath(new URL("../../../build/screenshots/", import.meta.url));
      mkdirSync(shots, { recursive: true });
      const layout = JSON.stringify({
        v: 2,
        recent: ["ga"],
        root: {
          type: "split",
          id: "s1",
          dir: "row",
          sizes: [0.55, 0.45],
          children: [
            { type: "group", id: "ga", tabs: [{ kind: "note", path: "Field notes.md" }, { kind: "note", path: "Reading list.md" }], active: 0 },
            { type: "group", id: "gb", tabs: [{ kind: "note", path: "facts/local-embeddings.md" }], active: 0 },
          ],
        },
      });
      opened = await openPage({ colorScheme: theme, storage: { "quorvane.workspace.v1": layout, "quorvane.side.v1": '{"width":240}' } });
      const page = opened.page;
      page.setDefaultTimeout(20_000);
      await page.locator(".pane").nth(1).locator(".property-row").first().waitFor();
      await page.locator(".pane").first().locator(".property-row").first().waitFor();
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: `${shots}editor-${theme}.png` });

      await page.locator(".pane").first().getByRole("button", { name: "Type of Count" }).click();
      await page.getByRole("menu").waitFor();
      await page.screenshot({ path: `${shots}editor-properties-${theme}.png` });
      await page.keyboard.press("Escape");

      await page.locator(".tab", { hasText: "Reading list" }).click();
      await page.locator(".pane").first().locator(".tab-body:not([hidden]) .cm-content").click();
      await page.keyboard.press("Control+h");
      await page.getByRole("textbox", { name: "Find" }).fill("read");
      await page.getByRole("textbox", { name: "Find" }).press("Enter");
      await page.getByRole("textbox", { name: "Replace" }).fill("study");
      await page.screenshot({ path: `${shots}editor-find-${theme}.png` });
    });
  }
});
