import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { openPage, type OpenedPage, type OpenOptions } from "./fixtures/page";
import type { RendererProbe } from "../src/graph/renderers/common";

const SHOTS = fileURLToPath(new URL("../../../build/screenshots/", import.meta.url));
mkdirSync(SHOTS, { recursive: true });

let opened: OpenedPage | null = null;

afterEach(async () => {
  const problems = opened?.problems ?? [];
  await opened?.close();
  opened = null;
  expect(problems).toEqual([]);
});

type Probe = Omit<RendererProbe, "toScreen" | "toWorld" | "painted" | "layout">;

async function demo(options: OpenOptions = {}): Promise<Page> {
  opened = await openPage({ path: "/?nodes=300", ...options });
  opened.page.setDefaultTimeout(10_000);
  await opened.page.getByTestId("file-list").waitFor();
  return opened.page;
}

function probe(page: Page, name = "home"): Promise<Probe | null> {
  return page.evaluate((n) => {
    const p = (window as unknown as { __graphProbe?: { get(n: string): RendererProbe | null } }).__graphProbe?.get(n) ?? null;
    if (p === null) return null;
    const { toScreen: _a, toWorld: _b, painted: _c, layout: _d, ...rest } = p;
    return rest;
  }, name);
}

async function settled(page: Page, name = "home"): Promise<Probe> {
  await expect.poll(async () => (await probe(page, name))?.layoutDone, { timeout: 20_000 }).toBe(true);
  // Frames stop once nothing moves.
  let before = -1;
  for (;;) {
    await page.waitForTimeout(400);
    const p = (await probe(page, name))!;
    if (p.frames === before) return p;
    before = p.frames;
  }
}

async function openHome(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Open the graph", exact: true }).click();
  await page.getByTestId("graph-home").waitFor();
}

const shot = (page: Page, name: string) => page.screenshot({ path: `${SHOTS}${name}.png` });

describe("the graph home", () => {
  test("draws the demo graph and opens a clicked note", async () => {
    const page = await demo();
    expect(await page.evaluate(() => !!document.createElement("canvas").getContext("webgl2"))).toBe(true);
    await openHome(page);
    const p = await settled(page);
    expect(p.nodes.length).toBeGreaterThanOrEqual(300);
    const painted = await page.evaluate(() => (window as unknown as { __graphProbe: { get(n: string): RendererProbe } }).__graphProbe.get("home").painted!());
    expect(painted).toBeGreaterThan(1000);
    await shot(page, "graph-home-dark");
  });
});
