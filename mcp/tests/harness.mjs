// Shared helpers of the memory server's end-to-end tests: a temporary cortex and HOME, the
// server spawned with an explicit environment, and raw JSON-RPC sessions over its pipes in
// which every line the server writes must parse as one JSON-RPC message.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';

export const BIN = process.env.QUORVANE_MCP_BIN;
if (!BIN) throw new Error('QUORVANE_MCP_BIN must name the quorvane-mcp program');

export const MODERN = '2026-07-28';
export const META = { _meta: { 'io.modelcontextprotocol/protocolVersion': MODERN } };

// A fresh folder holding a HOME and room for cortexes; removed by cleanup().
export function scratch() {
  const root = mkdtempSync(join(tmpdir(), 'qv-mcp-'));
  return { root, home: join(root, 'home'), cortex: join(root, 'cortex'),
           cleanup: () => rmSync(root, { recursive: true, force: true }) };
}

// The environment every spawned server gets: nothing inherited but PATH and the sanitizer
// settings, embeddings off, HOME in the scratch folder.
export function serverEnv(s, extra = {}) {
  const env = { PATH: process.env.PATH, HOME: s.home, QUORVANE_EMBEDDINGS: 'off' };
  for (const k of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) {
    if (process.env[k]) env[k] = process.env[k];
  }
  return { ...env, ...extra };
}

// Runs the program to its end with the given input; returns status, stdout, stderr.
export function runOnce(args, { env, input = '', cwd } = {}) {
  const r = spawnSync(BIN, args, { env, input, cwd, encoding: 'utf8', timeout: 60_000 });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// Every line of a server's output must be one JSON-RPC 2.0 message.
export function assertJsonRpcLines(stdout) {
  const lines = stdout.split('\n');
  assert.equal(lines.pop(), '', 'output ends with a line feed');
  return lines.map((line) => {
    const m = JSON.parse(line);
    assert.equal(m.jsonrpc, '2.0', line);
    assert.ok('id' in m, line);
    assert.ok(('result' in m) !== ('error' in m), line);
    return m;
  });
}

// A running server spoken to over raw pipes.
export class RawSession {
  constructor(s, { args, env } = {}) {
    this.proc = spawn(BIN, args ?? ['--cortex', s.cortex], { env: env ?? serverEnv(s) });
    this.out = '';
    this.err = '';
    this.waiters = [];
    this.proc.stdout.setEncoding('utf8');
    this.proc.stderr.setEncoding('utf8');
    this.proc.stdout.on('data', (d) => { this.out += d; this.#wake(); });
    this.proc.stderr.on('data', (d) => { this.err += d; });
    this.exited = new Promise((resolve) => this.proc.on('close', (code) => resolve(code)));
  }

  #wake() { for (const w of this.waiters.splice(0)) w(); }

  send(...messages) {
    this.proc.stdin.write(messages.map((m) => (typeof m === 'string' ? m : JSON.stringify(m)) + '\n').join(''));
  }

  request(id, method, params) {
    const m = { jsonrpc: '2.0', id, method };
    if (params !== undefined) m.params = params;
    this.send(m);
  }

  // Every complete message so far.
  messages() {
    const complete = this.out.slice(0, this.out.lastIndexOf('\n') + 1);
    return complete ? assertJsonRpcLines(complete) : [];
  }

  // Waits until n messages have arrived (or 30 s pass) and returns them all.
  async waitFor(n) {
    const deadline = Date.now() + 30_000;
    while (this.messages().length < n) {
      if (Date.now() > deadline) throw new Error(`waited for ${n} replies, got:\n${this.out}`);
      await new Promise((resolve) => { this.waiters.push(resolve); setTimeout(resolve, 200); });
    }
    return this.messages();
  }

  // The reply with this id (waiting for it).
  async reply(id) {
    for (;;) {
      const found = this.messages().find((m) => JSON.stringify(m.id) === JSON.stringify(id));
      if (found) return found;
      await this.waitFor(this.messages().length + 1);
    }
  }

  // Closes the server's input and waits for its exit; returns its status after checking
  // that everything it wrote was JSON-RPC.
  async close() {
    this.proc.stdin.end();
    const status = await this.exited;
    assertJsonRpcLines(this.out);
    return status;
  }
}
