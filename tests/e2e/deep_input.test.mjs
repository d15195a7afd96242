// Input that nests far deeper than any client sends, through every
// transport, against the real binary: JSON values nested past the bound
// that the server's walks over them keep to, and long chains of fragment
// spreads run on the fibers' small stacks. Each is answered with the
// transport's own error (or run), and the process lives on.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import WebSocket from 'ws';

import { startServer } from './lib/server.mjs';

const MAX_JSON_DEPTH = 512;
const TOO_DEEP = 'The JSON document was too deep (too many nested objects and arrays)';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server?.stop(); });

// JSON text of `depth` arrays, or objects, around a number.
const nested = (depth, object = false) =>
  (object ? '{"k":'.repeat(depth) : '['.repeat(depth)) + '1' + (object ? '}' : ']').repeat(depth);

const errorsBody = (message) => JSON.stringify({ errors: [{ message }], data: null });

// An undecodable body as the 400 quotes it: past 64 KiB, cut there with a
// note (these bodies are ASCII, so no character is split).
const QUOTE_LIMIT = 64 * 1024;
const quoted = (body) => (body.length <= QUOTE_LIMIT ? body
  : `${body.slice(0, QUOTE_LIMIT)}... [cut at ${QUOTE_LIMIT} of ${body.length} bytes]`);

const post = (body, type = 'application/json') =>
  server.request({ method: 'POST', path: '/query', headers: { 'Content-Type': type }, body });

async function assertAlive() {
  const response = await post('{"query":"{ __typename }"}');
  assert.equal(response.body, '{"data":{"__typename":"Query"}}');
  assert.equal(server.exitCode ?? null, null);
}

const BOUNDARY = 'dEEp-b0undary';
function form(operations, map) {
  return [['operations', operations], ['map', map]]
    .map(([name, body]) => `--${BOUNDARY}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${body}\r\n`)
    .join('') + `--${BOUNDARY}--\r\n`;
}

// Sends one message on an initialised connection; resolves with the
// messages received and how the connection closed.
async function wsExchange(protocol, message) {
  const ws = new WebSocket(`ws://127.0.0.1:${server.port}/query`, protocol);
  const messages = [];
  ws.on('message', (data) => messages.push(JSON.parse(String(data))));
  const closed = new Promise((resolve) => ws.on('close', (code, reason) => resolve({ code, reason: String(reason) })));
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  ws.send(JSON.stringify({ type: 'connection_init' }));
  ws.send(message);
  return { messages, close: await closed };
}

describe('JSON nested past the bound', () => {
  const deep = nested(18000);
  const query = JSON.stringify('{ __typename }');

  test('POST variables and extensions: 400, could not be decoded', async () => {
    for (const member of ['variables', 'extensions']) {
      // The body and `variables` are two levels of the nesting.
      for (const value of [deep, nested(18000, true), nested(MAX_JSON_DEPTH - 1)]) {
        const body = `{"query":${query},"${member}":{"v":${value}}}`;
        const response = await post(body);
        assert.equal(response.status, 400, member);
        assert.equal(response.body, errorsBody(`json request body could not be decoded: ${TOO_DEEP} body:${quoted(body)}`));
      }
      await assertAlive();
    }
  });

  test('up to the bound, variables are read and coerced', async () => {
    const variables = `{"v":${nested(MAX_JSON_DEPTH - 2)}}`;
    const ok = await post(`{"query":"{ __typename }","variables":${variables}}`);
    assert.equal(ok.body, '{"data":{"__typename":"Query"}}');
    const coerced = await post(`{"query":"query($v: String!) { __type(name: $v) { name } }","variables":${variables}}`);
    assert.equal(coerced.status, 422);
    assert.match(JSON.parse(coerced.body).errors[0].message, /^Variable "\$v" got invalid value \[\[\[Array\]\]\]; String cannot represent/);
  });

  test('GET variables and extensions: 400, could not be decoded', async () => {
    for (const member of ['variables', 'extensions']) {
      const response = await server.request({
        path: `/query?query=${encodeURIComponent('{ __typename }')}&${member}=${encodeURIComponent(`{"v":${deep}}`)}`,
      });
      assert.equal(response.status, 400);
      assert.equal(response.body, errorsBody(`${member} could not be decoded`));
      await assertAlive();
    }
  });

  test('multipart operations and map: 422, could not be decoded', async () => {
    const type = `multipart/form-data; boundary=${BOUNDARY}`;
    const operations = await post(form(`{"query":${query},"variables":{"v":${deep}}}`, '{}'), type);
    assert.equal(operations.status, 422);
    assert.equal(operations.body, errorsBody('operations form field could not be decoded'));
    const map = await post(form(`{"query":${query}}`, `{"0":${deep}}`), type);
    assert.equal(map.status, 422);
    assert.equal(map.body, errorsBody('map form field could not be decoded'));
    await assertAlive();
  });

  test('WebSocket start and subscribe: closed as undecodable', async () => {
    for (const [protocol, type] of [['graphql-ws', 'start'], ['graphql-transport-ws', 'subscribe']]) {
      const { messages, close } = await wsExchange(protocol,
        `{"type":"${type}","id":"1","payload":{"query":${query},"variables":{"v":${deep}}}}`);
      assert.deepEqual(close, { code: 1002, reason: 'decoding error' }, protocol);
      if (protocol === 'graphql-ws') {
        assert.deepEqual(messages.at(-1), { type: 'connection_error', payload: { message: 'invalid json' } });
      }
      await assertAlive();
    }
  });
});

describe('long fragment chains', () => {
  // The chain that once overflowed a fiber's stack: each fragment spreads
  // the next, the last calls a resolver, so the operation runs on a fiber.
  const n = 7500;
  let chain = '{ ...f0 }\n';
  for (let i = 0; i < n; i += 1) {
    chain += `fragment f${i} on Query { ${i + 1 < n ? `...f${i + 1}`
      : 'queryCheckDistance(M_StaffID: "0", M_CompanyID: "0", CurrentLatitude: "0", CurrentLongitude: "0") { status }'} }\n`;
  }
  const hash = crypto.createHash('sha256').update(chain).digest('hex');
  const persisted = { persistedQuery: { version: 1, sha256Hash: hash } };

  // Whatever the database says of staff 0, the operation ran.
  const ran = (response) => 'queryCheckDistance' in (response.data ?? {}) ||
    response.errors?.[0]?.path?.[0] === 'queryCheckDistance';

  test('registered as a persisted query, then sent by its hash alone', async () => {
    const first = await post(JSON.stringify({ query: chain, extensions: persisted }));
    assert.equal(first.status, 200, first.body);
    assert.ok(ran(JSON.parse(first.body)), first.body);
    for (let round = 0; round < 2; round += 1) {
      const again = await server.request({
        path: `/query?extensions=${encodeURIComponent(JSON.stringify(persisted))}`,
      });
      assert.equal(again.status, 200, again.body);
      assert.ok(ran(JSON.parse(again.body)), again.body);
    }
    await assertAlive();
  });

  test('sent twice over WebSocket', async () => {
    const ws = new WebSocket(`ws://127.0.0.1:${server.port}/query`, 'graphql-transport-ws');
    const messages = [];
    const waiters = [];
    ws.on('message', (data) => {
      messages.push(JSON.parse(String(data)));
      for (const waiter of waiters.splice(0)) waiter();
    });
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
    const completed = (id) => new Promise((resolve) => {
      const check = () => (messages.some((m) => m.type === 'complete' && m.id === id) ? resolve() : waiters.push(check));
      check();
    });
    ws.send(JSON.stringify({ type: 'connection_init' }));
    for (const id of ['1', '2']) {
      ws.send(JSON.stringify({ type: 'subscribe', id, payload: { query: chain } }));
      await completed(id);
      const next = messages.find((m) => m.type === 'next' && m.id === id);
      assert.ok(next && ran(next.payload), JSON.stringify(messages));
    }
    ws.close();
    await assertAlive();
  });
});
