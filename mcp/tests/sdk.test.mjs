// The memory server driven by the real MCP SDK client over stdio: what the client sees of
// the server, the tool list against its golden file, and tool calls with their failures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { BIN, scratch, serverEnv } from './harness.mjs';

const GOLDEN = JSON.parse(readFileSync(new URL('./tools_list.golden.json', import.meta.url), 'utf8'));

let s;
let client;
let transport;
let proc;
let stderr = '';

before(async () => {
  s = scratch();
  mkdirSync(s.home);
  transport = new StdioClientTransport({
    command: BIN, args: ['--cortex', s.cortex], env: serverEnv(s), stderr: 'pipe',
  });
  transport.stderr.on('data', (d) => { stderr += d; });
  client = new Client({ name: 'quorvane-test', version: '1.0.0' });
  await client.connect(transport);
  proc = transport._process;
});

after(() => s.cleanup());

// The one text of a tool result, with its error flag.
async function call(name, args) {
  const r = await client.callTool({ name, arguments: args });
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].type, 'text');
  return { text: r.content[0].text, isError: r.isError };
}

test('the server introduces itself', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'quorvane', version: '0.3.1' });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  const instructions = client.getInstructions();
  assert.match(instructions, /^Quorvane is the user's long-term memory, shared between the user and agents\./);
  assert.match(instructions, /read them freely but never change them\.$/);
  assert.doesNotMatch(instructions, /\n/);
});

test('tools/list equals the golden list', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools, GOLDEN);
  assert.equal(tools[0].name, 'add_fact');
  assert.equal(tools.at(-1).name, 'write_memory');
});

test('an unknown tool is a protocol error; ping answers', async () => {
  await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), (e) => {
    assert.ok(e instanceof McpError);
    assert.equal(e.code, -32602);
    assert.match(e.message, /tool not found/);
    return true;
  });
  assert.deepEqual(await client.ping(), {});
});

test('arguments that do not fit are failed tool results', async () => {
  const cases = [
    ['get_note', { ID: 'x' }, 'missing field `id`'],
    ['get_note', undefined, 'missing field `id`'],
    ['append_to_note', { id: 1, content: 2 }, 'invalid type: integer `1`, expected a string'],
    ['search_memory', { query: 'x', k: 2.5 }, 'invalid type: floating point `2.5`, expected u64'],
    ['search_memory', { query: 'x', k: -1 }, 'invalid value: integer `-1`, expected u64'],
  ];
  for (const [name, args, message] of cases) {
    assert.deepEqual(await call(name, args),
                     { text: `failed to deserialize parameters: ${message}`, isError: true }, name);
  }
});

test('reading and searching', async () => {
  assert.deepEqual(await call('search_memory', { query: 'zebra' }), { text: '[]', isError: false });

  const written = await call('write_memory', { content: 'The zebra crossing\nis on Elm Street.',
                                               title: 'Zebra crossing', links: ['Elm Street'] });
  assert.equal(written.isError, false, written.text);
  const summary = JSON.parse(written.text);
  assert.deepEqual(Object.keys(summary), ['id', 'path', 'title', 'folder', 'kind', 'status',
                                          'source', 'created', 'updated', 'review_due']);
  assert.equal(summary.path, 'memory/zebra-crossing.md');
  assert.equal(summary.kind, null);
  assert.equal(summary.source, 'agent:agent');
  assert.match(written.text, /^\{\n  "id": "/, 'indented JSON');

  const hits = JSON.parse((await call('search_memory', { query: 'zebra', min_relevance: 7 })).text);
  assert.equal(hits.length, 1);
  assert.equal(hits[0].path, 'memory/zebra-crossing.md');
  assert.equal('related_terms' in hits[0], false);

  mkdirSync(join(s.cortex, 'projects'), { recursive: true });
  writeFileSync(join(s.cortex, 'projects', 'Elm Street.md'), '# Elm Street\n\nA street.\n');
  // The watcher indexes the user's new note a moment later.
  let byTitle;
  for (const deadline = Date.now() + 20_000; Date.now() < deadline;) {
    byTitle = await call('get_note', { id: 'Elm Street' });
    if (!byTitle.isError) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal(byTitle.isError, false, byTitle.text);
  const view = JSON.parse(byTitle.text);
  assert.equal(view.writable, false);
  assert.deepEqual(view.backlinks.map((n) => n.path), ['memory/zebra-crossing.md']);

  const rel = JSON.parse((await call('related', { id: 'memory/zebra-crossing.md' })).text);
  assert.deepEqual(Object.keys(rel), ['note', 'links_to', 'linked_from']);
  assert.deepEqual(rel.links_to.map((n) => n.path), ['projects/Elm Street.md']);
  assert.deepEqual(rel.linked_from, []);

  assert.deepEqual(await call('get_note', { id: 'Nowhere' }),
                   { text: 'note not found: Nowhere', isError: true });
});

test('agent memory tools and their failures', async () => {
  assert.deepEqual(await call('list_recent', { folder: 'Memory' }),
                   { text: 'invalid input: unknown folder Memory', isError: true });
  assert.deepEqual(await call('list_recent', { folder: 'assets' }), { text: '[]', isError: false });
  const all = JSON.parse((await call('list_recent', { folder: '' })).text);
  assert.ok(all.some((n) => n.path === 'memory/zebra-crossing.md'));

  const retire = await call('retire_fact', { id: 'memory/zebra-crossing.md', reason: 'r' });
  assert.equal(retire.isError, true);
  assert.equal(retire.text, 'invalid input: memory/zebra-crossing.md is not in facts/');
  const fact = await call('add_fact', { claim: 'Elm Street has a zebra crossing.',
                                        source_ref: 'user said on 2026-12-17' });
  assert.equal(fact.isError, false, fact.text);
  assert.equal(JSON.parse(fact.text).folder, 'facts');

  const briefing = JSON.parse((await call('wake_up', { k: 0 })).text);
  assert.deepEqual(Object.keys(briefing), ['facts', 'decisions', 'recent_memories', 'facts_due']);
  assert.equal(briefing.facts.length, 1);
  assert.equal(briefing.recent_memories.length, 1, 'k 0 asks for one of each');
});

test('text holding a NUL character is refused and nothing is written', async () => {
  const before = JSON.parse((await call('list_recent', { folder: 'memory', k: 50 })).text).length;
  const cases = [
    ['write_memory', { title: 'Tea\u0000time', content: 'Brew for four minutes.' }, 'title'],
    ['write_memory', { content: 'Brew\u0000 for four minutes.' }, 'content'],
    ['write_memory', { content: 'Brew.', tags: ['ok', 'n\u0000l'] }, 'tags'],
    ['append_to_note', { id: 'memory/zebra-crossing.md', content: '\u0000' }, 'content'],
    ['add_fact', { claim: 'A\u0000B', source_ref: 'user said on 2026-12-17' }, 'claim'],
    ['record_decision', { title: 'T', context: 'c', decision: 'd\u0000', consequences: 'k' }, 'decision'],
  ];
  for (const [name, args, field] of cases) {
    assert.deepEqual(await call(name, args),
                     { text: `invalid input: \`${field}\` holds a NUL character`, isError: true },
                     `${name} ${field}`);
  }
  const after = JSON.parse((await call('list_recent', { folder: 'memory', k: 50 })).text).length;
  assert.equal(after, before);
  const zebra = JSON.parse((await call('get_note', { id: 'memory/zebra-crossing.md' })).text);
  assert.doesNotMatch(JSON.stringify(zebra), /\\u0000/);
});

test('closing the connection ends the server with status 0', async () => {
  // Close its input as the client does, but wait for the exit without the client's short
  // patience (a sanitizer build under load takes its time to end).
  const exited = new Promise((resolve) => proc.once('close', (code) => resolve(code)));
  proc.stdin.end();
  assert.equal(await exited, 0, stderr);
  await client.close();
  assert.doesNotMatch(stderr, /Error:/);
});
