import { afterEach, describe, expect, test } from "vitest";
import { fileURLToPath } from "node:url";
import { mkdirSync } from "node:fs";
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

const layoutOf = (paths: string[]) =>
  JSON.stringify({ v: 2, recent: ["ga"], root: { type: "group", id: "ga", tabs: paths.map((path) => ({ kind: "note", path })), active: 0 } });

async function start(paths: string[], options: OpenOptions = {}): Promise<Page> {
  opened = await openPage({ ...options, storage: { "quorvane.workspace.v1": layoutOf(paths), ...(options.storage ?? {}) } });
  opened.page.setDefaultTimeout(5000);
  await opened.page.locator(".tab-body:not([hidden]) .cm-content").waitFor();
  return opened.page;
}

describe("smoke", () => {
  test("renders", async () => {
    const page = await start(["Field notes.md"]);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${SHOTS}editor-smoke.png` });
  });
});
