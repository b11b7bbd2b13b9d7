// The quick switcher ranks the developer panel's synthetic notes with the real ones (they are
// there to load it); picking one opens nothing, as a click on one in the graph does.
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, test } from "vitest";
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

describe("the quick switcher with synthetic notes", () => {
  test("lists them, finds one by its title, and picking it opens no tab", async () => {
    opened = await openPage({
      storage: { "quorvane.devtools": "1", "quorvane.devtools.state.v1": JSON.stringify({ open: true }) },
    });
    const page = opened.page;
    page.setDefaultTimeout(20_000);
    await page.getByTestId("file-list").waitFor();
    const switcher = page.getByRole("dialog", { name: "Quick switcher" });
    const rows = switcher.locator(".picker-row");
    const synthetic = rows.filter({ has: page.locator(".picker-detail", { hasText: /^dev$/ }) });
    await page.keyboard.press("Control+O");
    await expect.poll(() => rows.count()).toBeGreaterThan(0);
    const real = await rows.count();
    await page.keyboard.press("Escape");
    await switcher.waitFor({ state: "detached" });

    const count = page.getByTestId("dev-panel").getByLabel("Synthetic notes");
    await count.fill("3");
    await count.press("Enter");
    await expect.poll(() => page.getByTestId("dev-counts").textContent()).toMatch(/Synthetic: 3 notes/);
    await page.keyboard.press("Control+O");
    await expect.poll(() => synthetic.count()).toBe(3);
    expect(await rows.count()).toBe(real + 3);
    await page.screenshot({ path: `${SHOTS}switcher-synthetic.png` });

    const title = (await synthetic.first().locator(".picker-main").textContent()) ?? "";
    await page.keyboard.type(title);
    await expect.poll(() => rows.first().locator(".picker-main").textContent()).toBe(title);
    const tabs = await page.locator(".tab-title").allTextContents();
    await page.keyboard.press("Enter");
    await switcher.waitFor({ state: "detached" });
    expect(await page.locator(".tab-title").allTextContents()).toEqual(tabs);
  });
});
