// Two memory servers, one per agent session, on one cortex: each confirms the same facts and
// appends to the same memory notes as fast as its replies come back. Every change a server
// acknowledged is on disk at the end. QV_SHARED_SOAK_SECONDS sets how long (30 s by default).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { META, RawSession, scratch } from './harness.mjs';

const SECONDS = Number(process.env.QV_SHARED_SOAK_SECONDS ?? 30);

function call(session, id, name, args) {
  session.request(id, 'tools/call', { ...META, name, arguments: args });
  return session.reply(id);
}

function payload(reply) {
  assert.ok(reply.result, JSON.stringify(reply));
  assert.equal(reply.result.isError, false, reply.result.content[0].text);
  return JSON.parse(reply.result.content[0].text);
}

test('two memory servers confirming and appending on one cortex lose no acknowledged change', async (t) => {
  const s = scratch();
  t.after(s.cleanup);

  const setup = new RawSession(s);
  const facts = [];
  const memories = [];
  for (let i = 0; i < 2; ++i) {
    facts.push(payload(await call(setup, `f${i}`, 'add_fact', {
      claim: `The ferry leaves at ${i + 7} o'clock.`, source_ref: 'the timetable' })).path);
    memories.push(payload(await call(setup, `m${i}`, 'write_memory', {
      title: `Shared log ${i}`, content: 'started' })).path);
  }
  assert.equal(await setup.close(), 0);

  // One agent session: alternately confirms a fact and appends to a memory note, one call at
  // a time, and lists what was acknowledged.
  async function agent(k) {
    const session = new RawSession(s);
    const confirmed = [];
    const appended = [];
    const failed = [];
    const end = Date.now() + SECONDS * 1000;
    for (let n = 0; Date.now() < end; ++n) {
      const fact = facts[n % 2];
      const evidence = `check s${k} #${n} end`;
      const c = await call(session, `c${n}`, 'revalidate_fact', { id: fact, still_true: true, evidence });
      if (c.result?.isError === false) confirmed.push([fact, evidence]);
      else failed.push(JSON.stringify(c));
      const note = memories[n % 2];
      const content = `entry s${k} #${n} end`;
      const a = await call(session, `a${n}`, 'append_to_note', { id: note, content });
      if (a.result?.isError === false) appended.push([note, content]);
      else failed.push(JSON.stringify(a));
    }
    assert.equal(await session.close(), 0, session.err);
    return { confirmed, appended, failed };
  }

  const results = await Promise.all([agent(0), agent(1)]);
  for (const [k, r] of results.entries()) {
    assert.ok(r.confirmed.length >= 10 && r.appended.length >= 10,
      `server ${k} made too little progress: ${r.confirmed.length} confirmations, ` +
      `${r.appended.length} appends; failures: ${r.failed.slice(0, 3).join('\n')}`);
    for (const [fact, evidence] of r.confirmed) {
      assert.ok(readFileSync(join(s.cortex, fact), 'utf8').includes(`confirmed: ${evidence}`),
        `server ${k}: ${fact} lost the confirmation "${evidence}"`);
    }
    for (const [note, content] of r.appended) {
      assert.ok(readFileSync(join(s.cortex, note), 'utf8').includes(content),
        `server ${k}: ${note} lost the entry "${content}"`);
    }
  }
});
