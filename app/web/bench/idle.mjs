// What a page costs while nothing happens: the processor time of Chromium's processes (the
// page's renderer, the GPU process and the rest) over a stretch of idle seconds, read from
// /proc, and the page's main-thread task time from the DevTools protocol. Shared by the page
// benchmarks.
import { readdirSync, readFileSync } from "node:fs";

const TICKS_PER_SECOND = 100;

/** The descendants of a process, with their kind from Chromium's --type= argument. */
function descendants(root) {
  const parent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const out = [];
  const walk = (pid) => {
    for (const [child, p] of parent) {
      if (p !== pid) continue;
      out.push(child);
      walk(child);
    }
  };
  walk(root);
  return out;
}

function kindOf(pid) {
  try {
    // Chromium rewrites its command line into one text: the kind is read out of it.
    const type = /--type=(\S+)/.exec(readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " "));
    return type === null ? "browser" : type[1];
  } catch {
    return "gone";
  }
}

/** Processor seconds (user and system) of each Chromium process under this one, by pid. */
function cpuTimes() {
  const times = new Map();
  for (const pid of descendants(process.pid)) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "utf8");
      const rest = fields.slice(fields.lastIndexOf(")") + 2).split(" ");
      // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
      times.set(pid, { kind: kindOf(pid), seconds: (Number(rest[11]) + Number(rest[12])) / TICKS_PER_SECOND });
    } catch {
      // Gone meanwhile.
    }
  }
  return times;
}

/**
 * Measures `seconds` of idle time on an open page: the share of one core used by the renderer,
 * the GPU process and all of Chromium, and the page's main-thread task time, each in percent.
 */
export async function idleCost(page, seconds) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const task = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  const before = cpuTimes();
  const taskBefore = await task();
  const start = performance.now();
  await page.waitForTimeout(seconds * 1000);
  const elapsed = (performance.now() - start) / 1000;
  const taskAfter = await task();
  const after = cpuTimes();
  const byKind = {};
  for (const [pid, now] of after) {
    const used = now.seconds - (before.get(pid)?.seconds ?? 0);
    byKind[now.kind] = (byKind[now.kind] ?? 0) + used;
  }
  const pct = (s) => Math.round((s / elapsed) * 1000) / 10;
  const total = Object.values(byKind).reduce((a, b) => a + b, 0);
  await cdp.detach();
  return {
    seconds: Math.round(elapsed),
    renderer_pct: pct(byKind.renderer ?? 0),
    gpu_pct: pct(byKind["gpu-process"] ?? 0),
    chromium_pct: pct(total),
    main_thread_pct: pct(taskAfter - taskBefore),
  };
}
