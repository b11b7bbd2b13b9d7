// A stand-in for the `claude` program in tests, run by Node 20. Every run appends one JSON
// line {argv, cwd, stdin, pid} to $FAKE_CLAUDE_LOG. `claude mcp …` (as the memory server's
// setup runs it) only logs and exits. Otherwise, after reading all of standard input:
//   FAKE_CLAUDE_ERR   text written to standard error
//   FAKE_CLAUDE_OUT   a file whose bytes are written to standard output
//   FAKE_CLAUDE_THEN  "spam": keep writing lines until the pipe is closed; "hang": never end
//   FAKE_CLAUDE_EXIT  the exit status (0 when unset)
// It shows what the real program cannot be made to do on purpose (malformed or endless
// output, a hang, exact arguments); real answers are tested with the pinned real program.
import { appendFileSync, readFileSync, writeSync } from 'node:fs';

const argv = process.argv.slice(2);
const env = process.env;

function log(stdin) {
  if (!env.FAKE_CLAUDE_LOG) return;
  const record = { argv, cwd: process.cwd(), stdin, pid: process.pid };
  appendFileSync(env.FAKE_CLAUDE_LOG, JSON.stringify(record) + '\n');
}

// Writes to a descriptor we never hand to Node's stream layer, so it stays blocking and a
// closed reader shows up here as EPIPE.
function put(fd, text) {
  let buffer = Buffer.from(text);
  while (buffer.length > 0) {
    try {
      buffer = buffer.subarray(writeSync(fd, buffer));
    } catch (e) {
      if (e.code !== 'EAGAIN') throw e;
    }
  }
}

const line = (record) => put(1, JSON.stringify(record) + '\n');

const stdin = readFileSync(0, 'utf8');
log(stdin);
if (argv[0] === 'mcp') process.exit(Number(env.FAKE_CLAUDE_EXIT ?? 0));
if (env.FAKE_CLAUDE_ERR) put(2, env.FAKE_CLAUDE_ERR);
if (env.FAKE_CLAUDE_OUT) put(1, readFileSync(env.FAKE_CLAUDE_OUT));
if (env.FAKE_CLAUDE_THEN === 'spam') {
  for (;;) line({ type: 'stream_event', event: { type: 'content_block_delta',
                                                 delta: { type: 'text_delta', text: 'more' } } });
}
if (env.FAKE_CLAUDE_THEN === 'hang') setInterval(() => {}, 60_000);
else process.exit(Number(env.FAKE_CLAUDE_EXIT ?? 0));
