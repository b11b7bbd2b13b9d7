// Start-up benchmark: on a new cortex (a fresh copy of the corpus, no index yet), the time
// from starting quorvane-mcp to its `initialize` reply, and to the reply of the first search,
// which waits for the first index build. Raw JSON-RPC over the program's pipes.
//
//   node bench/mcp/startup_bench.mjs --server BIN --corpus DIR --work DIR --results FILE
import { spawn } from 'node:child_process';
import { cpSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) =>
  (a.startsWith('--') ? [...pairs, [a.slice(2), resolve(all[i + 1])]] : pairs), []));
for (const k of ['server', 'corpus', 'work', 'results']) {
  if (!args[k]) throw new Error(`missing --${k}`);
}

rmSync(args.work, { recursive: true, force: true });
mkdirSync(args.work, { recursive: true });
const cortex = join(args.work, 'cortex');
cpSync(args.corpus, cortex, { recursive: true });

const loadAtStart = loadavg()[0];
const start = performance.now();
const server = spawn(args.server, ['--cortex', cortex, '--agent', 'bench'],
                     { env: { PATH: process.env.PATH, HOME: args.work, QUORVANE_EMBEDDINGS: 'off' } });
let out = '';
let err = '';
const waiters = [];
server.stdout.setEncoding('utf8');
server.stdout.on('data', (d) => { out += d; for (const w of waiters.splice(0)) w(); });
server.stderr.on('data', (d) => { err += d; });
server.on('exit', (code) => { if (code) console.error(`quorvane-mcp ended with ${code}:\n${err}`); });

// The milliseconds since start at which the reply with this id arrived.
async function replyTime(id) {
  for (;;) {
    const found = out.split('\n').slice(0, -1).some((l) => JSON.parse(l).id === id);
    if (found) return performance.now() - start;
    await new Promise((r) => waiters.push(r));
  }
}
const send = (m) => server.stdin.write(JSON.stringify(m) + '\n');

send({ jsonrpc: '2.0', id: 0, method: 'initialize',
       params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } });
const initializeMs = await replyTime(0);
send({ jsonrpc: '2.0', method: 'notifications/initialized' });
send({ jsonrpc: '2.0', id: 1, method: 'tools/call',
       params: { name: 'search_memory', arguments: { query: 'release schedule' } } });
const firstSearchMs = await replyTime(1);
server.stdin.end();
await new Promise((r) => server.on('close', r));
rmSync(args.work, { recursive: true, force: true });

const round = (x) => Math.round(x * 10) / 10;
const results = {
  corpus: basename(args.corpus),
  load_average: { start: round(loadAtStart), end: round(loadavg()[0]) },
  goal_initialize_ms: 1000,
  initialize_ms: round(initializeMs),
  first_search_after_index_build_ms: round(firstSearchMs),
};
writeFileSync(args.results, JSON.stringify(results, null, 2) + '\n');
console.log(`start-up on a new cortex: initialize answered in ${initializeMs.toFixed(0)} ms ` +
            `(goal <= 1000), first search (after the index build) at ${firstSearchMs.toFixed(0)} ms; ` +
            `load average ${results.load_average.start} at the start, ${results.load_average.end} at the end`);
