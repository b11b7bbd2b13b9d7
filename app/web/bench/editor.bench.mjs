// Page benchmark of the note editor on a generated note of about 1 MB (headings, lists, tasks,
// tables, links and math), in live preview and in source mode: the time to first render, the
// key-to-paint latency over 200 keys (median and 95th percentile) and the render time after a
// jump to the middle of the note. Then the idle cost: the processor share of Chromium's
// processes over 30 s (QUORVANE_IDLE_SECONDS) with the note open and nothing happening, against
// the same page with no tab open (goal: the renderer under 2 % of a core). Runs the built page
// in headless Chromium on a small stand-in for the desktop bridge that serves the one note;
// writes a JSON record.
//
//   node bench/editor.bench.mjs <dist folder> <results file> [bytes]
import { writeFileSync } from "node:fs";
import { preview } from "vite";
import { chromium } from "playwright-core";
import { idleCost } from "./idle.mjs";

const [dist, out, bytesArg] = process.argv.slice(2);
const target = Number(bytesArg ?? 1_000_000);
const KEYS = 200;
const PATH = "Big note.md";

/** A note of at least `size` bytes, section after section. */
function bigNote(size) {
  const parts = ["# Big note\n\nA generated note for the editor benchmark.\n"];
  let length = parts[0].length;
  for (let i = 1; length < size; i += 1) {
    const section = `
## Section ${i}

Paragraph ${i} with **bold**, *italic*, \`code\`, a link to [[Note ${i % 97}]], one to [[Plan#Budget|the budget]], an [address](https://example.org/${i}) and math $x_${i}^2 + y$ inline.
The second line of the paragraph runs on for a while so that lines wrap in the editor as real prose does, with ~~struck~~ words.

- item one of ${i} with [[Other ${i % 13}]]
- [ ] a task for ${i}
- [x] a done task
  1. nested first
  2. nested second

| name | count | note |
|:-----|------:|:----:|
| a${i} | ${i} | left |
| b${i} | ${i * 2} | right |

$$
\\sum_{k=1}^{${i}} k = \\frac{${i}(${i}+1)}{2}
$$

> A quote about ${i}.
`;
    parts.push(section);
    length += section.length;
  }
  return parts.join("");
}

const content = bigNote(target);

/** The stand-in bridge: the note, an empty tag list, saves accepted. Runs in the page. */
function installBridge(note) {
  const listeners = new Map();
  window.__bench = { readAt: null };
  const view = {
    summary: {
      id: note.path,
      path: note.path,
      title: "Big note",
      folder: "user",
      kind: null,
      status: null,
      source: null,
      created: null,
      updated: null,
      review_due: null,
    },
    content: note.content,
    writable: true,
    tags: [],
    backlinks: [],
    outgoing: [],
  };
  const replies = {
    tree: [{ path: note.path, name: note.path, is_dir: false, folder: "user", children: [] }],
    facts_due: [],
    tags: [],
    read_note: view,
  };
  class Channel {
    constructor() {
      this.onmessage = null;
    }
    toJSON() {
      return { __channel: 0 };
    }
  }
  const bridge = {
    invoke(cmd) {
      return new Promise((resolve) =>
        setTimeout(() => {
          if (cmd === "read_note") window.__bench.readAt = performance.now();
          resolve(Object.hasOwn(replies, cmd) ? replies[cmd] : null);
        }, 0),
      );
    },
    Channel,
    listen(event, handler) {
      listeners.set(event, handler);
      return Promise.resolve(() => listeners.delete(event));
    },
    version: () => Promise.resolve("0.0.0"),
    window: {
      minimize: () => Promise.resolve(),
      toggleMaximize: () => Promise.resolve(),
      close: () => Promise.resolve(),
      isMaximized: () => Promise.resolve(false),
      onResized: () => Promise.resolve(() => undefined),
    },
  };
  Object.defineProperty(window, "__QUORVANE_BRIDGE__", { value: Object.freeze(bridge), configurable: true });
}

/**
 * In the page: resolves, once the editor's content stopped changing, to the time from `startAt`
 * to the first animation frame after its last change (the frame after it was painted).
 */
function settled(startAt) {
  return new Promise((resolve) => {
    const content = document.querySelector(".tab-body:not([hidden]) .cm-content");
    let changed = true;
    let quietSince = performance.now();
    let quiet = 0;
    const observer = new MutationObserver(() => (changed = true));
    observer.observe(content, { childList: true, subtree: true, characterData: true, attributes: true });
    const frame = () =>
      requestAnimationFrame(() => {
        if (changed) {
          changed = false;
          quiet = 0;
        } else {
          if (quiet === 0) quietSince = performance.now();
          quiet += 1;
        }
        if (quiet >= 3) {
          observer.disconnect();
          resolve(quietSince - startAt);
        } else frame();
      });
    frame();
  });
}

/** In the page: waits for the first line of the editor, then records the first render time. */
function watchFirstRender() {
  const look = () => {
    if (document.querySelector(".tab-body:not([hidden]) .cm-content .cm-line") === null) {
      requestAnimationFrame(look);
      return;
    }
    window.__settled(window.__bench.readAt).then((ms) => (window.__firstRender = ms));
  };
  requestAnimationFrame(look);
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const round = (v) => Math.round(v * 10) / 10;

// The page's own Vite configuration sends the program's content security policy.
const root = new URL("..", import.meta.url).pathname;
const server = await preview({
  root,
  configFile: `${root}vite.config.ts`,
  logLevel: "warn",
  build: { outDir: dist },
  preview: { port: 0 },
});
const base = server.resolvedUrls.local[0];
const browser = await chromium.launch({
  executablePath: process.env.QUORVANE_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-dev-shm-usage"],
});

/** A page with the note open in a tab (or, with `open` false, no tab). */
async function openNote(open = true) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  await page.addInitScript(installBridge, { path: PATH, content });
  await page.addInitScript({ content: `window.__settled = ${settled.toString()};` });
  if (open) await page.addInitScript(watchFirstRender);
  await page.addInitScript(
    ([path, withTab]) => {
      if (sessionStorage.getItem("__seeded") !== null) return;
      sessionStorage.setItem("__seeded", "1");
      localStorage.setItem(
        "quorvane.workspace.v1",
        JSON.stringify({
          v: 2,
          recent: ["ga"],
          root: { type: "group", id: "ga", tabs: withTab ? [{ kind: "note", path }] : [], active: 0 },
        }),
      );
    },
    [PATH, open],
  );
  await page.goto(base);
  return { context, page };
}

const IDLE_SECONDS = Number(process.env.QUORVANE_IDLE_SECONDS ?? 30);

/** The idle cost with the note open in live preview, settled, and with no tab at all. */
async function measureIdle(withNote) {
  const { context, page } = await openNote(withNote);
  if (withNote) {
    await page.waitForFunction(() => window.__firstRender, null, { timeout: 120_000 });
  } else {
    await page.getByTestId("empty-pane").waitFor({ timeout: 60_000 });
  }
  // Past the start-up work (the sidebar graph, the first reads) before the idle stretch.
  await page.waitForTimeout(5000);
  const cost = await idleCost(page, IDLE_SECONDS);
  await context.close();
  return { open: withNote ? "the 1 MB note in live preview" : "no tab", ...cost };
}

async function measure(mode) {
  const { context, page } = await openNote();
  const editor = page.locator(".tab-body:not([hidden]) .cm-content");
  await editor.locator(".cm-line").first().waitFor({ timeout: 120_000 });

  // First render: from the note's text arriving to the settled, painted editor.
  let firstRender = (
    await page.waitForFunction(() => window.__firstRender, null, { timeout: 120_000 })
  ).jsonValue();
  firstRender = await firstRender;
  if (mode === "source") {
    // Source mode is switched to on the open note: the first render is that switch.
    const toggle = page.locator(".note-action[aria-pressed]");
    firstRender = await page.evaluate(() => {
      const button = document.querySelector(".note-action[aria-pressed]");
      const start = performance.now();
      button.click();
      return window.__settled(start);
    });
    if ((await toggle.getAttribute("aria-pressed")) !== "true")
      throw new Error("source mode did not switch on");
  }

  // Keys: typed at the end of the first paragraph, each timed from its event to the next paint.
  await editor.locator(".cm-line", { hasText: "A generated note" }).click();
  await page.keyboard.press("End");
  await page.evaluate(() => {
    window.__keys = [];
    document.addEventListener(
      "keydown",
      (event) => {
        const start = event.timeStamp;
        requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - start), 0));
      },
      true,
    );
  });
  const text = "quick brown fox jumps over the lazy dog ";
  for (let i = 0; i < KEYS; i += 1) {
    await page.keyboard.press(text[i % text.length] === " " ? "Space" : text[i % text.length]);
    await page.waitForFunction((n) => window.__keys.length >= n, i + 1);
  }
  const keys = (await page.evaluate(() => window.__keys)).sort((a, b) => a - b);

  // A jump to the middle: the scroll position set there, timed to the settled paint.
  const jump = await page.evaluate(() => {
    const scroller = document.querySelector(".tab-body:not([hidden]) .note-scroll");
    const start = performance.now();
    scroller.scrollTop = scroller.scrollHeight / 2;
    return window.__settled(start);
  });
  const middle = (await editor.locator(".cm-line").allTextContents()).join("\n");
  const section = Number(/Section (\d+)/.exec(middle)?.[1] ?? 0);
  if (section < 100) throw new Error(`the jump did not reach the middle (section ${section})`);

  await context.close();
  return {
    mode,
    note_bytes: Buffer.byteLength(content),
    first_render_ms: round(firstRender),
    key_to_paint_median_ms: round(quantile(keys, 0.5)),
    key_to_paint_p95_ms: round(quantile(keys, 0.95)),
    keys: keys.length,
    jump_render_ms: round(jump),
  };
}

const idle = [];
for (const withNote of [true, false]) {
  const r = await measureIdle(withNote);
  idle.push(r);
  console.log(
    `idle ${r.seconds} s with ${r.open}: renderer ${r.renderer_pct} % of a core (goal under 2 %), GPU process ${r.gpu_pct} %, all of Chromium ${r.chromium_pct} %, page main thread ${r.main_thread_pct} %`,
  );
}
if (process.env.QUORVANE_IDLE_ONLY === "1") {
  await browser.close();
  await server.close();
  process.exit(0);
}

const results = [];
for (const mode of ["live preview", "source"]) {
  const r = await measure(mode === "source" ? "source" : "live");
  results.push(r);
  console.log(
    `${mode}: first render ${r.first_render_ms} ms, key to paint median ${r.key_to_paint_median_ms} ms, p95 ${r.key_to_paint_p95_ms} ms over ${r.keys} keys, jump to the middle ${r.jump_render_ms} ms`,
  );
}
writeFileSync(
  out,
  `${JSON.stringify(
    {
      benchmark: "editor page",
      note: "first render: from the note's text arriving to the settled paint (source mode: from the switch on the open note)",
      results,
      idle_note: "idle: processor share of one core over the stretch, nothing happening; goal: the renderer under 2 % with the note open",
      idle,
    },
    null,
    2,
  )}\n`,
);
await browser.close();
await server.close();
