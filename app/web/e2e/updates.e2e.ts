import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import type { FakeReply } from "./fixtures/fakeBridge";
import { openPage, type OpenedPage } from "./fixtures/page";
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

interface Options {
  replies?: Record<string, FakeReply | FakeReply[]>;
  storage?: Record<string, string>;
  clock?: boolean | "paused";
  name?: string;
  updatesConfigured?: boolean;
}

async function desktop({
  replies = {},
  storage = {},
  clock = false,
  name = "Ada",
  updatesConfigured = true,
}: Options = {}): Promise<Page> {
  opened = await openPage({
    bridge: {
      replies: { settings: { value: settingsView({ user_name: name }) }, ...replies },
      updatesConfigured,
    },
    storage: { "quorvane.whatsNew.lastSeen": "0.3.1", ...storage },
    clock,
  });
  opened.page.setDefaultTimeout(20_000);
  if (clock === "paused") {
    // The paused clock holds the replies too: move it on until the page has loaded.
    for (let i = 0; i < 40 && (await opened.page.getByTestId("file-list").count()) === 0; i++)
      await opened.page.clock.runFor(50);
  }
  await opened.page.getByTestId("file-list").waitFor();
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
const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

async function about(page: Page) {
  await page.locator(".activity-bar").getByRole("button", { name: "Settings" }).click();
  await page.getByRole("tab", { name: "About" }).click();
}

/** Moves the page clock on in steps so replies and timers interleave. */
async function run(page: Page, ms: number, step = 900_000) {
  for (let t = 0; t < ms; t += step) await page.clock.runFor(Math.min(step, ms - t));
}

describe("updates", () => {
  test("with automatic checks off neither scheduled check runs; Check now still works and a null reply is the latest version", async () => {
    const page = await desktop({
      clock: true,
      storage: { "quorvane.updates.v1": JSON.stringify({ auto: false }) },
    });
    await run(page, 3 * 3_600_000 + 5_000);
    expect(await calls(page, "update_check")).toHaveLength(0);
    await about(page);
    await expect.poll(() => page.getByTestId("last-checked").textContent()).toBe("Not checked yet");
    await page.getByRole("button", { name: "Check now" }).click();
    await expect
      .poll(() => page.getByTestId("update-status").textContent())
      .toBe("You're on the latest version.");
    expect((await calls(page, "update_check")).map((c) => c.args)).toEqual([{ channel: "stable" }]);
    const saved = JSON.parse((await stored(page, "quorvane.updates.v1")) ?? "{}") as {
      lastChecked: unknown;
      auto: boolean;
    };
    expect(typeof saved.lastChecked).toBe("number");
    expect(saved.auto).toBe(false);
    await expect.poll(() => page.getByTestId("last-checked").textContent()).toMatch(/^Last checked /);
  });

  test("the schedule: a check 5 s after start, then hourly only once a day has passed", async () => {
    const page = await desktop({ clock: "paused" });
    await page.clock.runFor(3_000);
    expect(await calls(page, "update_check")).toHaveLength(0);
    await page.clock.runFor(2_100);
    await expect.poll(async () => (await calls(page, "update_check")).length).toBe(1);
    await run(page, 22 * 3_600_000);
    expect(await calls(page, "update_check")).toHaveLength(1);
    await run(page, 3 * 3_600_000);
    await expect.poll(async () => (await calls(page, "update_check")).length).toBe(2);
  });

  test("a build without an update manifest and key never checks, and About says so and how to set them", async () => {
    const page = await desktop({ clock: true, updatesConfigured: false });
    await run(page, 25 * 3_600_000);
    await about(page);
    await expect
      .poll(() => page.getByTestId("update-status").textContent())
      .toBe("This build of Quorvane is not set up for updates, so it never checks for them.");
    await expect
      .poll(() => page.getByTestId("updates-not-set-up").textContent())
      .toContain("QUORVANE_UPDATE_MANIFEST");
    expect(await page.getByRole("button", { name: "Check now" }).isDisabled()).toBe(true);
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(await page.getByTestId("update-button").count()).toBe(0);
    expect(await calls(page, "update_check")).toHaveLength(0);
    await page.screenshot({ path: `${SHOTS}updates-not-set-up.png` });
  });

  test("a failed check shows its text and keeps lastChecked", async () => {
    const page = await desktop({
      storage: { "quorvane.updates.v1": JSON.stringify({ lastChecked: 1_700_000_000_000 }) },
      replies: { update_check: { error: "the update server answered 503" } },
    });
    await about(page);
    await page.getByRole("button", { name: "Check now" }).click();
    await expect
      .poll(() => page.getByRole("alert").textContent())
      .toBe("Couldn't check for updates: the update server answered 503");
    expect(JSON.parse((await stored(page, "quorvane.updates.v1")) ?? "null")).toEqual({
      lastChecked: 1_700_000_000_000,
    });
  });

  test("download with progress, ready after it, kept across a channel change, and installed from the title bar", async () => {
    const page = await desktop({
      replies: {
        update_check: { value: { version: "0.4.0", current: "0.3.1", date: "2026-11-01" } },
        update_download: { pending: true },
      },
    });
    await about(page);
    await page.getByRole("button", { name: "Check now" }).click();
    await expect.poll(async () => (await calls(page, "update_download")).length).toBe(1);
    const download = (await calls(page, "update_download"))[0] as Call;
    const progress = (download.args.onProgress as { __channel: number }).__channel;
    await page.evaluate((c) => window.__fakeBridge?.send(c, { received: 42, total: 100 }), progress);
    await expect
      .poll(() => page.getByTestId("update-status").textContent())
      .toBe("Downloading Quorvane 0.4.0 (42%)…");
    await expect.poll(() => page.getByRole("button", { name: "Check now" }).isDisabled()).toBe(true);
    await expect.poll(() => page.getByTestId("update-button").getAttribute("data-tip")).toBe(
      "Quorvane 0.4.0 is downloading (42%)",
    );
    await page.getByTestId("settings").screenshot({ path: `${SHOTS}settings-about-downloading.png` });
    await page.evaluate((i) => window.__fakeBridge?.settle(i, { value: null }), download.index);
    const ready = "Quorvane 0.4.0 is ready. Click Update in the title bar to restart into it.";
    await expect.poll(() => page.getByTestId("update-status").textContent()).toBe(ready);
    await page.getByRole("radio", { name: "Beta" }).click();
    await expect.poll(() => page.getByTestId("update-status").textContent()).toBe(ready);
    expect(JSON.parse((await stored(page, "quorvane.updates.v1")) ?? "{}")).toMatchObject({
      channel: "beta",
    });
    expect(await calls(page, "update_check")).toHaveLength(1);
    await page.keyboard.press("Escape");
    await page.getByTestId("update-button").click();
    await expect.poll(async () => (await calls(page, "update_install")).length).toBe(1);
  });

  test("the demo's About tab says updates need the desktop app", async () => {
    opened = await openPage({ storage: { "quorvane.whatsNew.lastSeen": "0.3.1" } });
    const page = opened.page;
    page.setDefaultTimeout(20_000);
    await page.getByTestId("file-list").waitFor();
    await about(page);
    await expect.poll(() => page.getByTestId("update-status").textContent()).toBe(
      "Updates need the Quorvane desktop app.",
    );
    await expect.poll(() => page.getByTestId("about-version").textContent()).toBe("Quorvane 0.3.1");
    await expect.poll(() => page.getByRole("button", { name: "Check now" }).count()).toBe(0);
  });
});

describe("What's new", () => {
  test("a first run records the version and shows nothing", async () => {
    opened = await openPage({
      bridge: { replies: { settings: { value: settingsView({ user_name: "" }) } } },
    });
    const page = opened.page;
    await page.getByTestId("onboarding").waitFor();
    await expect.poll(() => stored(page, "quorvane.whatsNew.lastSeen")).toBe("0.3.1");
    await expect.poll(() => page.getByRole("dialog", { name: "What's new" }).count()).toBe(0);
  });

  test("from 0.2.0 to 0.3.1 the notes of 0.3.0 show; closing records 0.3.1; asked again it has no notes", async () => {
    const page = await desktop({ storage: { "quorvane.whatsNew.lastSeen": "0.2.0" } });
    const dialog = page.getByRole("dialog", { name: "What's new" });
    await dialog.waitFor();
    await expect.poll(() => dialog.locator("h3").allTextContents()).toEqual([
      expect.stringMatching(/^Quorvane 0\.3\.0 Oct 20, 2026$/),
    ]);
    await expect.poll(() => dialog.locator("h4").allTextContents()).toEqual(["Features", "Fixes"]);
    await expect.poll(() => dialog.locator("li").count()).toBe(12);
    await expect.poll(() => dialog.getByRole("link", { name: "Full changelog" }).getAttribute("target")).toBe("_blank");
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${SHOTS}whats-new.png` });
    await dialog.getByRole("button", { name: "Got it" }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    await expect.poll(() => stored(page, "quorvane.whatsNew.lastSeen")).toBe("0.3.1");

    await about(page);
    await page.getByRole("button", { name: "What's new" }).click();
    await expect.poll(() => page.getByTestId("settings").count()).toBe(0);
    await dialog.getByText("No notes for Quorvane 0.3.1.").waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
  });
});
