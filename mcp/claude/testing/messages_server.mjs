// A loopback server that speaks the Messages API the way the model service does, for running
// the real `claude` program offline in tests. Run by Node 20:
//
//   node messages_server.mjs <script.json> <log.jsonl> [--tls <cert.pem> <key.pem>]
//
// It listens on 127.0.0.1 at a free port and prints "port <n>" on standard output once ready;
// with --tls it speaks HTTPS with that certificate chain and key. It ends with its standard
// input.
// Every request is appended to the log as one JSON line {method, path, headers, body}.
//
// The script is a JSON object:
//   replies   the answers to conversation requests, in order: each one
//               {"text": "..."}                              a streamed text answer
//               {"tool": "name", "input": {...}}             a streamed tool call (text optional)
//               {"error": 401, "message": "..."}             an error answer with that status
//               {"text": "...", "break": "overloaded_error"} a streamed text answer whose stream
//                                                            ends with an error event of that
//                                                            type after its first text delta
//               {"hang": true}                               no answer at all: the request is
//                                                            left open
//             The last reply is repeated once the list is used up.
//   side      the text of every side request (title, summary and other small asks Claude Code
//             makes beside the conversation); "ok" when missing.
// A conversation request is a POST to /v1/messages whose body has tools or whose last user
// message is not a side ask; side requests are those without tools and with max_tokens below
// 2048. count_tokens gets a fixed count.
import { appendFileSync, readFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';

const [scriptPath, logPath, tlsFlag, certPath, keyPath] = process.argv.slice(2);
const createServer = (handler) => (tlsFlag === '--tls'
  ? createHttpsServer({ cert: readFileSync(certPath), key: readFileSync(keyPath) }, handler)
  : createHttpServer(handler));
const script = JSON.parse(readFileSync(scriptPath, 'utf8'));
const replies = script.replies ?? [{ text: 'ok' }];
let next = 0;
let serial = 0;

const usage = { input_tokens: 10, output_tokens: 5, cache_creation_input_tokens: 0,
                cache_read_input_tokens: 0 };

function isSide(body) {
  return !(Array.isArray(body.tools) && body.tools.length > 0) && (body.max_tokens ?? 0) < 2048;
}

function sse(res, event, data) {
  res.write(`event: ${event}\ndata: ${JSON.stringify({ type: event, ...data })}\n\n`);
}

// The content blocks of one reply.
function blocks(reply) {
  const out = [];
  if (reply.text !== undefined) out.push({ type: 'text', text: reply.text });
  if (reply.tool !== undefined) {
    out.push({ type: 'tool_use', id: `toolu_${String(++serial).padStart(4, '0')}`,
               name: reply.tool, input: reply.input ?? {} });
  }
  return out;
}

const ERROR_TEXT = { overloaded_error: 'Overloaded', api_error: 'Internal server error',
                     rate_limit_error: 'Rate limited' };

function streamMessage(res, model, content, breakWith) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache',
                       'request-id': `req_${serial}` });
  const id = `msg_${String(++serial).padStart(4, '0')}`;
  sse(res, 'message_start', { message: { id, type: 'message', role: 'assistant', model,
                                         content: [], stop_reason: null, stop_sequence: null,
                                         usage } });
  for (const [index, block] of content.entries()) {
    if (block.type === 'text') {
      sse(res, 'content_block_start', { index, content_block: { type: 'text', text: '' } });
      // Two deltas, so a reader sees the answer arrive in pieces.
      const half = Math.ceil(block.text.length / 2);
      for (const piece of [block.text.slice(0, half), block.text.slice(half)]) {
        if (piece) sse(res, 'content_block_delta', { index, delta: { type: 'text_delta', text: piece } });
        if (breakWith !== undefined) {
          // As the model service does when it fails in the middle of an answer.
          sse(res, 'error', { error: { type: breakWith, message: ERROR_TEXT[breakWith] ?? breakWith } });
          res.end();
          return;
        }
      }
    } else {
      sse(res, 'content_block_start', { index, content_block: { type: 'tool_use', id: block.id,
                                                                 name: block.name, input: {} } });
      sse(res, 'content_block_delta', { index, delta: { type: 'input_json_delta',
                                                        partial_json: JSON.stringify(block.input) } });
    }
    sse(res, 'content_block_stop', { index });
  }
  const toolCall = content.some((b) => b.type === 'tool_use');
  sse(res, 'message_delta', { delta: { stop_reason: toolCall ? 'tool_use' : 'end_turn',
                                       stop_sequence: null },
                              usage: { output_tokens: 5 } });
  sse(res, 'message_stop', {});
  res.end();
}

function answer(res, body, content, breakWith) {
  const model = body.model ?? 'claude-test';
  if (body.stream) return streamMessage(res, model, content, breakWith);
  const toolCall = content.some((b) => b.type === 'tool_use');
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ id: `msg_${String(++serial).padStart(4, '0')}`, type: 'message',
                           role: 'assistant', model, content,
                           stop_reason: toolCall ? 'tool_use' : 'end_turn', stop_sequence: null,
                           usage }));
}

function error(res, status, message) {
  const type = { 400: 'invalid_request_error', 401: 'authentication_error',
                 403: 'permission_error', 404: 'not_found_error', 429: 'rate_limit_error',
                 529: 'overloaded_error' }[status] ?? 'api_error';
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ type: 'error', error: { type, message } }));
}

const server = createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const raw = Buffer.concat(chunks).toString('utf8');
    let body = null;
    try { body = raw ? JSON.parse(raw) : null; } catch { body = raw; }
    const path = req.url.split('?')[0];
    appendFileSync(logPath, JSON.stringify({ method: req.method, path, headers: req.headers,
                                             body }) + '\n');
    if (req.method === 'POST' && path === '/v1/messages/count_tokens') {
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({ input_tokens: 10 }));
    }
    if (req.method !== 'POST' || path !== '/v1/messages' || body === null || typeof body !== 'object') {
      return error(res, 404, `no such endpoint: ${req.method} ${path}`);
    }
    if (isSide(body)) return answer(res, body, [{ type: 'text', text: script.side ?? 'ok' }]);
    const reply = replies[Math.min(next, replies.length - 1)];
    next += 1;
    if (reply.error !== undefined) return error(res, reply.error, reply.message ?? 'refused');
    if (reply.hang) return undefined;
    return answer(res, body, blocks(reply), reply.break);
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`port ${server.address().port}\n`);
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
// The test holds our standard input open; when it ends, even by a crash, so do we.
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
