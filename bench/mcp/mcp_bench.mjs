// MCP benchmark: the latency an agent sees for one search and one write over stdio, through
// the real SDK client, for quorvane-mcp on the bench corpus and, in the same run, for the
// reference memory server on a graph file of one entity per note of the same corpus.
//
//   node bench/mcp/mcp_bench.mjs --server BIN --corpus DIR --work DIR --results FILE
//
// Each server gets warm-up calls first, then the same queries in the same order, and writes
// with the same texts. Figures are milliseconds per call (p50, p99); the table shows each of
// ours beside the peer's and as a ratio to it.
import { cpSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) =>
  (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
for (const k of ['server', 'corpus', 'work', 'results']) {
  if (!args[k]) throw new Error(`missing --${k}`);
  // Absolute, since the peer reads its file path relative to its own folder.
  args[k] = resolve(args[k]);
}
const WARMUP = 10;
const CALLS = Number(process.env.QUORVANE_BENCH_MCP_CALLS ?? 200);

// Every note of the corpus: its cortex path, title and body lines.
function readNotes(root) {
  const notes = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.name.startsWith('.')) continue;
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith('.md')) {
        let text = readFileSync(p, 'utf8');
        if (text.startsWith('---\n')) {
          const end = text.indexOf('\n---\n', 4);
          if (end >= 0) text = text.slice(end + 5);
        }
        const lines = text.split('\n').map((l) => l.trim()).filter(Boolean);
        const heading = lines.find((l) => l.startsWith('# '));
        notes.push({ path: relative(root, p), title: heading ? heading.slice(2) : e.name.slice(0, -3),
                     lines: lines.filter((l) => l !== heading) });
      }
    }
  };
  walk(root);
  notes.sort((a, b) => (a.path < b.path ? -1 : 1));
  return notes;
}

// The title of every n-th note with three words or more: a query that each server answers with that note among a few
// others. (The peer matches the query as one substring of names and observations, so single
// common words would make it return most of the graph, beyond what the client accepts in one
// message.)
function queriesFrom(notes, count) {
  const queries = [];
  const step = Math.max(1, Math.floor(notes.length / count));
  for (let i = 0, seen = 0; queries.length < count && seen < 4 * notes.length; ++seen) {
    if (notes[i].title.split(/\s+/).length >= 3) queries.push(notes[i].title);
    i = (i + step + (seen % 3)) % notes.length;
  }
  if (queries.length === 0) throw new Error('no title of three words in the corpus');
  return queries;
}

// Words of the corpus by the share of notes that say them: the word nearest each share
// asked for (five letters or more, so never a stop word), each picked once.
function wordsByShare(notes, shares) {
  const notesWith = new Map();
  for (const n of notes) {
    for (const w of new Set(n.lines.join(' ').toLowerCase().match(/[a-z]{5,}/g) ?? [])) {
      notesWith.set(w, (notesWith.get(w) ?? 0) + 1);
    }
  }
  const taken = new Set();
  return shares.map((share) => {
    let best = null;
    for (const [w, c] of notesWith) {
      if (taken.has(w)) continue;
      const d = Math.abs(c - share * notes.length);
      if (best === null || d < best.d) best = { w, d };
    }
    taken.add(best.w);
    return best.w;
  });
}

// A question of `bytes` bytes made of the given words said over and over.
function longQuestion(words, bytes) {
  let q = '';
  for (let i = 0; q.length < bytes; ++i) q += (q ? ' ' : '') + words[i % words.length];
  return q.slice(0, bytes);
}

// The most resident memory the process has had (VmHWM), in MB; null when it cannot be read.
function peakResidentMb(pid) {
  try {
    const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Math.round(Number(m[1]) / 102.4) / 10 : null;
  } catch {
    return null;
  }
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// `expectError`: the call must fail (a question the server refuses); its time is the refusal's.
async function measure(client, name, argsFor, { calls = CALLS, expectError = false } = {}) {
  for (let i = 0; i < WARMUP; ++i) await client.callTool({ name, arguments: argsFor(-1 - i) });
  const times = [];
  for (let i = 0; i < calls; ++i) {
    const a = argsFor(i);
    const t0 = performance.now();
    const r = await client.callTool({ name, arguments: a });
    times.push(performance.now() - t0);
    if (Boolean(r.isError) !== expectError) {
      throw new Error(`${name} ${expectError ? 'did not fail' : 'failed'}: ${r.content?.[0]?.text}`);
    }
  }
  times.sort((x, y) => x - y);
  return { p50_ms: percentile(times, 50), p99_ms: percentile(times, 99), calls };
}

// A server under the SDK client; the end of its standard error is shown if it fails.
const stderrTails = [];
async function connect(command, commandArgs, env) {
  const transport = new StdioClientTransport({ command, args: commandArgs, env, stderr: 'pipe' });
  const tail = { command: `${command} ${commandArgs.join(' ')}`, text: '' };
  stderrTails.push(tail);
  transport.stderr.on('data', (d) => { tail.text = (tail.text + d).slice(-4000); });
  const client = new Client({ name: 'quorvane-bench', version: '1.0.0' });
  await client.connect(transport);
  return client;
}
process.on('exit', (code) => {
  if (code === 0) return;
  for (const t of stderrTails) console.error(`-- standard error of ${t.command}:\n${t.text}`);
});

// The machines are shared: the load around the run says how far its figures can be trusted.
const loadAtStart = loadavg()[0];
const notes = readNotes(args.corpus);
const queries = queriesFrom(notes, CALLS + WARMUP);
const memoryText = (i) => `Benchmark memory ${i}: the release train leaves on Thursday; ` +
  'keep the original wording of what the user said about the schedule.';

rmSync(args.work, { recursive: true, force: true });
mkdirSync(args.work, { recursive: true });
const cortex = join(args.work, 'cortex');
cpSync(args.corpus, cortex, { recursive: true });
const graphFile = join(args.work, 'memory.jsonl');
writeFileSync(graphFile, notes.map((n) => JSON.stringify({
  type: 'entity', name: n.path.replace(/\.md$/, ''),
  entityType: n.path.includes('/') ? n.path.split('/')[0] : 'note',
  observations: n.lines,
})).join('\n') + '\n');

const env = { PATH: process.env.PATH, HOME: args.work, QUORVANE_EMBEDDINGS: 'off' };
// A common word (in about 15 % of the notes), two words (about 8 % and 4 %), and long
// questions: 4 KB, the most a search takes, and 64 KB, which is refused.
const [commonWord, wordA, wordB] = wordsByShare(notes, [0.15, 0.08, 0.04]);
const longWords = queries.slice(0, 20).join(' ').split(/\s+/);
const question4k = longQuestion(longWords, 4096);
const question64k = longQuestion(longWords, 64 * 1024);
const LONG_CALLS = Math.min(CALLS, 50);

// The first session indexes the copied corpus; the second reopens it. The first session's
// handshake is answered before the index is built; its first search waits for the build.
const startAt = performance.now();
let ours = await connect(args.server, ['--cortex', cortex, '--agent', 'bench'], env);
const initializeMs = performance.now() - startAt;
await ours.callTool({ name: 'search_memory', arguments: { query: queries[0] } });
const firstSearchMs = performance.now() - startAt;
const oursSearch = await measure(ours, 'search_memory',
                                 (i) => ({ query: queries[(i + queries.length) % queries.length] }));
const oursCommon = await measure(ours, 'search_memory', () => ({ query: commonWord }));
const oursTwo = await measure(ours, 'search_memory', () => ({ query: `${wordA} ${wordB}` }));
const oursLong = await measure(ours, 'search_memory', () => ({ query: question4k }),
                               { calls: LONG_CALLS });
const oursRefused = await measure(ours, 'search_memory', () => ({ query: question64k }),
                                  { calls: LONG_CALLS, expectError: true });
const oursWrite = await measure(ours, 'write_memory',
                                (i) => ({ title: `Benchmark memory ${i}`, content: memoryText(i) }));

// Calls beside a slow one: a rare-word search and a write, each timed alone and then while
// 64-word questions run back to back on the same connection.
const [rareWord] = wordsByShare(notes, [1 / notes.length]);
const words64 = [...new Set(notes.flatMap((n) => n.lines.join(' ').toLowerCase().match(/[a-z]{5,}/g) ?? []))]
  .slice(0, 64);
const question64 = words64.join(' ');
const BESIDE_CALLS = Math.min(CALLS, 100);
const oursQuestion64 = await measure(ours, 'search_memory', () => ({ query: question64 }),
                                     { calls: LONG_CALLS });
const rareAlone = await measure(ours, 'search_memory', () => ({ query: rareWord }),
                                { calls: BESIDE_CALLS });
const writeAlone = await measure(ours, 'write_memory',
                                 (i) => ({ title: `Alone ${i}`, content: memoryText(i) }),
                                 { calls: BESIDE_CALLS });
async function besideQuestions(name, argsFor) {
  let running = true;
  let questions = 0;
  const loop = (async () => {
    while (running) {
      await ours.callTool({ name: 'search_memory', arguments: { query: question64 } });
      ++questions;
    }
  })();
  // The calls go out while the questions keep coming, each at whatever point a question is.
  while (questions === 0) await new Promise((r) => setTimeout(r, 1));
  const result = await measure(ours, name, argsFor, { calls: BESIDE_CALLS });
  running = false;
  await loop;
  return { ...result, questions };
}
const rareBeside = await besideQuestions('search_memory', () => ({ query: rareWord }));
const writeBeside = await besideQuestions('write_memory',
                                          (i) => ({ title: `Beside ${i}`, content: memoryText(i) }));
const oursFirstMb = peakResidentMb(ours.transport.pid);
await ours.close();
ours = await connect(args.server, ['--cortex', cortex, '--agent', 'bench'], env);
await measure(ours, 'search_memory', (i) => ({ query: queries[(i + queries.length) % queries.length] }));
await measure(ours, 'search_memory', () => ({ query: commonWord }));
const oursReopenedMb = peakResidentMb(ours.transport.pid);
await ours.close();

const require = createRequire(import.meta.url);
const peerMain = require.resolve('@modelcontextprotocol/server-memory/dist/index.js');
const peerVersion = JSON.parse(readFileSync(join(peerMain, '..', '..', 'package.json'), 'utf8')).version;
const peer = await connect(process.execPath, [peerMain], { ...env, MEMORY_FILE_PATH: graphFile });
const peerSearch = await measure(peer, 'search_nodes',
                                 (i) => ({ query: queries[(i + queries.length) % queries.length] }));
// The peer matches the whole question as one substring: a long question is one more scan
// of its graph (the common-word questions would return most of it, beyond what the client
// takes in one message, so they are ours only).
const peerLong = await measure(peer, 'search_nodes', () => ({ query: question4k }),
                               { calls: LONG_CALLS });
const peerWrite = await measure(peer, 'create_entities', (i) => ({
  entities: [{ name: `Benchmark memory ${i}`, entityType: 'memory', observations: [memoryText(i)] }],
}));
const peerMb = peakResidentMb(peer.transport.pid);
await peer.close();

const round = (x) => Math.round(x * 1000) / 1000;
const row = (ourFigure, peerFigure) => ({
  quorvane_ms: round(ourFigure), peer_ms: round(peerFigure), ratio: round(ourFigure / peerFigure),
});
const ourRow = (ourFigure) => ({ quorvane_ms: round(ourFigure), peer_ms: null, ratio: null });
const results = {
  notes: notes.length,
  calls_per_figure: CALLS,
  load_average: { start: round(loadAtStart), end: round(loadavg()[0]) },
  peer: `@modelcontextprotocol/server-memory ${peerVersion}`,
  search: { quorvane_tool: 'search_memory', peer_tool: 'search_nodes',
            p50: row(oursSearch.p50_ms, peerSearch.p50_ms), p99: row(oursSearch.p99_ms, peerSearch.p99_ms) },
  write: { quorvane_tool: 'write_memory', peer_tool: 'create_entities',
           p50: row(oursWrite.p50_ms, peerWrite.p50_ms), p99: row(oursWrite.p99_ms, peerWrite.p99_ms) },
  common_word: { query: commonWord, goal_p99_ms: 10,
                 p50: ourRow(oursCommon.p50_ms), p99: ourRow(oursCommon.p99_ms) },
  two_words: { query: `${wordA} ${wordB}`, goal_p99_ms: 10,
               p50: ourRow(oursTwo.p50_ms), p99: ourRow(oursTwo.p99_ms) },
  long_query: { bytes: question4k.length, calls: LONG_CALLS, goal_p99_ms: 10,
                p50: row(oursLong.p50_ms, peerLong.p50_ms), p99: row(oursLong.p99_ms, peerLong.p99_ms) },
  refused_query: { bytes: question64k.length, calls: LONG_CALLS,
                   p50: ourRow(oursRefused.p50_ms), p99: ourRow(oursRefused.p99_ms) },
  startup: { goal_initialize_ms: 1000, initialize_ms: round(initializeMs),
             first_search_after_index_build_ms: round(firstSearchMs) },
  question_64_words: { words: words64.length, calls: LONG_CALLS, goal_p99_ms: 30,
                       p50: ourRow(oursQuestion64.p50_ms), p99: ourRow(oursQuestion64.p99_ms) },
  beside_64_word_questions: {
    goal: 'p99 beside <= p99 alone + 5 ms',
    rare_word: { query: rareWord, alone_p99_ms: round(rareAlone.p99_ms),
                 beside_p50_ms: round(rareBeside.p50_ms), beside_p99_ms: round(rareBeside.p99_ms),
                 questions_meanwhile: rareBeside.questions,
                 met: rareBeside.p99_ms <= rareAlone.p99_ms + 5 },
    write: { alone_p99_ms: round(writeAlone.p99_ms),
             beside_p50_ms: round(writeBeside.p50_ms), beside_p99_ms: round(writeBeside.p99_ms),
             questions_meanwhile: writeBeside.questions,
             met: writeBeside.p99_ms <= writeAlone.p99_ms + 5 },
  },
  resident_memory: { goal_mb: 150, quorvane_first_session_mb: oursFirstMb,
                     quorvane_reopened_mb: oursReopenedMb, peer_mb: peerMb },
};
writeFileSync(args.results, JSON.stringify(results, null, 2) + '\n');

console.log(`MCP over stdio, ${notes.length} notes, ${CALLS} calls per figure (ms; ratio = quorvane / peer); ` +
            `load average ${results.load_average.start} at the start, ${results.load_average.end} at the end`);
console.log('figure        quorvane      peer     ratio');
const fixed = (x, digits) => (x === null ? '-' : x.toFixed(digits));
for (const [name, r] of [['search p50', results.search.p50], ['search p99', results.search.p99],
                         ['common p50', results.common_word.p50], ['common p99', results.common_word.p99],
                         ['two words p50', results.two_words.p50], ['two words p99', results.two_words.p99],
                         ['4 KB p50', results.long_query.p50], ['4 KB p99', results.long_query.p99],
                         ['64 KB p99', results.refused_query.p99],
                         ['write p50', results.write.p50], ['write p99', results.write.p99]]) {
  console.log(`${name.padEnd(13)} ${fixed(r.quorvane_ms, 2).padStart(9)} ${fixed(r.peer_ms, 2).padStart(9)} ${fixed(r.ratio, 3).padStart(9)}`);
}
console.log(`start-up: initialize answered in ${results.startup.initialize_ms.toFixed(0)} ms ` +
            `(goal <= 1000), first search after the index build at ` +
            `${results.startup.first_search_after_index_build_ms.toFixed(0)} ms`);
const q64 = results.question_64_words;
console.log(`64-word question: p50 ${q64.p50.quorvane_ms.toFixed(2)}, p99 ${q64.p99.quorvane_ms.toFixed(2)} ` +
            `(goal p99 <= ${q64.goal_p99_ms})`);
for (const [name, r] of Object.entries(results.beside_64_word_questions)) {
  if (typeof r !== 'object') continue;
  console.log(`${name} beside 64-word questions: p99 ${r.beside_p99_ms.toFixed(2)} vs alone ` +
              `${r.alone_p99_ms.toFixed(2)} + 5 (${r.met ? 'met' : 'NOT met'}; ${r.questions_meanwhile} questions)`);
}
const mem = results.resident_memory;
console.log(`peak resident MB: first session ${mem.quorvane_first_session_mb}, reopened ` +
            `${mem.quorvane_reopened_mb} (goal < ${mem.goal_mb}); peer ${mem.peer_mb}`);
console.log(`common word "${commonWord}", two words "${wordA} ${wordB}"; search goal: p99 <= 10 ms`);
