// Page benchmark of the graph on the demo's sample graph: for 2-D and 3-D, the time from opening
// the graph home until the layout run is done, the number of worker slices, the page's longest
// task during the run, and the frames drawn per second once idle (expected 0). Runs the test
// build (which reports the renderer's figures) in headless Chromium; writes a JSON record.
//
//   node bench/graph.bench.mjs <dist folder> <nodes> <results file>
import { writeFileSync } from "node:fs";
import { preview } from "vite";
import { chromium } from "playwright-core";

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

async function measure(view) {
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
  }, JSON.stringify({ view, idleOrbit: false, animate: true }));
  await page.goto(`${base}?nodes=${nodes}`);
  await page.getByTestId("file-list").waitFor({ timeout: 60_000 });
  await page.evaluate(() => (window.__measuring = true));
  const start = Date.now();
  await page.getByRole("button", { name: "Open the graph", exact: true }).click();
  const probe = () => page.evaluate(() => window.__graphProbe?.get("home") ?? null).then((p) => p && { done: p.layoutDone, slices: p.slices, frames: p.frames, idle: p.idle });
  let p = null;
  while (!(p = await probe())?.done) await page.waitForTimeout(50);
  const runMs = Date.now() - start;
  const longestTaskMs = await page.evaluate(() => ((window.__measuring = false), window.__longest));
  while (!(p = await probe()).idle) await page.waitForTimeout(200);
  const before = p.frames;
  await page.waitForTimeout(3000);
  const idleFps = ((await probe()).frames - before) / 3;
  await context.close();
  return { view, nodes, run_ms: runMs, slices: p.slices, longest_task_ms: Math.round(longestTaskMs), idle_fps: idleFps };
}

const results = [];
for (const view of ["2d", "3d"]) {
  const r = await measure(view);
  results.push(r);
  console.log(`${view}: run ${r.run_ms} ms in ${r.slices} slices, longest task ${r.longest_task_ms} ms, idle ${r.idle_fps} frames/s`);
}
writeFileSync(out, `${JSON.stringify({ benchmark: "graph page", results }, null, 2)}\n`);
await browser.close();
await server.close();
