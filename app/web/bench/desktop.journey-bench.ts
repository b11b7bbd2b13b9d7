// Page speed where the person is: the real desktop program (WebKit), driven through WebDriver
// like the journeys, on a generated cortex of N notes (QUORVANE_BENCH_CORPUS, copied into a fresh
// home). Measures
//  - the quick switcher, key by key as three queries are typed: for each key, the page's own work
//    until the page is free again (the task that takes the key's text, with the list's render,
//    then the frame that shows it: style, layout, paint), and the time from the key until that
//    frame is done;
//  - the graph home's layout of every note in 2-D and in 3-D: from the layout request to the
//    worker's last result, in the program; the request itself is kept so that the Chromium
//    replay (bench/layout-replay.bench.mjs) runs the very same layout for the comparison;
//  - the idle cost of the web process (and the program's other processes) over 10 s
//    (QUORVANE_IDLE_SECONDS) with an ordinary note open, with a 1 MB note open, and with the 3-D
//    graph home orbiting.
// Writes the raw figures to QUORVANE_BENCH_OUT (JSON); the replay judges and writes the results.
//
//   scripts/bench-desktop.sh [N]
import {
  cpSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, test } from "vitest";
import { By, Key, launch, until, waitFor, type Desktop } from "../e2e-desktop/fixtures/desktop";

const CORPUS = process.env.QUORVANE_BENCH_CORPUS ?? "";
const OUT = process.env.QUORVANE_BENCH_OUT ?? "";
const IDLE_SECONDS = Number(process.env.QUORVANE_IDLE_SECONDS ?? 10);
const QUERIES = (process.env.QUORVANE_BENCH_QUERIES ?? "").split("|").filter((q) => q !== "");

let app: Desktop | null = null;
const temporary: string[] = [];
afterAll(async () => {
  await app?.close();
  for (const t of temporary) rmSync(t, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

/** A note of at least `size` bytes, section after section, as the Chromium editor bench makes it. */
function bigNote(size: number): string {
  const parts = ["# Big note\n\nA generated note for the idle benchmark.\n"];
  let length = parts[0]!.length;
  for (let i = 1; length < size; i += 1) {
    const section = `
## Section ${i}

Paragraph ${i} with **bold**, *italic*, \`code\`, a link to [[Note ${i % 97}]], an [address](https://example.org/${i}) and math $x_${i}^2 + y$ inline.
The second line of the paragraph runs on for a while so that lines wrap in the editor as real prose does, with ~~struck~~ words.

- item one of ${i}
- [ ] a task for ${i}

| name | count |
|:-----|------:|
| a${i} | ${i} |

> A quote about ${i}.
`;
    parts.push(section);
    length += section.length;
  }
  return parts.join("");
}

// ---------------------------------------------------------------------------------------------
// Processor time of the program's processes, from /proc.

const TICKS = 100;

function processTree(root: number): number[] {
  const parent = new Map<number, number>();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const out = [root];
  for (let i = 0; i < out.length; i += 1) for (const [child, p] of parent) if (p === out[i]) out.push(child);
  return out;
}

/** Processor seconds by kind of process: the web process, the GPU process, the program, the rest. */
function cpuByKind(root: number): Map<string, number> {
  const byKind = new Map<string, number>();
  for (const pid of processTree(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const rest = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const exe = readlinkSync(`/proc/${pid}/exe`);
      const kind = exe.endsWith("WebKitWebProcess")
        ? "web"
        : exe.endsWith("WebKitGPUProcess")
          ? "gpu"
          : pid === root
            ? "program"
            : "other";
      byKind.set(kind, (byKind.get(kind) ?? 0) + (Number(rest[11]) + Number(rest[12])) / TICKS);
    } catch {
      // Gone meanwhile, or not readable.
    }
  }
  return byKind;
}

async function idleCost(desktop: Desktop, what: string) {
  const before = cpuByKind(desktop.pid);
  const start = performance.now();
  // The page's own record of what ran meanwhile: timers, animation frames, CSS animations.
  await desktop.run(`
    const w = window;
    w.__idleSeen = { timers: 0, frames: 0 };
    if (!w.__idleWrapped) {
      w.__idleWrapped = true;
      const st = w.setTimeout, si = w.setInterval, raf = w.requestAnimationFrame;
      w.setTimeout = function (f, ...rest) { return st.call(w, typeof f === "function" ? (...a) => { w.__idleSeen.timers++; return f(...a); } : f, ...rest); };
      w.setInterval = function (f, ...rest) { return si.call(w, typeof f === "function" ? (...a) => { w.__idleSeen.timers++; return f(...a); } : f, ...rest); };
      w.requestAnimationFrame = function (f) { return raf.call(w, (t) => { w.__idleSeen.frames++; return f(t); }); };
    }`);
  await new Promise((r) => setTimeout(r, IDLE_SECONDS * 1000));
  const seen = await desktop.run<{ timers: number; frames: number; animations: string[] }>(`
    return { ...window.__idleSeen, animations: document.getAnimations().filter((a) => a.playState === "running").map((a) => (a.animationName ?? a.constructor.name) + " on " + (a.effect?.target?.className ?? "")) };`);
  const elapsed = (performance.now() - start) / 1000;
  const after = cpuByKind(desktop.pid);
  const pct = (kind: string) =>
    Math.round((((after.get(kind) ?? 0) - (before.get(kind) ?? 0)) / elapsed) * 1000) / 10;
  return {
    open: what,
    seconds: Math.round(elapsed * 10) / 10,
    web_process_pct: pct("web"),
    gpu_process_pct: pct("gpu"),
    program_pct: pct("program"),
    other_pct: pct("other"),
    page_timer_callbacks: seen.timers,
    page_animation_frames: seen.frames,
    running_css_animations: seen.animations,
  };
}

// ---------------------------------------------------------------------------------------------
// In the page.

/**
 * Watches each key on the switcher's field. The text of a key reaches the field in a task of its
 * own after the key's (the input method commits it), so the page's work is that task, from its
 * input event to its end (the list's render), and the frame after it; the time from the key to
 * that frame's end is kept beside it.
 */
const WATCH_KEYS = `
  const w = window;
  w.__keys = [];
  if (w.__keyWatch) return;
  w.__keyWatch = true;
  let keyAt = null;
  window.addEventListener("keydown", () => (keyAt = performance.now()), true);
  window.addEventListener("input", () => {
    const t0 = keyAt ?? performance.now();
    const ti = performance.now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const taskEnd = performance.now();
      requestAnimationFrame(() => {
        const frameStart = performance.now();
        const after = new MessageChannel();
        after.port1.onmessage = () => {
          const frameEnd = performance.now();
          w.__keys.push({ key_task_ms: taskEnd - ti, frame_ms: frameEnd - frameStart, elapsed_ms: frameEnd - t0,
            query: document.querySelector('[role="dialog"][aria-label="Quick switcher"] input')?.value ?? null,
            rows: document.querySelectorAll('[role="dialog"][aria-label="Quick switcher"] [role="option"]').length });
        };
        after.port2.postMessage(null);
      });
    };
    channel.port2.postMessage(null);
  }, true);`;

/** Wraps the page's workers so the layout worker's requests and results are seen. */
const WATCH_LAYOUT = `
  const w = window;
  if (w.__layoutWatch) return;
  w.__layoutWatch = { runs: [], url: null };
  const PageWorker = w.Worker;
  w.Worker = class extends PageWorker {
    constructor(url, options) {
      super(url, options);
      if (options?.name !== "layout.worker") return;
      w.__layoutWatch.url = String(url);
      let current = null;
      this.addEventListener("message", (event) => {
        if (current === null || event.data?.run !== current.run) return;
        current.to = performance.now();
        current.results += 1;
        if (event.data.done) current.done = true;
      });
      const post = this.postMessage;
      this.postMessage = (message, transfer) => {
        const copy = (a) => (a == null ? null : Array.from(a));
        current = { run: message.run, dims: message.dims, nodes: message.pinned.length, edges: message.edges.length / 2, from: performance.now(), to: null, results: 0, done: false,
          request: { dims: message.dims, alpha: message.alpha, positions: copy(message.positions), pinned: copy(message.pinned), edges: copy(message.edges), sizes: copy(message.sizes), groups: copy(message.groups),
            tags: message.tags == null ? null : { start: copy(message.tags.start), ids: copy(message.tags.ids) } } };
        w.__layoutWatch.runs.push(current);
        return post.call(this, message, transfer);
      };
    }
  };`;

/** Replays a layout request on a fresh layout worker of the page; resolves with its time. */
const REPLAY = `
  const [request, done] = [arguments[0], arguments[arguments.length - 1]];
  const worker = new Worker(window.__layoutWatch.url, { type: "module", name: "layout.replay" });
  const message = { run: 1, dims: request.dims, alpha: request.alpha, positions: new Float32Array(request.positions), pinned: new Uint8Array(request.pinned),
    edges: new Uint32Array(request.edges), sizes: new Float32Array(request.sizes), groups: request.groups === null ? null : new Int32Array(request.groups),
    tags: request.tags === null ? null : { start: new Uint32Array(request.tags.start), ids: new Uint32Array(request.tags.ids) } };
  let results = 0;
  const from = performance.now();
  worker.onmessage = (event) => {
    results += 1;
    if (!event.data.done) return;
    worker.terminate();
    done({ ms: performance.now() - from, results });
  };
  worker.postMessage(message);`;

// ---------------------------------------------------------------------------------------------

const round1 = (v: number) => Math.round(v * 10) / 10;
const pctile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] ?? 0;
};

async function openSwitcher(d: Desktop) {
  await d.driver.actions().keyDown(Key.CONTROL).sendKeys("o").keyUp(Key.CONTROL).perform();
  await d.find('[role="dialog"][aria-label="Quick switcher"] input');
  await waitFor("the switcher's field to have the focus", () =>
    d.run<boolean>(
      `return document.activeElement?.closest('[role="dialog"][aria-label="Quick switcher"]') != null;`,
    ),
  );
}

/** Types into the focused switcher field as keys, as a person does. */
async function typeInSwitcher(d: Desktop, text: string) {
  await d.driver.actions().sendKeys(text).perform();
}

async function closeSwitcher(d: Desktop) {
  while ((await d.driver.findElements(By.css('[role="dialog"][aria-label="Quick switcher"]'))).length > 0) {
    await d.driver.actions().sendKeys(Key.ESCAPE).perform();
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function switcher(d: Desktop, notes: number) {
  const keys: Array<{
    typed: string;
    key_task_ms: number;
    frame_ms: number;
    elapsed_ms: number;
    rows: number;
  }> = [];
  for (let round = 0; round < 3; round += 1) {
    for (const query of QUERIES) {
      await openSwitcher(d);
      // The switcher makes its list ready just after it shows; a person takes that long to type.
      await new Promise((r) => setTimeout(r, 300));
      await d.run(WATCH_KEYS);
      for (let k = 1; k <= query.length; k += 1) {
        await d.driver
          .actions()
          .sendKeys(query[k - 1]!)
          .perform();
        const seen = await waitFor(`key ${k} of "${query}" measured`, () =>
          d.run<
            Array<{
              key_task_ms: number;
              frame_ms: number;
              elapsed_ms: number;
              query: string | null;
              rows: number;
            }>
          >("return window.__keys.length >= arguments[0] ? window.__keys : false;", k),
        );
        const last = seen[k - 1]!;
        if (last.query !== query.slice(0, k))
          throw new Error(`the field held "${last.query}" after typing "${query.slice(0, k)}"`);
        if (round > 0)
          keys.push({
            typed: query.slice(0, k),
            key_task_ms: round1(last.key_task_ms),
            frame_ms: round1(last.frame_ms),
            elapsed_ms: round1(last.elapsed_ms),
            rows: last.rows,
          });
      }
      // What the person sees part way into the title, once the keys are measured.
      if (round === 2 && query === QUERIES.at(-1)) await d.shot("bench-switcher-typing");
      await closeSwitcher(d);
    }
  }
  const busy = keys.map((k) => k.key_task_ms + k.frame_ms);
  const elapsed = keys.map((k) => k.elapsed_ms);
  return {
    notes,
    queries: QUERIES,
    measured_rounds: 2,
    per_key_busy_p95_ms: round1(pctile(busy, 0.95)),
    per_key_busy_median_ms: round1(pctile(busy, 0.5)),
    per_key_busy_max_ms: round1(Math.max(...busy)),
    per_key_key_task_p95_ms: round1(
      pctile(
        keys.map((k) => k.key_task_ms),
        0.95,
      ),
    ),
    per_key_frame_p95_ms: round1(
      pctile(
        keys.map((k) => k.frame_ms),
        0.95,
      ),
    ),
    per_key_to_frame_done_p95_ms: round1(pctile(elapsed, 0.95)),
    per_key_to_frame_done_median_ms: round1(pctile(elapsed, 0.5)),
    keys,
  };
}

async function layout(d: Desktop, view: "2d" | "3d", nodes: number) {
  // A saved layout is drawn as it is: without one, the view lays the graph out afresh.
  await d.run(
    'localStorage.removeItem("quorvane.layout.v3"); localStorage.removeItem("quorvane.layout.3d.v2");',
  );
  const runsBefore = await d.run<number>("return window.__layoutWatch.runs.length;");
  const popover = '.graph-popover [role="radiogroup"][aria-label="View"]';
  const settingsButton = await d.find('[data-testid="graph-home"] button[aria-label="Graph settings"]');
  await settingsButton.click();
  const current = await (await d.find(`${popover} [role="radio"][aria-checked="true"]`)).getText();
  if (current !== view.toUpperCase())
    await (await d.find(`${popover} [role="radio"]:nth-child(${view === "2d" ? 1 : 2})`)).click();
  await settingsButton.click();
  // What the person sees: the view once a few results of the layout have been drawn, and at the end.
  let midShot = false;
  const run = await waitFor(
    `the ${view} layout of ${nodes} notes`,
    async () => {
      const seen = await d.run<{ ms: number; results: number; nodes: number; edges: number; done: boolean } | false>(
        `const runs = window.__layoutWatch.runs.slice(arguments[0]).filter((r) => r.dims === arguments[1] && r.nodes >= arguments[2]);
         const r = runs.find((r) => r.done) ?? runs.at(-1);
         return r ? { ms: (r.to ?? r.from) - r.from, results: r.results, nodes: r.nodes, edges: r.edges, done: r.done } : false;`,
        runsBefore,
        view === "2d" ? 2 : 3,
        nodes,
      );
      if (seen !== false && !seen.done && !midShot && seen.ms >= 4000) {
        midShot = true;
        await d.shot(`bench-layout-${view}-mid`);
      }
      return seen !== false && seen.done ? seen : false;
    },
    600_000,
  );
  const request = await d.run<unknown>(
    `const r = window.__layoutWatch.runs.slice(arguments[0]).find((r) => r.dims === arguments[1] && r.done); return r.request;`,
    runsBefore,
    view === "2d" ? 2 : 3,
  );
  // The same request again on a worker of its own, with nothing else running: the layout alone.
  const replay = await d.driver.executeAsyncScript<{ ms: number; results: number }>(REPLAY, request);
  await d.shot(`bench-layout-${view}-end`);
  return {
    view,
    nodes: run.nodes,
    edges: run.edges,
    in_program_ms: Math.round(run.ms),
    in_program_results: run.results,
    replay_ms: Math.round(replay.ms),
    replay_results: replay.results,
    request,
  };
}

test("page speed in the real program", { timeout: 3_600_000 }, async () => {
  if (CORPUS === "" || OUT === "")
    throw new Error("QUORVANE_BENCH_CORPUS and QUORVANE_BENCH_OUT name the corpus and the results");
  const root = mkdtempSync(join(tmpdir(), "qv-bench-desktop-"));
  temporary.push(root);
  const cortex = join(root, "home", "Quorvane");
  mkdirSync(cortex, { recursive: true });
  cpSync(CORPUS, cortex, { recursive: true });
  writeFileSync(join(cortex, "Big note.md"), bigNote(1_000_000));
  const notes = (function count(dir: string): number {
    let n = 0;
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.name.startsWith(".")) continue;
      if (e.isDirectory()) n += count(join(dir, e.name));
      else if (e.name.endsWith(".md")) n += 1;
    }
    return n;
  })(cortex);
  const loadBefore = loadavg().map(round1);

  console.log(`${notes} notes copied; starting the program`);
  app = await launch({ root, env: { QUORVANE_EMBEDDINGS: "off" } });
  const d = app;
  await d.driver.manage().setTimeouts({ script: 600_000 });
  await d.run(WATCH_LAYOUT);
  // The sidebar's graph folded, as in the Chromium page bench: the graph home's layout then runs
  // alone, and the sidebar's drawing of every note shares none of the figures.
  const fold = await d.driver.findElements(
    By.css('[data-testid="sidebar-graph"] .sidebar-graph-fold[aria-expanded="true"]'),
  );
  if (fold.length > 0) await fold[0]!.click();
  // The note index the switcher ranks is complete once the last of the notes written is found.
  const ordinary = process.env.QUORVANE_BENCH_NOTE ?? "";
  await waitFor(
    "the cortex's notes in the switcher",
    async () => {
      await openSwitcher(d);
      await typeInSwitcher(d, ordinary);
      const found = await d.driver
        .wait(
          until.elementLocated(
            By.xpath(
              `//*[@role='option'][1]//*[contains(@class,'picker-main')][normalize-space()='${ordinary}']`,
            ),
          ),
          30_000,
        )
        .then(() => true)
        .catch(() => undefined);
      await closeSwitcher(d);
      return found;
    },
    300_000,
  ).catch(async (e: unknown) => {
    // What the switcher lists for the title, to see why it is not first.
    await openSwitcher(d);
    await typeInSwitcher(d, ordinary);
    await new Promise((r) => setTimeout(r, 3000));
    await d.shot("bench-switcher-not-found");
    throw e;
  });
  console.log(`${notes} notes indexed; the switcher, key by key`);
  const switcherFigures = await switcher(d, notes);
  console.log(
    `switcher at ${notes} notes: per key, the page busy ${switcherFigures.per_key_busy_median_ms} ms median, ${switcherFigures.per_key_busy_p95_ms} ms p95, ` +
      `${switcherFigures.per_key_busy_max_ms} ms max (goal p95 ≤ 16); key to its frame done ${switcherFigures.per_key_to_frame_done_median_ms} ms median, ${switcherFigures.per_key_to_frame_done_p95_ms} ms p95`,
  );

  // An ordinary note, found through the switcher, then the 1 MB note.
  const idle = [];
  for (const [title, what] of [
    [ordinary, "an ordinary note"],
    ["Big note", "the 1 MB note"],
  ] as const) {
    await openSwitcher(d);
    await typeInSwitcher(d, title);
    await waitFor(
      `${title} listed first`,
      async () =>
        (
          await d.driver.findElements(
            By.xpath(
              `//*[@role='option'][1]//*[contains(@class,'picker-main')][normalize-space()='${title}']`,
            ),
          )
        ).length > 0,
    );
    await d.driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(`${title} in front`, () =>
      d.run<boolean>(
        `return document.querySelector('.tab[aria-selected="true"] .tab-title')?.textContent === arguments[0] && document.querySelector(".tab-body:not([hidden]) .cm-content .cm-line") !== null;`,
        title,
      ),
    );
    // A note left open is met after the desktop's caret blink time-out (10 s by default), when the
    // caret has come to rest; the window starts a little after it.
    await new Promise((r) => setTimeout(r, 12000));
    idle.push(await idleCost(d, what));
    console.log(`idle with ${what} open: ${JSON.stringify(idle.at(-1))}`);
  }

  await (await d.find('button[aria-label="Open the graph"]')).click();
  const layouts: Array<Awaited<ReturnType<typeof layout>>> = [];
  // 3-D first: the 2-D layout the sidebar made at start is saved, and the switch to 2-D after it
  // makes the view again, now without one.
  for (const view of ["3d", "2d", "3d"] as const) {
    const r = await layout(d, view, notes);
    // The second 3-D run only brings the 3-D view back for the orbit.
    if (layouts.some((l) => l.view === view)) continue;
    layouts.push(r);
    console.log(
      `${view} layout of ${r.nodes} nodes, ${r.edges} links: ${r.in_program_ms} ms in the program, ${r.replay_ms} ms replayed alone`,
    );
  }
  await waitFor(
    "the 3-D graph orbiting",
    () => d.run<boolean>('return window.__graphProbe?.get("home")?.orbiting === true;'),
    60_000,
  );
  await new Promise((r) => setTimeout(r, 4000));
  const orbitFrames = await d.run<number>('return window.__graphProbe.get("home").frames;');
  const orbit = await idleCost(d, "the 3-D graph home, orbiting");
  const frames = (await d.run<number>('return window.__graphProbe.get("home").frames;')) - orbitFrames;
  idle.push({ ...orbit, orbit_fps: round1(frames / orbit.seconds) });
  console.log(`idle with the 3-D graph home: ${JSON.stringify(idle.at(-1))}`);
  await d.shot("bench-graph-3d");

  writeFileSync(
    OUT,
    JSON.stringify({
      notes,
      load_average_before: loadBefore,
      load_average_after: loadavg().map(round1),
      switcher: switcherFigures,
      layouts,
      idle,
    }),
  );
});
