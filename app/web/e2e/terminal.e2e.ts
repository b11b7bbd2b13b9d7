import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import type { FakeReply } from "./fixtures/fakeBridge";
import { openPage, type OpenedPage } from "./fixtures/page";

const SHOTS = fileURLToPath(new URL("../../../build/screenshots/", import.meta.url));
mkdirSync(SHOTS, { recursive: true });

let opened: OpenedPage | null = null;

afterEach(async () => {
  const problems = opened?.problems ?? [];
  await opened?.close();
  opened = null;
  expect(problems).toEqual([]);
});

const SHELL = { program: "/bin/bash", args: [], name: "bash" };
const openReplies: FakeReply[] = [1, 2, 3].map((id) => ({ value: { id, shell: SHELL } }));

function layoutWith(tabs: unknown[], active: number): string {
  return JSON.stringify({ v: 2, root: { type: "group", id: "g1", tabs, active }, recent: ["g1"] });
}

async function desktop(storage: Record<string, string> = {}): Promise<Page> {
  opened = await openPage({ bridge: { replies: { terminal_open: openReplies } }, storage });
  opened.page.setDefaultTimeout(20_000);
  return opened.page;
}

type Call = { index: number; args: Record<string, unknown> };
const calls = (page: Page, cmd: string): Promise<Call[]> =>
  page.evaluate(
    (c) =>
      window.__fakeBridge?.calls
        .filter((x) => x.cmd === c)
        .map((x) => ({ index: x.index, args: x.args as Record<string, unknown> })) ?? [],
    cmd,
  );
const channel = (call: Call | undefined, name: string) =>
  (call?.args[name] as { __channel: number }).__channel;
const send = (page: Page, id: number, message: unknown) =>
  page.evaluate(([c, m]) => window.__fakeBridge?.send(c as number, m), [id, message] as const);
const bytes = (text: string) => [...new TextEncoder().encode(text)];
const screenText = (page: Page) => page.locator(".xterm-rows").innerText();

async function opening(page: Page, n: number): Promise<Call> {
  await expect.poll(async () => (await calls(page, "terminal_open")).length).toBe(n);
  return (await calls(page, "terminal_open"))[n - 1] as Call;
}

describe("terminal view", () => {
  test("output, the ended line in dim text, and Enter-only restart without the start command", async () => {
    const page = await desktop({
      "quorvane.workspace.v1": layoutWith(
        [{ kind: "terminal", id: "t1", title: "Claude", run: "claude" }],
        0,
      ),
    });
    const first = await opening(page, 1);
    expect(first.args.run).toBe("claude");
    expect(first.args.cols).toBeGreaterThan(80);
    await send(page, channel(first, "output"), bytes("ada@host:~/Quorvane$ "));
    await expect.poll(() => screenText(page)).toContain("ada@host:~/Quorvane$");
    await send(page, channel(first, "exit"), 2);
    await expect
      .poll(() => screenText(page))
      .toContain("[shell ended (exit code 2). Press Enter to start a new one]");
    expect(await page.locator(".xterm-rows .xterm-dim", { hasText: "[shell ended" }).count()).toBeGreaterThan(
      0,
    );
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${SHOTS}terminal.png` });

    await page.keyboard.type("ls");
    await page.waitForTimeout(100);
    expect(await calls(page, "terminal_open")).toHaveLength(1);
    expect(await calls(page, "terminal_write")).toHaveLength(0);
    await page.keyboard.press("Enter");
    const second = await opening(page, 2);
    expect(second.args.run).toBeNull();
    await send(page, channel(second, "exit"), 0);
    await expect.poll(() => screenText(page)).toContain("[shell ended. Press Enter to start a new one]");
    await page.keyboard.press("Enter");
    const third = await opening(page, 3);
    await send(page, channel(third, "exit"), null);
    await expect.poll(async () => (await screenText(page)).split("[shell ended. Press Enter").length).toBe(3);
  });

  test("Ctrl+C interrupts without a selection and copies with one; Ctrl+` opens a new terminal", async () => {
    const page = await desktop({
      "quorvane.workspace.v1": layoutWith([{ kind: "terminal", id: "t1", title: "Terminal" }], 0),
    });
    await opened?.context.grantPermissions(["clipboard-read", "clipboard-write"]);
    const first = await opening(page, 1);
    await send(page, channel(first, "output"), bytes("hello world\r\n"));
    await expect.poll(() => screenText(page)).toContain("hello world");
    await page.locator(".xterm").click();
    await page.keyboard.press("Control+c");
    await expect
      .poll(async () => (await calls(page, "terminal_write")).map((c) => c.args.data))
      .toEqual(["\x03"]);

    const row = page.locator(".xterm-rows > div").first();
    const box = await row.boundingBox();
    if (box === null) throw new Error("no row");
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 60, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    await page.keyboard.press("Control+c");
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toMatch(/^hello/);
    expect(await calls(page, "terminal_write")).toHaveLength(1);

    await page.keyboard.press("Control+Backquote");
    await opening(page, 2);
    await expect.poll(() => page.locator(".tab-title", { hasText: "Terminal" }).count()).toBe(2);
  });

  test("a hidden tab is fitted only once shown", async () => {
    const page = await desktop({
      "quorvane.workspace.v1": layoutWith(
        [{ kind: "terminal", id: "t1", title: "Terminal" }, { kind: "due" }],
        1,
      ),
    });
    const first = await opening(page, 1);
    // Never fitted while hidden: the emulator's own size.
    expect([first.args.cols, first.args.rows]).toEqual([80, 24]);
    await page.setViewportSize({ width: 1100, height: 700 });
    await page.waitForTimeout(200);
    expect(await calls(page, "terminal_resize")).toHaveLength(0);
    await page.locator(".tab", { hasText: "Terminal" }).click();
    await expect.poll(async () => (await calls(page, "terminal_resize")).length).toBeGreaterThan(0);
    const resize = (await calls(page, "terminal_resize")).at(-1);
    expect(resize?.args.id).toBe(1);
    expect(resize?.args.cols).not.toBe(80);
  });

  test("the demo says terminals need the desktop app, in red", async () => {
    opened = await openPage({
      storage: {
        "quorvane.workspace.v1": layoutWith([{ kind: "terminal", id: "t1", title: "Terminal" }], 0),
      },
    });
    const page = opened.page;
    page.setDefaultTimeout(20_000);
    const line = page.locator(".xterm-rows span", { hasText: "Terminals need the Quorvane desktop app." });
    await line.waitFor();
    await expect.poll(() => line.getAttribute("class")).toContain("xterm-fg-1");
  });
});
