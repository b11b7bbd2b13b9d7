// The memory server over raw pipes and as a command: its command line and start-up texts,
// both protocol eras, framing errors, concurrency and the end of the input.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, symlinkSync, existsSync, readdirSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { BIN, META, MODERN, RawSession, assertJsonRpcLines, runOnce, scratch, serverEnv } from './harness.mjs';

const USAGE =
  'usage: quorvane-mcp --cortex <path> [--agent <name>]    serve the cortex over MCP (stdio)\n' +
  '       quorvane-mcp setup claude-code --cortex <path>   connect Claude Code (see setup --help)\n' +
  '       quorvane-mcp hook <event> ...                   run by the hooks setup installs\n' +
  '       quorvane-mcp --version                          print the version\n';

const INIT = (version) => ({ jsonrpc: '2.0', id: 0, method: 'initialize',
  params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 't', version: '1' } } });

test('command line: version, usage and argument errors', (t) => {
  const s = scratch();
  t.after(s.cleanup);
  mkdirSync(s.home);
  const env = serverEnv(s);
  for (const flag of ['-V', '--version']) {
    for (const extra of [{}, { QUORVANE_CORTEX: join(s.root, 'missing') }]) {
      const r = runOnce([flag], { env: { ...env, ...extra } });
      assert.deepEqual(r, { status: 0, stdout: 'quorvane-mcp 0.3.1\n', stderr: '' });
    }
  }
  const cases = [
    [['--cortex', 'x', '--version'], 'unknown argument --version'],
    [['foo', '-h'], 'unknown argument foo'],
    [['Hook'], 'unknown argument Hook'],
    [[], 'pass --cortex <path> or set QUORVANE_CORTEX'],
    [['--cortex'], '--cortex needs a path'],
    [['--cortex', 'x', '--agent'], '--agent needs a name'],
  ];
  for (const [args, message] of cases) {
    const r = runOnce(args, { env, cwd: s.root });
    assert.deepEqual(r, { status: 1, stdout: '', stderr: `Error: ${message}\n` }, args.join(' '));
  }
  const help = runOnce(['--cortex', 'x', '-h'], { env, cwd: s.root });
  assert.deepEqual(help, { status: 0, stdout: USAGE, stderr: '' });
  assert.equal(existsSync(join(s.root, 'x')), false, '-h opens nothing');

  // An argument that is not UTF-8 is an unknown argument shown with U+FFFD.
  const raw = spawnSync('/bin/sh', ['-c', '"$0" --cortex x "$(printf "a\\377b")"', BIN],
                        { env, cwd: s.root, encoding: 'utf8' });
  assert.equal(raw.status, 1);
  assert.equal(raw.stderr, 'Error: unknown argument a\uFFFDb\n');
});

test('start-up: a cortex below a file fails with its causes; a symlink serves its target', async (t) => {
  const s = scratch();
  t.after(s.cleanup);
  mkdirSync(s.home);
  writeFileSync(join(s.root, 'file'), 'x');
  const below = join(s.root, 'file', 'cortex');
  const r = runOnce(['--cortex', below], { env: serverEnv(s) });
  assert.equal(r.status, 1);
  assert.equal(r.stdout, '');
  assert.match(r.stderr, new RegExp(
    `^Error: opening cortex ${below}\\n\\nCaused by:\\n    0: io error: [^\\n]+\\n    1: [^\\n]+\\n$`));

  const target = join(s.root, 'target');
  mkdirSync(target);
  const link = join(s.root, 'link');
  symlinkSync(target, link);
  const session = new RawSession(s, { args: ['--cortex', link, '--agent', 'bot'] });
  session.send(INIT('2025-06-18'));
  await session.reply(0);
  assert.equal(await session.close(), 0);
  assert.equal(session.err, `quorvane-mcp: serving ${realpathSync(target)} as agent:bot\n`);
});

test('start-up on a cortex with notes: the first search waits for the index build, which reports on stderr', async (t) => {
  const s = scratch();
  t.after(s.cleanup);
  mkdirSync(join(s.cortex, 'notes'), { recursive: true });
  for (let i = 0; i < 1200; ++i) {
    writeFileSync(join(s.cortex, 'notes', `n${i}.md`), `# Note ${i}\n\nword${i} and some text\n`);
  }
  const session = new RawSession(s);
  session.send(INIT('2025-06-18'));
  session.request(1, 'tools/call', { name: 'search_memory', arguments: { query: 'word1177' } });
  const found = JSON.parse((await session.reply(1)).result.content[0].text);
  assert.deepEqual(found.map((h) => h.path), ['notes/n1177.md']);
  assert.equal(await session.close(), 0);
  assert.match(session.err, /^quorvane-mcp: serving [^\n]+\n(quorvane-mcp: indexing the cortex: \d+ of 1200 notes\n)*quorvane-mcp: index ready in \d+ ms \(1200 notes indexed, 0 removed\)\n$/);
});

test('end of input: status 1 only when nothing opened the connection', async (t) => {
  const s = scratch();
  t.after(s.cleanup);
  const env = serverEnv(s);
  const silent = runOnce(['--cortex', s.cortex], { env });
  assert.equal(silent.status, 1);
  assert.equal(silent.stdout, '');
  assert.match(silent.stderr, /\nError: connection closed: initialize request\n$/);

  const modern = new RawSession(s);
  modern.request(1, 'tools/list', META);
  await modern.reply(1);
  assert.equal(await modern.close(), 0);
  assert.doesNotMatch(modern.err, /Error:/);
});

test('handshake era: version choice, ping, and nothing before initialize', async (t) => {
  const s = scratch();
  t.after(s.cleanup);
  const session = new RawSession(s);
  session.request(1, 'ping');
  session.request(2, 'tools/list');
  session.send({ ...INIT('2025-06-18'), id: 3 });
  session.send({ ...INIT('2099-01-01'), id: 4 });
  session.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  session.request(5, 'tools/list');
  session.request(6, 'prompts/get', { name: 'x' });
  session.request(7, 'resources/list');
  session.request(8, 'completion/complete', { ref: {}, argument: {} });
  session.request(9, 'no/such');
  session.request(10, 'server/discover');
  const byId = Object.fromEntries((await session.waitFor(10)).map((m) => [m.id, m]));
  assert.deepEqual(byId[1].result, {});
  assert.equal(byId[2].error.code, -32600);
  assert.equal(byId[3].result.protocolVersion, '2025-06-18');
  assert.deepEqual(byId[3].result.capabilities, { tools: {} });
  assert.deepEqual(byId[3].result.serverInfo, { name: 'quorvane', version: '0.3.1' });
  assert.deepEqual(Object.keys(byId[3].result),
                   ['protocolVersion', 'capabilities', 'serverInfo', 'instructions']);
  assert.equal(byId[4].result.protocolVersion, '2025-11-25');
  const golden = JSON.parse(readFileSync(new URL('./tools_list.golden.json', import.meta.url), 'utf8'));
  assert.equal(JSON.stringify(byId[5].result.tools), JSON.stringify(golden), 'same keys in the same order');
  assert.equal(byId[5].result.resultType, undefined, 'handshake-era results carry nothing more');
  assert.deepEqual(byId[6].error, { code: -32601, message: 'prompts/get' });
  assert.deepEqual(byId[7].result, { resources: [] });
  assert.deepEqual(byId[8].result, { completion: { values: [] } });
  assert.deepEqual(byId[9].error, { code: -32601, message: 'no/such' });
  assert.deepEqual(byId[10].error, { code: -32601, message: 'server/discover' });
  assert.equal(await session.close(), 0);
});

test('stateless era: discover and tool calls without a handshake; other versions refused', async (t) => {
  const s = scratch();
  t.after(s.cleanup);
  const session = new RawSession(s);
  session.request('d', 'server/discover', META);
  session.request('c', 'tools/call', { ...META, name: 'search_memory', arguments: { query: 'nothing' } });
  session.request('l', 'tools/list', META);
  session.request('p', 'ping', META);
  session.request('v', 'tools/list', { _meta: { 'io.modelcontextprotocol/protocolVersion': '2099-01-01' } });
  const byId = Object.fromEntries((await session.waitFor(5)).map((m) => [m.id, m]));
  const d = byId.d.result;
  assert.deepEqual(d.supportedVersions, [MODERN]);
  assert.deepEqual(d.capabilities, { tools: {} });
  assert.match(d.instructions, /^Quorvane is the user's long-term memory/);
  assert.deepEqual(d._meta, { 'io.modelcontextprotocol/serverInfo': { name: 'quorvane', version: '0.3.1' } });
  assert.equal(d.serverInfo, undefined);
  assert.equal(d.resultType, 'complete');
  assert.equal(d.ttlMs, 3600000);
  assert.equal(d.cacheScope, 'public');
  assert.deepEqual(byId.c.result,
                   { content: [{ type: 'text', text: '[]' }], isError: false, resultType: 'complete' });
  assert.equal(byId.l.result.ttlMs, 3600000);
  assert.equal(byId.l.result.cacheScope, 'public');
  assert.deepEqual(byId.p.result, { resultType: 'complete' });
  assert.deepEqual(byId.v.error, { code: -32022, message: 'Unsupported protocol version',
                                   data: { supported: [MODERN], requested: '2099-01-01' } });
  assert.equal(await session.close(), 0);
});

test('framing: bad lines get errors with a null id and the next request is answered', async (t) => {
  const s = scratch();
  t.after(s.cleanup);
  const session = new RawSession(s);
  session.send('{', 'hello', '[]', '', '   ', '{"jsonrpc":"2.0","id":1,"method":"ping"}\r');
  session.proc.stdin.write('{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9}}\n');
  session.request(2, 'ping');
  const replies = await session.waitFor(5);
  assert.deepEqual(replies.slice(0, 3).map((m) => [m.id, m.error.code]),
                   [[null, -32700], [null, -32700], [null, -32600]]);
  assert.deepEqual(replies.slice(3).map((m) => [m.id, m.result]), [[1, {}], [2, {}]]);
  assert.equal(await session.close(), 1, 'pings alone open no connection');
});

test('lone surrogate escapes read as U+FFFD and the request is answered under its own id', async (t) => {
  const s = scratch();
  t.after(s.cleanup);
  const session = new RawSession(s);
  // Written raw: JSON.stringify would never produce a lone surrogate escape.
  session.send(
    '{"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"' +
      MODERN + '"},"name":"write_memory","arguments":{"title":"Half \\ud83d moon","content":"x\\udc00y"}}}');
  const [reply] = await session.waitFor(1);
  assert.equal(reply.id, 'w');
  assert.equal(reply.result.isError, false, reply.result.content[0].text);
  const note = JSON.parse(reply.result.content[0].text);
  assert.equal(note.title, 'Half \uFFFD moon');
  const text = readFileSync(join(s.cortex, note.path), 'utf8');
  assert.match(text, /x\uFFFDy/);
  assert.equal(await session.close(), 0);
});

test('64 requests at once (writes with one title, searches, briefings): each answered once; 32 distinct notes', async (t) => {
  const s = scratch();
  t.after(s.cleanup);
  const session = new RawSession(s);
  const batch = [];
  for (let i = 0; i < 64; ++i) {
    const call = i % 2 === 0
      ? { name: 'write_memory', arguments: { title: 'Same title', content: `memory number ${i}` } }
      : i % 4 === 1 ? { name: 'search_memory', arguments: { query: 'memory number' } }
        : { name: 'wake_up', arguments: {} };
    batch.push({ jsonrpc: '2.0', id: i, method: 'tools/call', params: { ...META, ...call } });
  }
  session.send(...batch);
  const replies = await session.waitFor(64);
  assert.equal(replies.length, 64);
  assert.deepEqual(replies.map((m) => m.id).sort((a, b) => a - b), [...Array(64).keys()]);
  for (const m of replies) assert.equal(m.result.isError, false, JSON.stringify(m));
  const written = replies.filter((m) => m.id % 2 === 0).map((m) => JSON.parse(m.result.content[0].text).path);
  assert.equal(new Set(written).size, 32);
  assert.equal(readdirSync(join(s.cortex, 'memory')).filter((f) => f.endsWith('.md')).length, 32);
  assert.equal(await session.close(), 0);
});

test('input closed with calls in flight: all answered before exit', async (t) => {
  const s = scratch();
  t.after(s.cleanup);
  const session = new RawSession(s);
  const calls = [];
  for (let i = 0; i < 10; ++i) {
    calls.push({ jsonrpc: '2.0', id: i, method: 'tools/call',
                 params: { ...META, name: 'write_memory', arguments: { content: `note ${i}` } } });
  }
  session.send(...calls);
  const status = await session.close();
  assert.equal(status, 0);
  assert.deepEqual(session.messages().map((m) => m.id).sort((a, b) => a - b), [...Array(10).keys()]);
});
