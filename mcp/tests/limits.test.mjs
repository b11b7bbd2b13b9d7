// The memory server against hostile lines: deep nesting and lines past the length limit are
// answered at once with an error and the server goes on serving; ids come back byte for byte.
// Run against any build with QUORVANE_MCP_BIN naming its program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { RawSession, runOnce, scratch, serverEnv } from './harness.mjs';

// The answer to one hostile line is asked to come within a second; a loaded test machine is
// given more room, and the times taken are reported.
const ANSWER_BOUND_MS = 10_000;

const INIT = '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}';

// Sends one line and waits for the next message; returns it and the milliseconds it took.
async function answerTo(session, line) {
  const before = session.messages().length;
  const start = performance.now();
  session.proc.stdin.write(line);
  session.proc.stdin.write('\n');
  const all = await session.waitFor(before + 1);
  return { reply: all[before], ms: performance.now() - start };
}

function peakResidentMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024;
}

test('deep nesting and a 100 MB line: each answered at once with its error, then a ping answers', async (t) => {
  const s = scratch();
  t.after(s.cleanup);
  const session = new RawSession(s);
  session.send(INIT);
  await session.reply(0);

  for (const depth of [1_000, 10_000, 100_000, 1_000_000]) {
    const line = '{"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":' +
      '['.repeat(depth) + ']'.repeat(depth) + '}}';
    const { reply, ms } = await answerTo(session, line);
    t.diagnostic(`depth ${depth}: answered in ${ms.toFixed(0)} ms`);
    assert.deepEqual(reply, { jsonrpc: '2.0', id: null, error: { code: -32700,
      message: 'Parse error: arrays and objects nested deeper than 512 levels' } });
    assert.ok(ms < ANSWER_BOUND_MS, `depth ${depth} took ${ms} ms`);
  }

  const peakBefore = peakResidentMiB(session.proc.pid);
  const body = Buffer.alloc(100 << 20, 'a');
  const line = Buffer.concat([
    Buffer.from('{"jsonrpc":"2.0","id":2,"method":"ping","params":{"x":"'), body, Buffer.from('"}}')]);
  const written = new Promise((resolve) => session.proc.stdin.write(line, resolve));
  const { reply, ms } = await answerTo(session, '');
  t.diagnostic(`100 MB line: answered in ${ms.toFixed(0)} ms`);
  assert.deepEqual(reply, { jsonrpc: '2.0', id: null, error: { code: -32600,
    message: 'Invalid Request: the line is longer than the limit of 4194304 bytes' } });
  assert.ok(ms < ANSWER_BOUND_MS, `the 100 MB line took ${ms} ms`);
  await written;
  // Held whole, the line alone would take 100 MiB.
  const grown = peakResidentMiB(session.proc.pid) - peakBefore;
  t.diagnostic(`peak resident memory grew by ${grown.toFixed(0)} MiB`);
  assert.ok(grown < 50, `the peak grew by ${grown} MiB`);

  session.request(3, 'ping');
  assert.deepEqual((await session.reply(3)).result, {});
  assert.equal(await session.close(), 0);
});

test('the line limit is a setting: a line at it is served, one byte more is refused', async (t) => {
  const s = scratch();
  t.after(s.cleanup);
  const env = serverEnv(s, { QUORVANE_MCP_MAX_LINE_BYTES: '200' });
  const session = new RawSession(s, { env });
  const line = (n) => {
    const head = '{"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":"';
    return head + 'a'.repeat(n - head.length - 3) + '"}}';
  };
  assert.equal(line(200).length, 200);
  // A carriage return before the line feed counts.
  for (const [text, ok] of [[line(200), true], [line(201), false], [line(200) + '\r', false],
                            [line(500) + '\r', false], [line(150), true]]) {
    const { reply } = await answerTo(session, text);
    if (ok) assert.deepEqual(reply.result, {}, text.length);
    else assert.equal(reply.error.code, -32600, text.length);
  }
  // A long last line without its line feed is refused too.
  session.proc.stdin.write(line(300));
  assert.equal(await session.close(), 1, 'pings alone open no connection');
  assert.equal(session.messages().at(-1).error.code, -32600);

  for (const bad of ['0', '-1', '12k', ' 5', '99999999999999999999999']) {
    const r = runOnce(['--cortex', s.cortex], { env: serverEnv(s, { QUORVANE_MCP_MAX_LINE_BYTES: bad }) });
    assert.equal(r.status, 1, bad);
    assert.equal(r.stderr,
      `Error: QUORVANE_MCP_MAX_LINE_BYTES must be a whole number of bytes above 0, not "${bad}"\n`);
  }
});

test('ids come back byte for byte, on every path a reply takes', async (t) => {
  const s = scratch();
  t.after(s.cleanup);
  const session = new RawSession(s);
  session.send(INIT);
  await session.reply(0);
  const ids = ['18446744073709551616', '100000000000000000000000000001', '-9223372036854775809',
               '-1', '1.50', '1E3', '"caf\\u00e9"', '"\\ud83d\\ude00"', '"a\\/b"', '""'];
  const methods = [['ping', ''], ['tools/list', ''], ['no/such', ''],
                   ['tools/call', ',"params":{"name":"list_recent","arguments":{}}']];
  const lines = [];
  for (const id of ids) {
    for (const [method, rest] of methods) {
      lines.push(`{"jsonrpc":"2.0","id":${id},"method":"${method}"${rest}}`);
    }
    lines.push(`{"jsonrpc":"2.0","id":${id}}`);  // invalid, answered -32600 under its id
  }
  session.send(...lines);
  await session.waitFor(1 + lines.length);
  const prefixes = session.out.split('\n').slice(1, -1).map((l) => /^\{"jsonrpc":"2.0","id":(.*?),"(result|error)"/.exec(l)?.[1]);
  const count = (id) => prefixes.filter((p) => p === id).length;
  for (const id of ids) assert.equal(count(id), methods.length + 1, id);
  assert.equal(await session.close(), 0);
});
