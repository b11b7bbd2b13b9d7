// The Chromium side of the desktop page-speed benchmark, and its judge. Replays in headless
// Chromium the very layout requests that the real program's graph home sent (read from the
// desktop benchmark's raw figures), on the layout worker of the page's test build, and times each
// from the request to the worker's last result, as the program's replay was timed. Then judges
// every row and writes the results file:
//  - the switcher: the page busy per key, p95 ≤ 16 ms;
//  - each layout in the program within 1.5x of the same layout in Chromium;
//  - idle: the web process under 1 % of a core with a note open (ordinary and 1 MB); the 3-D
//    graph home's orbit at most 25 % of a core (web and GPU processes together).
//
//   node bench/layout-replay.bench.mjs <dist folder> <raw figures> <results file>
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { preview } from "vite";
import { chromium } from "playwright-core";

const [dist, rawFile, out] = process.argv.slice(2);
const raw = JSON.parse(readFileSync(rawFile, "utf8"));
const worker = readdirSync(`${dist}/assets`).find((f) => /^layout\.worker.*\.js$/.test(f));
if (worker === undefined) throw new Error(`no layout worker among ${dist}/assets`);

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

/** Times one layout request on a fresh worker of the page, in a fresh page. */
async function replay(request) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${base}index.html?nodes=10`);
  const result = await page.evaluate(
    ([url, r]) =>
      new Promise((resolve) => {
        const w = new Worker(url, { type: "module", name: "layout.replay" });
        const message = {
          run: 1,
          dims: r.dims,
          alpha: r.alpha,
          positions: new Float32Array(r.positions),
          pinned: new Uint8Array(r.pinned),
          edges: new Uint32Array(r.edges),
          sizes: new Float32Array(r.sizes),
          groups: r.groups === null ? null : new Int32Array(r.groups),
          tags:
            r.tags === null
              ? null
              : { start: new Uint32Array(r.tags.start), ids: new Uint32Array(r.tags.ids) },
        };
        let results = 0;
        const from = performance.now();
        w.onmessage = (event) => {
          results += 1;
          if (!event.data.done) return;
          w.terminate();
          resolve({ ms: performance.now() - from, results });
        };
        w.postMessage(message);
      }),
    [`${base}assets/${worker}`, request],
  );
  await context.close();
  return result;
}

const judge = (ok) => (ok ? "met" : "not met");
const LAYOUT_RATIO = 1.5;
const layouts = [];
for (const l of raw.layouts) {
  const chromiumRun = await replay(l.request);
  const chromiumMs = Math.round(chromiumRun.ms);
  const ratio = Math.round((l.in_program_ms / chromiumMs) * 100) / 100;
  layouts.push({
    view: l.view,
    nodes: l.nodes,
    links: l.edges,
    webkit_in_program_ms: l.in_program_ms,
    webkit_replayed_alone_ms: l.replay_ms,
    webkit_results: l.in_program_results,
    chromium_same_layout_ms: chromiumMs,
    chromium_results: chromiumRun.results,
    ratio_to_chromium: ratio,
    ratio_goal: LAYOUT_RATIO,
    layout: judge(ratio <= LAYOUT_RATIO),
  });
}
await browser.close();
await server.close();

const s = raw.switcher;
const SWITCHER_GOAL_MS = 16;
const IDLE_NOTE_GOAL_PCT = 1;
const ORBIT_GOAL_PCT = 25;
const results = {
  benchmark: "page speed in the real program (WebKit)",
  notes: raw.notes,
  load_average_before: raw.load_average_before,
  load_average_after: raw.load_average_after,
  load_average_end: loadavg().map((v) => Math.round(v * 10) / 10),
  switcher: {
    ...s,
    per_key_busy_p95_goal_ms: SWITCHER_GOAL_MS,
    per_key: judge(s.per_key_busy_p95_ms <= SWITCHER_GOAL_MS),
    keys: s.keys,
  },
  layouts,
  idle: raw.idle.map((row) => {
    const orbit = row.orbit_fps !== undefined;
    const pct = orbit
      ? Math.round((row.web_process_pct + row.gpu_process_pct) * 10) / 10
      : row.web_process_pct;
    return orbit
      ? {
          ...row,
          judged_pct: pct,
          judged: "web and GPU processes",
          goal_pct: ORBIT_GOAL_PCT,
          idle: judge(pct <= ORBIT_GOAL_PCT),
        }
      : {
          ...row,
          judged_pct: pct,
          judged: "web process",
          goal_pct: IDLE_NOTE_GOAL_PCT,
          idle: judge(pct < IDLE_NOTE_GOAL_PCT),
        };
  }),
};
console.log(
  `switcher at ${s.notes} notes: the page busy ${s.per_key_busy_median_ms} ms median, ${s.per_key_busy_p95_ms} ms p95 per key (goal ≤ ${SWITCHER_GOAL_MS}: ${results.switcher.per_key}); ` +
    `key to its frame done ${s.per_key_to_frame_done_median_ms} ms median, ${s.per_key_to_frame_done_p95_ms} ms p95`,
);
for (const l of layouts)
  console.log(
    `${l.view} layout of ${l.nodes} nodes and ${l.links} links: ${l.webkit_in_program_ms} ms in the program (${l.webkit_replayed_alone_ms} ms replayed alone), ` +
      `${l.chromium_same_layout_ms} ms in Chromium: ${l.ratio_to_chromium}x (goal ≤ ${LAYOUT_RATIO}x: ${l.layout})`,
  );
for (const row of results.idle)
  console.log(
    `idle with ${row.open}: web process ${row.web_process_pct} %, GPU process ${row.gpu_process_pct} %, program ${row.program_pct} % of a core` +
      `${row.orbit_fps !== undefined ? `, ${row.orbit_fps} frames/s` : ""} (goal ${row.orbit_fps !== undefined ? "≤" : "<"} ${row.goal_pct} %: ${row.idle})`,
  );
writeFileSync(out, `${JSON.stringify(results, null, 2)}\n`);
