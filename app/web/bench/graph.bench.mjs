// Page benchmark of the graph on the demo's sample graph: for 2-D and 3-D, the time from opening
// the graph home until the layout run is done, the number of worker slices, the page's longest
// task during the run, and the frames drawn per second once idle (expected 0). Then the 3-D idle
// orbit's cost: over 30 s (QUORVANE_IDLE_SECONDS) of orbiting with nothing else happening, the
// frames per second and the processor share of the renderer and GPU processes, and that cost
// per frame. Runs the test build (which reports the renderer's figures) in headless Chromium;
// writes a JSON record.
//
//   node bench/graph.bench.mjs <dist folder> <nodes> <results file>
import { writeFileSync } from "node:fs";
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
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) if (window.__measuring) window.__longest = Math.max(window.__longest, entry.duration);
    }).observe({ type: "longtask", buffered: false });
  }, JSON.stringify({ view, idleOrbit, animate: true }));
  await page.goto(`${base}?nodes=${nodes}`);
  await page.getByTestId("file-list").waitFor({ timeout: 60_000 });
  await page.evaluate(() => (window.__measuring = true));
  const start = Date.now();
  await page.getByRole("button", { name: "Open the graph", exact: true }).click();
  const probe = () => page.evaluate(() => window.__graphProbe?.get("home") ?? null).then((p) => p && { done: p.layoutDone, slices: p.slices, frames: p.frames, idle: p.idle, orbiting: p.orbiting });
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
  const longestTaskMs = await page.evaluate(() => ((window.__measuring = false), window.__longest));
  while (!(p = await probe()).idle) await page.waitForTimeout(200);
  const before = p.frames;
  await page.waitForTimeout(3000);
  const idleFps = ((await probe()).frames - before) / 3;
  await context.close();
  return { view, nodes, run_ms: runMs, slices: p.slices, longest_task_ms: Math.round(longestTaskMs), idle_fps: idleFps };
}

const IDLE_SECONDS = Number(process.env.QUORVANE_IDLE_SECONDS ?? 30);

const results = [];
if (process.env.QUORVANE_IDLE_ONLY !== "1") {
  for (const view of ["2d", "3d"]) {
    const r = await measure(view);
    results.push(r);
    console.log(`${view}: run ${r.run_ms} ms in ${r.slices} slices, longest task ${r.longest_task_ms} ms, idle ${r.idle_fps} frames/s`);
  }
}
const orbit = await measure("3d", true);
results.push(orbit);
console.log(
  `3d idle orbit over ${orbit.seconds} s: ${orbit.orbit_fps} frames/s, renderer ${orbit.renderer_pct} % and GPU process ${orbit.gpu_pct} % of a core (all of Chromium ${orbit.chromium_pct} %), ${orbit.renderer_ms_per_frame} ms renderer and ${orbit.gpu_ms_per_frame} ms GPU process time per frame`,
);
writeFileSync(
  out,
  `${JSON.stringify({ benchmark: "graph page", orbit_note: "the idle orbit: processor share of one core while it alone draws, and its cost per frame", results }, null, 2)}\n`,
);
await browser.close();
await server.close();
