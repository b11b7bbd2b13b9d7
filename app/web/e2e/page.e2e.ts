import { afterEach, describe, expect, test } from "vitest";
import type { RecordedCall } from "./fixtures/fakeBridge";
import { openPage, type OpenedPage } from "./fixtures/page";

let opened: OpenedPage | null = null;

afterEach(async () => {
  const problems = opened?.problems ?? [];
  await opened?.close();
  opened = null;
  expect(problems).toEqual([]);
});

const demoChunk = (url: string) => /\/assets\/demo-[\w-]{8}\.js$/.test(url);

describe("the browser demo", () => {
  test("loads under the policy with bundled fonts and fetches the demo chunk once", async () => {
    opened = await openPage();
    const { page, requests } = opened;
    await expect
      .poll(() => page.getByTestId("cortex-summary").textContent())
      .toMatch(/^10 notes in \d+ folders/);

    const face = await page.evaluate(async () => {
      const faces = await document.fonts.load('14px "IBM Plex Sans Variable"');
      return faces.map((f) => ({ family: f.family, status: f.status }));
    });
    expect(face.length).toBeGreaterThan(0);
    expect(face[0]).toEqual({ family: "IBM Plex Sans Variable", status: "loaded" });
    expect(
      requests.some((url) => /\/assets\/ibm-plex-sans-latin-wght-normal-[\w-]{8}\.woff2$/.test(url)),
    ).toBe(true);

    expect(requests.filter(demoChunk)).toHaveLength(1);
  });

  test("the harness sees a policy violation", async () => {
    opened = await openPage();
    const { page, problems } = opened;
    await page.getByTestId("cortex-summary").waitFor();
    await page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.inlineRan = true";
      document.head.append(script);
    });
    await expect.poll(() => problems.find((p) => p.startsWith("policy violation: script-src"))).toBeDefined();
    expect(await page.evaluate(() => "inlineRan" in window)).toBe(false);
    problems.length = 0;
  });

  test("builds a larger tree from the notes parameter", async () => {
    opened = await openPage({ path: "/?notes=120" });
    await expect
      .poll(() => opened?.page.getByTestId("cortex-summary").textContent())
      .toMatch(/^130 notes in /);
  });
});

describe("the desktop page", () => {
  test("talks only to the bridge and never fetches the demo", async () => {
    const tree = [
      {
        path: "Plan.md",
        name: "Plan.md",
        is_dir: false,
        folder: "user",
        children: [],
      },
    ];
    const due = [{ id: "f1", path: "facts/a.md", title: "A", folder: "facts" }];
    opened = await openPage({ bridge: { replies: { tree: { value: tree }, facts_due: { value: due } } } });
    const { page, requests } = opened;
    await expect
      .poll(() => page.getByTestId("cortex-summary").textContent())
      .toBe("1 note in 0 folders · 1 fact needs review");
    const calls = () =>
      page.evaluate(() => window.__fakeBridge?.calls ?? []).then((all) => all.map((c: RecordedCall) => [c.cmd, c.args]).sort());
    // The start-up loads, the sidebar graph, the user's settings, the search model's download state,
    // whether the index is catching up, the explorer's cortex root and bookmarks, and the kept chats.
    await expect.poll(calls).toEqual([
      ["chats_list", {}],
      ["cortex_info", {}],
      ["facts_due", {}],
      ["graph", {}],
      ["index_status", {}],
      ["prefs_load", { name: "bookmarks" }],
      ["search_model_download", {}],
      ["settings", {}],
      ["tree", {}],
    ]);
    expect(requests.filter(demoChunk)).toEqual([]);
    await expect.poll(() => page.locator("text=Browser demo").count()).toBe(0);
  });

  test("shows a failed start-up load as the backend's text", async () => {
    opened = await openPage({ bridge: { replies: { tree: { error: "the cortex folder is gone" } } } });
    await expect
      .poll(() => opened?.page.getByRole("alert").textContent())
      .toBe("Couldn't load the cortex: the cortex folder is gone");
  });
});
