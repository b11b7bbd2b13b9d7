// Page benchmark of the graph on the demo's sample graph: for 2-D and 3-D, the time from opening
// the graph home until the layout run is done, and from the layout request to the worker's last
// result (the layout alone), the number of worker slices, the page's longest task during the run
// and each task over 50 ms with its start after the request (from the layout request to the worker's last result: what the worker's
// messages cost the page), the longest task while the graph opens before that (creating the
// renderer), and the frames drawn per second once idle. Each figure with a goal is judged. Then
// the 3-D idle orbit's cost: over 30 s (QUORVANE_IDLE_SECONDS) of orbiting with nothing else
// happening, the frames per second and the processor share of the renderer and GPU processes,
// and that cost per frame. Runs the test build (which reports the renderer's figures) in
// headless Chromium; writes a JSON record.
//
//   node bench/graph.bench.mjs <dist folder> <nodes> <results file>
import { writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { preview } from "vite";
import { chromium } from "playwright-core";
import { idleCost } from "./idle.mjs";

const [dist, nodesArg, out] = process.argv.slice(2);
const nodes = Number(nodesArg ?? 10000);
// The page's own Vite configuration sends the program's content security policy.
const root = new URL("..", import.meta.url).pathname;
const server = await preview({ root, configFile: `${root}vite.config.ts`, logLevel: "warn", build: { outDir: dist }, preview: { port: 0 } });
const base = server.resolvedUrls.local[0];
const browser = await chromium.launch({
  executablePath: process.env.QUORVANE_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--disable-dev-shm-usage"],
});

async function measure(view, idleOrbit = false) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  await page.addInitScript((settings) => {
    // A named demo user starts past the first-run dialog, which would cover the page.
    window.__e2eDemoUser = "Bench";
    localStorage.setItem("quorvane.graphSettings.v2", settings);
    // The sidebar graph would share the run; folded, it leaves the home on its own.
    localStorage.setItem("quorvane.sidebarGraph.v1", JSON.stringify({ height: 260, open: false }));
    window.__tasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) if (window.__measuring) window.__tasks.push([entry.startTime, entry.duration]);
    }).observe({ type: "longtask", buffered: false });
    // The layout run's window on the page: from the request posted to the layout worker to the
    // worker's last result. Watching the messages does not change how they are handled.
    window.__run = { from: null, to: null, handler: 0 };
    const PageWorker = window.Worker;
    window.Worker = class extends PageWorker {
      constructor(url, options) {
        super(url, options);
        if (options?.name !== "layout.worker") return;
        this.addEventListener("message", () => {
          if (window.__measuring) window.__run.to = performance.now();
        });
        // How long the page's handler of each result runs (the frames it asks for come later).
        let handler = null;
        Object.defineProperty(this, "onmessage", {
          get: () => handler,
          set: (f) => {
            handler = f;
            super.onmessage =
              f &&
              ((event) => {
                const began = performance.now();
                try {
                  return f.call(this, event);
                } finally {
                  if (window.__measuring) window.__run.handler = Math.max(window.__run.handler, performance.now() - began);
                }
              });
          },
        });
        const post = this.postMessage;
        this.postMessage = (message, transfer) => {
          if (window.__measuring && window.__run.from === null) window.__run.from = performance.now();
          return post.call(this, message, transfer);
        };
      }
    };
  }, JSON.stringify({ view, idleOrbit, animate: true }));
  await page.goto(`${base}?nodes=${nodes}`);
  await page.getByTestId("file-list").waitFor({ timeout: 60_000 });
  await page.evaluate(() => (window.__measuring = true));
  const start = Date.now();
  await page.getByRole("button", { name: "Open the graph", exact: true }).click();
  // Only the few figures cross: serialising the renderer's whole probe (every node) would itself
  // be a long task on the page.
  const probe = () =>
    page.evaluate(() => {
      const p = window.__graphProbe?.get("home") ?? null;
      return p && { done: p.layoutDone, slices: p.slices, frames: p.frames, idle: p.idle, orbiting: p.orbiting };
    });
  let p = null;
  while (!(p = await probe())?.done) await page.waitForTimeout(50);
  if (idleOrbit) {
    // The orbit starts 3 s after the last input and eases in over 2.5 s; then it alone draws.
    while (!(p = await probe()).orbiting) await page.waitForTimeout(200);
    await page.waitForTimeout(4000);
    const before = p.frames;
    const cost = await idleCost(page, IDLE_SECONDS);
    const frames = (await probe()).frames - before;
    await context.close();
    const perFrameMs = (pct) => (frames > 0 ? Math.round(((pct / 100) * cost.seconds * 1000 * 10) / frames) / 10 : 0);
    return {
      view: "3d idle orbit",
      nodes,
      seconds: cost.seconds,
      orbit_fps: Math.round((frames / cost.seconds) * 10) / 10,
      renderer_pct: cost.renderer_pct,
      gpu_pct: cost.gpu_pct,
      chromium_pct: cost.chromium_pct,
      renderer_ms_per_frame: perFrameMs(cost.renderer_pct),
      gpu_ms_per_frame: perFrameMs(cost.gpu_pct),
    };
  }
  const runMs = Date.now() - start;
  const { tasks, run } = await page.evaluate(() => ((window.__measuring = false), { tasks: window.__tasks, run: window.__run }));
  const longest = (keep) => Math.round(tasks.filter(keep).reduce((m, [, d]) => Math.max(m, d), 0));
  // A task that began before the request (the renderer being created) is the opening's.
  const during = run.from === null ? null : longest(([at]) => at >= run.from);
  const layoutMs = run.from === null || run.to === null ? null : Math.round(run.to - run.from);
  const longTasks = run.from === null ? [] : tasks.filter(([at, d]) => at >= run.from && d > 50).map(([at, d]) => [Math.round(at - run.from), Math.round(d)]);
  const opening = longest(([at]) => run.from === null || at < run.from);
  while (!(p = await probe()).idle) await page.waitForTimeout(200);
  const before = p.frames;
  await page.waitForTimeout(3000);
  const idleFps = ((await probe()).frames - before) / 3;
  await context.close();
  const goal = GOALS[view];
  return {
    view,
    nodes,
    run_ms: runMs,
    run_goal_ms: goal.run_ms,
    run: judge(runMs <= goal.run_ms),
    layout_ms: layoutMs,
    layout: layoutMs === null ? "not measured (no layout request seen)" : judge(layoutMs <= goal.run_ms),
    slices: p.slices,
    longest_task_during_run_ms: during,
    longest_task_during_run_goal_ms: goal.longest_task_ms,
    longest_task_during_run: during === null ? "not measured (no layout request seen)" : judge(during <= goal.longest_task_ms),
    tasks_over_50_ms_during_run: longTasks,
    longest_result_handling_ms: Math.round(run.handler),
    longest_task_opening_ms: opening,
    idle_fps: idleFps,
    idle_fps_goal: 0,
    idle: judge(idleFps === 0),
  };
}

const IDLE_SECONDS = Number(process.env.QUORVANE_IDLE_SECONDS ?? 30);
const GOALS = { "2d": { run_ms: 2000, longest_task_ms: 50 }, "3d": { run_ms: 4000, longest_task_ms: 50 } };
const judge = (ok) => (ok ? "met" : "not met");

const results = [];
// The machine's load around the run: the layout worker and software GL share its processors.
const loadBefore = loadavg().map((l) => Math.round(l * 10) / 10);
if (process.env.QUORVANE_IDLE_ONLY !== "1") {
  for (const view of ["2d", "3d"]) {
    const r = await measure(view);
    results.push(r);
    console.log(
      `${view}: run ${r.run_ms} ms (goal ≤ ${r.run_goal_ms}: ${r.run}), layout request to last result ${r.layout_ms} ms (${r.layout}) in ${r.slices} slices, ` +
        `longest page task during the run ${r.longest_task_during_run_ms} ms (goal ≤ ${r.longest_task_during_run_goal_ms}: ${r.longest_task_during_run}), ` +
        `longest handling of one worker result ${r.longest_result_handling_ms} ms, longest task opening the graph ${r.longest_task_opening_ms} ms, idle ${r.idle_fps} frames/s (goal 0: ${r.idle})`,
    );
  }
}
const orbit = await measure("3d", true);
results.push(orbit);
console.log(
  `3d idle orbit over ${orbit.seconds} s: ${orbit.orbit_fps} frames/s, renderer ${orbit.renderer_pct} % and GPU process ${orbit.gpu_pct} % of a core (all of Chromium ${orbit.chromium_pct} %), ${orbit.renderer_ms_per_frame} ms renderer and ${orbit.gpu_ms_per_frame} ms GPU process time per frame`,
);
writeFileSync(
  out,
  `${JSON.stringify({ benchmark: "graph page", load_average_before: loadBefore, load_average_after: loadavg().map((l) => Math.round(l * 10) / 10), orbit_note: "the idle orbit: processor share of one core while it alone draws, and its cost per frame", results }, null, 2)}\n`,
);
await browser.close();
await server.close();
