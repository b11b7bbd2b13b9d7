import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { openPage, type OpenOptions, type OpenedPage } from "./fixtures/page";
import { settingsView } from "./fixtures/settingsView";

const SHOTS = fileURLToPath(new URL("../../../build/screenshots/", import.meta.url));
mkdirSync(SHOTS, { recursive: true });

let opened: OpenedPage | null = null;

afterEach(async () => {
  const problems = opened?.problems ?? [];
  await opened?.close();
  opened = null;
  expect(problems).toEqual([]);
});

const LAYOUTS = ["quorvane.layout.v3", "quorvane.layout.3d.v2", "quorvane.layout.d3.v1"];

async function start(options: OpenOptions = {}, flag = true): Promise<Page> {
  opened = await openPage({
    ...options,
    storage: { ...(flag ? { "quorvane.devtools": "1" } : {}), ...(options.storage ?? {}) },
  });
  opened.page.setDefaultTimeout(20_000);
  await opened.page.getByTestId("file-list").waitFor();
  return opened.page;
}

const panel = (page: Page) => page.getByTestId("dev-panel");
const dev = (page: Page, name: string) => panel(page).getByRole("button", { name, exact: true });

type Probe = { names(): string[]; get(n: string): { nodes: { id: string; lit: number }[] } | null };
const probeIds = (page: Page) =>
  page.evaluate(() => {
    const probe = (window as unknown as { __graphProbe?: Probe }).__graphProbe;
    return (probe?.names() ?? []).map((n) => probe?.get(n)?.nodes.map((x) => x.id) ?? []);
  });

describe("developer panel", () => {
  test("without the flag there is no button, no shortcut and no read of its state", async () => {
    opened = await openPage({ storage: { "quorvane.devtools.state.v1": JSON.stringify({ open: true }) } });
    const page = opened.page;
    await page.addInitScript(() => {
      const read = Storage.prototype.getItem;
      const keys: string[] = [];
      (window as unknown as { __reads: string[] }).__reads = keys;
      Storage.prototype.getItem = function (key: string) {
        keys.push(key);
        return read.call(this, key);
      };
    });
    await page.reload();
    await page.getByTestId("file-list").waitFor();
    await page.keyboard.press("Control+Shift+D");
    await page.waitForTimeout(300);
    await expect.poll(() => page.getByRole("button", { name: "DEV", exact: true }).count()).toBe(0);
    await expect.poll(() => panel(page).count()).toBe(0);
    const reads = await page.evaluate(() => (window as unknown as { __reads: string[] }).__reads);
    expect(reads).toContain("quorvane.devtools");
    expect(reads).not.toContain("quorvane.devtools.state.v1");
  });

  test("DEV opens it; the command's title follows; Ctrl+Shift+D closes it and the state is kept", async () => {
    const page = await start();
    const shortcutTitle = async () => {
      await page.locator(".activity-bar").getByRole("button", { name: "Settings" }).click();
      await page.getByRole("tab", { name: "Shortcuts" }).click();
      const text = await page
        .locator(".settings-keys", { hasText: "Developer" })
        .locator("li span")
        .textContent();
      await page.keyboard.press("Escape");
      return text;
    };
    expect(await shortcutTitle()).toBe("Open the developer panel");
    await page.getByRole("button", { name: "DEV", exact: true }).click();
    await panel(page).waitFor();
    await expect.poll(shortcutTitle).toBe("Close the developer panel");
    await expect.poll(() => page.getByRole("button", { name: "DEV", exact: true }).count()).toBe(0);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${SHOTS}dev-panel.png` });
    await page.keyboard.press("Control+Shift+D");
    await expect.poll(() => panel(page).count()).toBe(0);
    expect(
      JSON.parse((await page.evaluate(() => localStorage.getItem("quorvane.devtools.state.v1"))) ?? "{}"),
    ).toMatchObject({ open: false });
  });

  test("synthetic notes reach every graph view and leave again; counts clamp on blur; a simulated ask lights notes", async () => {
    const page = await start({ storage: { "quorvane.devtools.state.v1": JSON.stringify({ open: true }) } });
    await page.getByRole("button", { name: "Open the graph", exact: true }).click();
    await expect.poll(async () => (await probeIds(page)).length).toBe(2);
    const before = await probeIds(page);
    await dev(page, "+1k").click();
    await expect
      .poll(async () => (await probeIds(page)).map((ids) => ids.filter((id) => id.startsWith("dev:")).length))
      .toEqual([1000, 1000]);
    await expect
      .poll(() => page.getByTestId("dev-counts").textContent())
      .toMatch(/Synthetic: 1000 notes, \d+ links/);
    await dev(page, "Remove 10%").click();
    await expect.poll(() => page.getByTestId("dev-counts").textContent()).toMatch(/Synthetic: 900 notes/);
    await dev(page, "Clear synthetic").click();
    await expect
      .poll(() => page.getByTestId("dev-counts").textContent())
      .toMatch(/Synthetic: 0 notes, 0 links/);
    await expect
      .poll(async () => (await probeIds(page)).map((ids) => ids.length))
      .toEqual(before.map((ids) => ids.length));

    const count = panel(page).getByLabel("Synthetic notes");
    await count.fill("60000");
    await count.blur();
    await expect.poll(() => count.inputValue()).toBe("50000");

    // The trace starts from a random well-linked note; a fixed sequence keeps it off the demo's
    // small islands, where a breadth-first walk runs out before ten steps.
    await page.evaluate(() => {
      let state = 12345;
      Math.random = () => {
        state = (state * 1103515245 + 12345) % 2147483648;
        return state / 2147483648;
      };
    });
    await dev(page, "Simulate ask").click();
    await expect
      .poll(
        () =>
          page.evaluate(() => {
            const probe = (window as unknown as { __graphProbe?: Probe }).__graphProbe;
            const name = probe?.names()[0];
            return name === undefined ? 0 : (probe?.get(name)?.nodes.filter((n) => n.lit > 0).length ?? 0);
          }),
        { timeout: 30_000 },
      )
      .toBeGreaterThanOrEqual(10);
  });

  test("on the demo: an embed tree, updates simulated to ready in about 4 s, onboarding and diagnostics", async () => {
    const page = await start({ storage: Object.fromEntries(LAYOUTS.map((k) => [k, "{}"])) });
    await page.getByRole("button", { name: "DEV", exact: true }).click();
    const notes = async () =>
      Number(/^(\d+) notes/.exec((await page.getByTestId("cortex-summary").textContent()) ?? "")?.[1]);
    const before = await notes();
    await dev(page, "Make an embed tree").click();
    await expect
      .poll(() => page.getByTestId("dev-report").textContent())
      .toMatch(/^Made Embed tree \d{6}\/Node 1\.md and the notes it embeds\.$/);
    // 40 notes of the tree and the note that embeds itself.
    await expect.poll(notes).toBe(before + 41);

    const started = Date.now();
    await dev(page, "Simulate download").click();
    await page.getByTestId("update-button").waitFor();
    await expect.poll(() => dev(page, "Clear").isDisabled()).toBe(false);
    await expect
      .poll(() => page.getByTestId("update-button").getAttribute("data-tip"), { timeout: 20_000 })
      .toBe("Restart into Quorvane 9.9.9");
    expect(Date.now() - started).toBeGreaterThan(3500);
    await page.getByTestId("update-button").click();
    await expect.poll(() => page.getByTestId("update-button").count()).toBe(0);
    await expect.poll(() => dev(page, "Clear").isDisabled()).toBe(true);

    await panel(page).getByLabel("Performance overlay").check();
    await expect
      .poll(() => page.getByTestId("perf-overlay").textContent())
      .toMatch(/\d+ fps.*longest \d+\.\d ms.*\d+ long tasks · \d+ ms blocked.*\d+ notes · \d+ links drawn/);
    await dev(page, "Forget saved layouts").click();
    await expect.poll(() => page.evaluate((keys) => keys.map((k) => localStorage.getItem(k)), LAYOUTS)).toEqual([
      null,
      null,
      null,
    ]);

    await dev(page, "Show onboarding").click();
    await page.getByTestId("onboarding").waitFor();
    await page.screenshot({ path: `${SHOTS}dev-onboarding.png` });
  });

  test("on the demo: a month of daily notes, sample chats in the history, and an aged chat that the next question leaves", async () => {
    const page = await start({
      path: "/?nodes=300",
      storage: { "quorvane.devtools.state.v1": JSON.stringify({ open: true }) },
    });
    const notes = async () =>
      Number(/^(\d+) notes/.exec((await page.getByTestId("cortex-summary").textContent()) ?? "")?.[1]);
    const before = await notes();
    await dev(page, "Make a month of daily notes").click();
    await expect.poll(() => page.getByTestId("dev-report").textContent()).toBe("Made 29 daily notes.");
    await expect.poll(notes).toBe(before + 29);
    // Every day of the month has its note now.
    await dev(page, "Make a month of daily notes").click();
    await expect.poll(() => page.getByTestId("dev-report").textContent()).toBe("Made 0 daily notes.");

    await page.getByTestId("file-list").getByText("Daily", { exact: true }).click();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${SHOTS}dev-panel-daily.png` });

    const ai = page.getByTestId("ai-panel");
    await page.locator(".activity-bar").getByRole("button", { name: "AI", exact: true }).click();
    await ai.waitFor();
    await dev(page, "Add 12 sample chats").click();
    await ai.getByRole("button", { name: "Chats" }).click();
    await expect.poll(() => ai.locator(".ai-history-row").count()).toBe(12);
    await expect.poll(() => ai.locator(".ai-history-open .ai-row-time").first().textContent()).toMatch(/· 1 question$/);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${SHOTS}dev-panel-chats.png` });

    // A chat asked just now, aged two hours: the next question starts a new chat after a break.
    await ai.getByRole("button", { name: "New chat" }).click();
    const question = ai.getByRole("textbox", { name: "Question" });
    await question.fill("memory");
    await question.press("Enter");
    await ai.getByRole("button", { name: "Stop" }).click();
    await expect.poll(() => ai.locator(".ai-turn").count()).toBe(1);
    await dev(page, "Age this chat 2 h").click();
    await question.fill("graph");
    await question.press("Enter");
    await ai.locator(".ai-break").waitFor();
    await expect.poll(() => ai.locator(".ai-break").textContent()).toBe("New chat after a break · Continue “memory”");
  });

  test("the quick switcher and the search pane report their timings to the panel", async () => {
    const page = await start({ storage: { "quorvane.devtools.state.v1": JSON.stringify({ open: true }) } });
    const timings = page.getByTestId("dev-timings");
    await expect.poll(() => timings.innerText()).toBe("Quick switcher not run yet\nSearch pane not run yet");
    await page.keyboard.press("Control+O");
    const switcher = page.getByRole("dialog", { name: "Quick switcher" });
    await switcher.waitFor();
    await page.keyboard.type("field");
    await expect.poll(() => timings.innerText()).toMatch(/^Quick switcher \d+\.\d ms · \d+ notes ranked\n/);
    // The first Escape clears the query, the second closes.
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await expect.poll(() => switcher.count()).toBe(0);
    await page.locator(".activity-bar").getByRole("button", { name: "Search", exact: true }).click();
    await page.getByRole("searchbox", { name: "Search notes" }).fill("memory");
    await expect.poll(() => timings.innerText()).toMatch(/\nSearch pane \d+\.\d ms · \d+ results$/);
  });

  test("Show onboarding keeps the saved name; Forget my name sends an empty one", async () => {
    const page = await start({
      bridge: {
        replies: {
          settings: { value: settingsView() },
          save_user_name: { value: settingsView({ user_name: "" }) },
        },
      },
      storage: {
        "quorvane.devtools.state.v1": JSON.stringify({ open: true }),
        "quorvane.whatsNew.lastSeen": "0.3.1",
      },
    });
    await dev(page, "Show onboarding").click();
    await page.getByTestId("onboarding").waitFor();
    await page.reload();
    await page.getByTestId("file-list").waitFor();
    await panel(page).waitFor();
    await expect.poll(() => page.getByTestId("onboarding").count()).toBe(0);
    await dev(page, "Forget my name").click();
    await page.getByTestId("onboarding").waitFor();
    const calls = await page.evaluate(() =>
      window.__fakeBridge?.calls.filter((c) => c.cmd === "save_user_name").map((c) => c.args),
    );
    expect(calls).toEqual([{ name: "" }]);
  });
});
