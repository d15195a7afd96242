// GraphQL over WebSocket on /query, against the real binary: the upgrade
// checks, both subprotocols with their real client libraries, every protocol
// error with its closing code, keep-alive, and how operations are answered.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { createClient } from 'graphql-ws';
import subscriptions from 'subscriptions-transport-ws';
import WebSocket from 'ws';

import { createDatabase } from './lib/db.mjs';
import { startServer } from './lib/server.mjs';

const { SubscriptionClient } = subscriptions;

let server;
before(async () => { server = await startServer(); });
after(async () => { await server?.stop(); });

const wsUrl = (target = server) => `ws://127.0.0.1:${target.port}/query`;

// A raw connection that records every message and how it closed.
class Peer {
  constructor(protocols, options = {}, target = server) {
    this.ws = new WebSocket(wsUrl(target), protocols, options);
    this.messages = [];
    this.waiters = [];
    this.ws.on('message', (data) => {
      const message = JSON.parse(String(data));
      this.messages.push(message);
      this.waiters = this.waiters.filter((waiter) => !waiter());
    });
    this.closed = new Promise((resolve) => {
      this.ws.on('close', (code, reason) => {
        resolve({ code, reason: String(reason) });
        for (const waiter of this.waiters) waiter();
      });
    });
    this.opened = once(this.ws, 'open');
  }

  send(message) {
    this.ws.send(typeof message === 'string' ? message : JSON.stringify(message));
  }

  // Resolves once `count` messages have arrived, with all of them; rejects
  // when the connection closes first or after `timeoutMs`.
  receive(count, timeoutMs = 5000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error(`${this.messages.length} of ${count} messages: ${JSON.stringify(this.messages)}`)),
        timeoutMs);
      const check = () => {
        if (this.messages.length >= count) {
          clearTimeout(timer);
          resolve(this.messages.slice(0, count));
          return true;
        }
        if (this.ws.readyState === WebSocket.CLOSED) {
          clearTimeout(timer);
          reject(new Error(`closed after ${JSON.stringify(this.messages)}`));
          return true;
        }
        return false;
      };
      if (!check()) this.waiters.push(check);
    });
  }

  close() { this.ws.close(); }
}

// A connection of `protocol` that has been initialised; the "connection_ack"
// (and "ka") are taken.
async function initialised(protocol, target = server) {
  const peer = new Peer(protocol, {}, target);
  await peer.opened;
  peer.send({ type: 'connection_init' });
  await peer.receive(protocol === 'graphql-transport-ws' ? 1 : 2);
  peer.messages = [];
  return peer;
}

const startType = (protocol) => (protocol === 'graphql-transport-ws' ? 'subscribe' : 'start');
const dataType = (protocol) => (protocol === 'graphql-transport-ws' ? 'next' : 'data');

// Runs one operation through a graphql-ws client; resolves with its last
// result once it completes.
const runModern = (client, payload) => new Promise((resolve, reject) => {
  let result;
  client.subscribe(payload, { next: (value) => { result = value; }, error: reject, complete: () => resolve(result) });
});

// The same through a subscriptions-transport-ws client.
const runLegacy = (client, request) => new Promise((resolve, reject) => {
  let result;
  client.request(request).subscribe({ next: (value) => { result = value; }, error: reject, complete: () => resolve(result) });
});

describe('real clients', () => {
  test('graphql-ws (graphql-transport-ws) runs queries', async () => {
    const client = createClient({ url: wsUrl(), webSocketImpl: WebSocket, retryAttempts: 0 });
    try {
      const run = (payload) => runModern(client, payload);
      assert.deepEqual(await run({ query: '{ __typename }' }), { data: { __typename: 'Query' } });
      const introspection = await run({
        query: 'query Q($name: String!) { __type(name: $name) { name kind } }',
        variables: { name: 'Staff' },
      });
      assert.deepEqual(introspection, { data: { __type: { name: 'Staff', kind: 'OBJECT' } } });
    } finally {
      await client.dispose();
    }
  });

  test('subscriptions-transport-ws (graphql-ws) runs queries', async () => {
    const client = new SubscriptionClient(wsUrl(), { reconnect: false }, WebSocket);
    try {
      const run = (request) => runLegacy(client, request);
      assert.deepEqual(await run({ query: '{ __typename }' }), { data: { __typename: 'Query' } });
      const fault = await run({ query: '{ searchStaffByEmail(email: "x") { staff_id } }' });
      assert.deepEqual(fault, {
        errors: [{ message: 'internal system error', path: ['searchStaffByEmail'] }],
        data: null,
      });
    } finally {
      client.close();
    }
  });
});

describe('the upgrade', () => {
  const handshake = {
    Connection: 'Upgrade',
    Upgrade: 'websocket',
    'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
  };

  test('requests that fail a check get its status and one log line', async () => {
    const cases = [
      { name: 'no upgrade token', headers: { ...handshake, Connection: 'keep-alive' }, status: 400 },
      { name: 'another protocol', headers: { ...handshake, Upgrade: 'h2c' }, status: 400 },
      { name: 'POST', method: 'POST', headers: handshake, status: 405 },
      { name: 'PUT', method: 'PUT', headers: handshake, status: 405 },
      { name: 'version 8', headers: { ...handshake, 'Sec-WebSocket-Version': '8' }, status: 400 },
      { name: 'short key', headers: { ...handshake, 'Sec-WebSocket-Key': 'c2hvcnQ=' }, status: 400 },
      { name: 'origin without the port', headers: { ...handshake, Origin: 'http://127.0.0.1' }, status: 403 },
      { name: 'origin of another host', headers: { ...handshake, Origin: `http://example.com:${server.port}` },
        status: 403 },
    ];
    for (const c of cases) {
      const before = server.lines.length;
      const response = await server.request({ method: c.method ?? 'GET', path: '/query', headers: c.headers });
      assert.equal(response.status, c.status, c.name);
      assert.equal(response.headers['sec-websocket-version'], '13', c.name);
      // The line is written before the answer, but stderr may arrive later.
      let logged = [];
      for (let tries = 0; tries < 100 && logged.length === 0; tries++) {
        logged = server.lines.slice(before).filter((line) => line.includes('unable to upgrade'));
        if (logged.length === 0) await new Promise((resolve) => setTimeout(resolve, 20));
      }
      assert.equal(logged.length, 1, c.name);
      assert.match(logged[0], /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d unable to upgrade http::Responder to websocket .+: $/);
    }
  });

  test('an origin is refused unless it is a whole serialized origin of the host', async () => {
    const host = `127.0.0.1:${server.port}`;
    const upgrade = (origin) => server.rawExchange((socket) => socket.end([
      'GET /query HTTP/1.1', `Host: ${host}`, ...Object.entries(handshake).map(([name, value]) => `${name}: ${value}`),
      `Origin: ${origin}`, '', ''].join('\r\n')));
    for (const origin of [`http://${host}.evil.example`, `http://${host}/x`, `http://${host}?x`,
      `ws://${host}`, host, `http://${host}:`]) {
      const answer = await upgrade(origin);
      assert.equal(answer.status, 403, `${origin}: ${answer.head}`);
    }
    for (const origin of [`http://${host}`, `https://${host}`]) {
      assert.equal((await upgrade(origin)).status, 101, origin);
    }
  });

  test('frames sent right behind a large upgrade request, before its answer, are not lost', { timeout: 5000 }, async () => {
    // A masked text frame, as a client sends it.
    const frame = (text) => {
      const payload = Buffer.from(text);
      const mask = Buffer.from([1, 2, 3, 4]);
      const masked = Buffer.from(payload.map((byte, i) => byte ^ mask[i % 4]));
      return Buffer.concat([Buffer.from([0x81, 0x80 | payload.length]), mask, masked]);
    };
    const socket = net.connect(Number(server.port), '127.0.0.1');
    await once(socket, 'connect');
    const request = ['GET /query HTTP/1.1', `Host: 127.0.0.1:${server.port}`, 'Connection: Upgrade',
      'Upgrade: websocket', 'Sec-WebSocket-Version: 13', 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==',
      'Sec-WebSocket-Protocol: graphql-transport-ws', `Cookie: session=${'x'.repeat(4000)}`, '', ''].join('\r\n');
    socket.write(Buffer.concat([Buffer.from(request), frame('{"type":"connection_init"}'),
      frame('{"type":"ping","payload":{"n":1}}')]));
    let received = Buffer.alloc(0);
    const expected = ['{"type":"connection_ack"}', '{"type":"pong","payload":{"n":1}}'];
    const ack = Buffer.concat(expected.map((text) => Buffer.concat([Buffer.from([0x81, text.length]), Buffer.from(text)])));
    for await (const chunk of socket) {
      received = Buffer.concat([received, chunk]);
      if (received.includes(ack)) break;
    }
    socket.destroy();
    const head = received.subarray(0, received.indexOf('\r\n\r\n')).toString();
    assert.match(head, /^HTTP\/1\.1 101 /);
    assert.match(head, /\r\nSec-WebSocket-Protocol: graphql-transport-ws(\r\n|$)/i);
    assert.ok(received.subarray(head.length + 4).equals(ack), received.toString());
  });

  test('an origin naming the host and port, in any case, is let in; compression is never agreed', async () => {
    const peer = new Peer('graphql-ws', { origin: `HTTP://LOCALHOST:${server.port}`, headers: { Host: `localhost:${server.port}` } });
    await peer.opened;
    assert.equal(peer.ws.protocol, 'graphql-ws');
    assert.equal(peer.ws.extensions, '');
    peer.close();
  });

  test('the subprotocol: graphql-ws preferred, graphql-transport-ws, or none', async () => {
    const cases = [
      [['graphql-transport-ws', 'graphql-ws'], 'graphql-ws'],
      [['graphql-transport-ws'], 'graphql-transport-ws'],
      [[], ''],
    ];
    for (const [offered, chosen] of cases) {
      const peer = new Peer(offered);
      await peer.opened;
      assert.equal(peer.ws.protocol, chosen, JSON.stringify(offered));
      peer.close();
    }
  });
});

describe('initialisation and protocol errors', () => {
  // [protocol, first message, messages sent back, close code, close reason]
  const cases = [
    ['graphql-ws', { type: 'start', id: '1', payload: { query: '{ __typename }' } },
      [{ type: 'connection_error', payload: { message: 'unexpected message start' } }], 1002, 'unexpected message'],
    ['graphql-ws', { type: 'stop', id: '1' },
      [{ type: 'connection_error', payload: { message: 'unexpected message stop subscription' } }], 1002,
      'unexpected message'],
    ['graphql-ws', { type: 'ka' },
      [{ type: 'connection_error', payload: { message: 'unexpected message keep alive' } }], 1002,
      'unexpected message'],
    ['graphql-ws', { type: 'connection_error' },
      [{ type: 'connection_error', payload: { message: 'unexpected message connection error' } }], 1002,
      'unexpected message'],
    ['graphql-ws', { type: 'connection_terminate' }, [], 1000, 'terminated'],
    ['graphql-ws', 'not json', [{ type: 'connection_error', payload: { message: 'invalid json' } }], 1002,
      'decoding error'],
    ['graphql-ws', { type: 'ping' }, [{ type: 'connection_error', payload: { message: 'invalid json' } }], 1002,
      'decoding error'],
    ['graphql-ws', { type: 'connection_init', id: 7 },
      [{ type: 'connection_error', payload: { message: 'invalid json' } }], 1002, 'decoding error'],
    ['graphql-ws', { type: 'connection_init', payload: [1] }, [], 1002, 'decoding error'],
    ['graphql-transport-ws', { type: 'subscribe', id: '1', payload: { query: '{ __typename }' } }, [], 1002,
      'unexpected message'],
    ['graphql-transport-ws', { type: 'ping' }, [], 1002, 'unexpected message'],
    ['graphql-transport-ws', { type: 'connection_terminate' }, [], 1002, 'decoding error'],
    ['graphql-transport-ws', '{"type":', [], 1002, 'decoding error'],
  ];
  for (const [protocol, first, sent, code, reason] of cases) {
    test(`${protocol}: first message ${JSON.stringify(first)} -> ${code} ${reason}`, async () => {
      const peer = new Peer(protocol);
      await peer.opened;
      peer.send(first);
      assert.deepEqual(await peer.closed, { code, reason });
      assert.deepEqual(peer.messages, sent);
    });
  }

  test('after initialisation: a second init, a server message type, invalid JSON, terminate', async () => {
    const later = [
      ['graphql-ws', { type: 'connection_init' }, [{ type: 'connection_error', payload: { message: 'unexpected message init' } }],
        1002, 'unexpected message'],
      ['graphql-ws', { type: 'data', id: '1' },
        [{ type: 'connection_error', payload: { message: 'unexpected message data' } }], 1002, 'unexpected message'],
      ['graphql-ws', '[]', [{ type: 'connection_error', payload: { message: 'invalid json' } }], 1002, 'decoding error'],
      ['graphql-ws', { type: 'connection_terminate' }, [], 1000, 'terminated'],
      ['graphql-transport-ws', { type: 'next', id: '1' }, [], 1002, 'unexpected message'],
      ['graphql-transport-ws', { type: 'connection_ack' }, [], 1002, 'unexpected message'],
    ];
    for (const [protocol, message, sent, code, reason] of later) {
      const peer = await initialised(protocol);
      peer.send(message);
      assert.deepEqual(await peer.closed, { code, reason }, JSON.stringify(message));
      assert.deepEqual(peer.messages, sent, JSON.stringify(message));
    }
  });

  // Once the server closes, the close alone reads on, to the peer's close
  // frame. A read of the session's own beside it once raced the close: a
  // frame that is no UTF-8 then either replaced the close code with 1007 or
  // deadlocked the stream, leaving the connection open for ever.
  test('frames behind one the server closes for are not read: its close code stands and the connection ends', { timeout: 30000 }, async () => {
    for (let i = 0; i < 5; ++i) {
      const peer = new Peer('graphql-ws');
      await peer.opened;
      // All at once: the server meets the last two while it still writes
      // the connection_error, before its close frame.
      peer.send({ type: 'connection_init' });
      peer.send({ type: 'connection_init' });
      peer.send('not json');
      peer.ws.send(Buffer.from([0x7b, 0xff, 0x7d]), { binary: false });
      const stillOpen = new Promise((resolve) => { setTimeout(() => resolve('still open after 3 s'), 3000).unref(); });
      assert.deepEqual(await Promise.race([peer.closed, stillOpen]), { code: 1002, reason: 'unexpected message' });
    }
  });

  test('the init payload is stored unchecked; ack and, under graphql-ws, one ka at once', async () => {
    for (const [protocol, expected] of [
      ['graphql-ws', [{ type: 'connection_ack' }, { type: 'ka' }]],
      ['graphql-transport-ws', [{ type: 'connection_ack' }]],
      [[], [{ type: 'connection_ack' }, { type: 'ka' }]],
    ]) {
      const peer = new Peer(protocol);
      await peer.opened;
      peer.send({ type: 'connection_init', payload: { authToken: 'anything', nested: { n: 1.50 } } });
      assert.deepEqual(await peer.receive(expected.length), expected);
      peer.close();
    }
  });
});

describe('keep-alive and ping', () => {
  test('graphql-ws gets a ka every 10 s; graphql-transport-ws never does, and its ping gets a pong', async () => {
    const legacy = new Peer('graphql-ws');
    const modern = new Peer('graphql-transport-ws');
    await Promise.all([legacy.opened, modern.opened]);
    legacy.send({ type: 'connection_init' });
    modern.send({ type: 'connection_init' });
    await legacy.receive(2);
    const ackedAt = Date.now();

    await modern.receive(1);
    modern.send({ type: 'ping', payload: { at: 1, text: 'é' } });
    modern.send({ type: 'ping' });
    modern.send({ type: 'pong', payload: { ignored: true } });
    assert.deepEqual(await modern.receive(3), [
      { type: 'connection_ack' },
      { type: 'pong', payload: { at: 1, text: 'é' } },
      { type: 'pong' },
    ]);

    const [, , third] = await legacy.receive(3, 15000);
    const waited = Date.now() - ackedAt;
    assert.deepEqual(third, { type: 'ka' });
    assert.ok(waited >= 9500 && waited < 14000, `second ka after ${waited} ms`);
    assert.equal(modern.messages.length, 3, JSON.stringify(modern.messages));
    legacy.close();
    modern.close();
  });
});

describe('operations', () => {
  for (const protocol of ['graphql-ws', 'graphql-transport-ws']) {
    test(`${protocol}: answers and their framing`, async () => {
      const peer = await initialised(protocol);
      const start = (id, payload) => peer.send({ type: startType(protocol), id, payload });
      const data = dataType(protocol);
      const answers = [
        ['ok', { query: '{ __typename }' },
          { type: data, id: 'ok', payload: { data: { __typename: 'Query' } } }],
        ['nopayload', undefined, { type: 'error', id: 'nopayload', payload: [{ message: 'invalid json' }] }],
        ['text', 'query', { type: 'error', id: 'text', payload: [{ message: 'invalid json' }] }],
        ['parse', { query: '{' }, {
          type: 'error', id: 'parse',
          payload: [{ message: 'Syntax Error: Expected Name, found <EOF>.', locations: [{ line: 1, column: 2 }],
            extensions: { code: 'GRAPHQL_PARSE_FAILED' } }],
        }],
        ['invalid', { query: '{ nope }' }, {
          type: 'error', id: 'invalid',
          payload: [{ message: 'Cannot query field "nope" on type "Query".', locations: [{ line: 1, column: 3 }],
            extensions: { code: 'GRAPHQL_VALIDATION_FAILED' } }],
        }],
        ['apq', { extensions: { persistedQuery: { version: 1, sha256Hash: 'ab'.repeat(32) } } }, {
          type: data, id: 'apq',
          payload: { errors: [{ message: 'PersistedQueryNotFound', extensions: { code: 'PERSISTED_QUERY_NOT_FOUND' } }],
            data: null },
        }],
        ['fault', { query: '{ staffGetByStaffId(staff_id: "1") { name } }' }, {
          type: data, id: 'fault',
          payload: { errors: [{ message: 'internal system error', path: ['staffGetByStaffId'] }], data: null },
        }],
      ];
      for (const [id, payload, answer] of answers) {
        start(id, payload);
        const got = await peer.receive(2);
        peer.messages = [];
        assert.deepEqual(got, [answer, { type: 'complete', id }], id);
      }
      peer.close();
    });
  }

  test('many operations in flight on one connection each get one answer and one complete', async () => {
    const peer = await initialised('graphql-transport-ws');
    const count = 200;
    for (let i = 0; i < count; i++) {
      // Distinct texts, so that some are parsed on the workers.
      peer.send({ type: 'subscribe', id: `q${i}`, payload: { query: `query Q${i % 20} { __typename }` } });
    }
    const got = await peer.receive(2 * count, 15000);
    const byId = new Map();
    for (const message of got) {
      const seen = byId.get(message.id) ?? [];
      seen.push(message.type);
      byId.set(message.id, seen);
    }
    assert.equal(byId.size, count);
    for (const [id, types] of byId) assert.deepEqual(types, ['next', 'complete'], id);
    peer.close();
  });

  test('a stop for an id that is not running changes nothing', async () => {
    const peer = await initialised('graphql-ws');
    peer.send({ type: 'stop', id: 'nothing' });
    peer.send({ type: 'start', id: '1', payload: { query: '{ __typename }' } });
    assert.deepEqual(await peer.receive(2), [
      { type: 'data', id: '1', payload: { data: { __typename: 'Query' } } },
      { type: 'complete', id: '1' },
    ]);
    peer.close();
  });
});

// A clock mutation; `distance` "slow" makes the suite's database hold the
// recording for a second (a trigger), long enough to cancel it meanwhile.
const clockMutation = (field) => `mutation ($staff: String!, $token: String!, $distance: String!) {
  ${field}(T_TransactionM_StaffID: $staff, T_TransactionM_CompanyID: "1",
    T_TransactionCurrentLatitude: "-6.2000", T_TransactionCurrentLongitude: "106.816666",
    T_TransactionCurrentDistance: $distance, token: $token, isSelfie: "FALSE") { status message }
}`;
const clockIn = (staff, distance = '150.25') => ({
  query: clockMutation('mutationClockInAttendance'),
  variables: { staff, token: `tok-${staff}`, distance },
});

describe('mutations against the database', () => {
  let db;
  let dbServer;
  let work;
  before(async () => {
    db = await createDatabase('websocket');
    await db.query(`
UPDATE m_staff SET M_StaffToken = CONCAT('tok-', M_StaffID) WHERE M_StaffID IN (1, 2, 3);
CREATE TRIGGER slow_recording BEFORE INSERT ON t_transaction FOR EACH ROW
  SET @slept = IF(NEW.T_TransactionCurrentDistance = 'slow', SLEEP(1), 0);`);
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'absensi-websocket-'));
    const key = `-----BEGIN RSA PRIVATE KEY-----\n${Buffer.alloc(48, 7).toString('base64')}\n-----END RSA PRIVATE KEY-----\n`;
    dbServer = await startServer({
      settings: { ...db.settings, document: `${work}/`, secretkey: 'websocket-secret', tokenExpiration: 60,
                  privatekey: 'key.pem' },
      files: { 'key.pem': key },
    });
  });
  after(async () => {
    await dbServer?.stop();
    await db?.drop();
    if (work) await fs.rm(work, { recursive: true, force: true });
  });

  const rows = async (staff, distance) => Number((await db.query(
    `SELECT COUNT(*) FROM t_transaction WHERE T_TransactionM_StaffID = ${staff}
       AND T_TransactionCurrentDistance = '${distance}'`))[0][0]);
  // Recordings held by the slow trigger end about a second after they began.
  const waitForRows = async (staff, distance, count) => {
    for (let tries = 0; tries < 50 && (await rows(staff, distance)) < count; tries++) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
  const clockedIn = { mutationClockInAttendance: { status: 'OK', message: 'Proses Absensi Masuk Berhasil' } };

  test('graphql-ws and subscriptions-transport-ws clients record a clock-in and a clock-out', async () => {
    const modern = createClient({ url: wsUrl(dbServer), webSocketImpl: WebSocket, retryAttempts: 0 });
    const legacy = new SubscriptionClient(wsUrl(dbServer), { reconnect: false }, WebSocket);
    try {
      const viaModern = await runModern(modern, clockIn('1', '10.5'));
      assert.deepEqual(viaModern, { data: clockedIn });

      const viaLegacy = await runLegacy(legacy, {
        query: clockMutation('mutationClockOutAttendance'),
        variables: { staff: '2', token: 'tok-2', distance: '20.5' },
      });
      assert.deepEqual(viaLegacy,
        { data: { mutationClockOutAttendance: { status: 'OK', message: 'Proses Absensi Pulang Berhasil' } } });
      assert.equal(await rows(1, '10.5'), 1);
      assert.equal(await rows(2, '20.5'), 1);
    } finally {
      await modern.dispose();
      legacy.close();
    }
  });

  for (const protocol of ['graphql-ws', 'graphql-transport-ws']) {
    test(`${protocol}: a cancelled mutation still records, but its answer is dropped`, async () => {
      const peer = await initialised(protocol, dbServer);
      const distance = 'slow';
      const before = await rows(3, distance);
      peer.send({ type: startType(protocol), id: 'slow', payload: clockIn('3', distance) });
      await new Promise((resolve) => setTimeout(resolve, 300));
      peer.send({ type: protocol === 'graphql-ws' ? 'stop' : 'complete', id: 'slow' });
      peer.send({ type: startType(protocol), id: 'after', payload: { query: '{ __typename }' } });
      assert.deepEqual(await peer.receive(2), [
        { type: dataType(protocol), id: 'after', payload: { data: { __typename: 'Query' } } },
        { type: 'complete', id: 'after' },
      ]);
      await waitForRows(3, distance, before + 1);
      assert.equal(await rows(3, distance), before + 1);
      await new Promise((resolve) => setTimeout(resolve, 200));
      assert.equal(peer.messages.length, 2, JSON.stringify(peer.messages));
      peer.close();
    });
  }

  test('closing the connection cancels its operations; started recordings complete', async () => {
    const before = await rows(1, 'slow');
    const peer = await initialised('graphql-transport-ws', dbServer);
    peer.send({ type: 'subscribe', id: 'a', payload: clockIn('1', 'slow') });
    peer.send({ type: 'subscribe', id: 'b', payload: clockIn('1', 'slow') });
    await new Promise((resolve) => setTimeout(resolve, 300));
    peer.ws.terminate();
    await waitForRows(1, 'slow', before + 2);
    assert.equal(await rows(1, 'slow'), before + 2);
    const next = await initialised('graphql-ws', dbServer);
    next.send({ type: 'start', id: '1', payload: clockIn('2', '30.5') });
    assert.deepEqual(await next.receive(2), [
      { type: 'data', id: '1', payload: { data: clockedIn } },
      { type: 'complete', id: '1' },
    ]);
    next.close();
  });

  test('a login through one client library, a clock-in with its token through the other', async () => {
    const modern = createClient({ url: wsUrl(dbServer), webSocketImpl: WebSocket, retryAttempts: 0 });
    const legacy = new SubscriptionClient(wsUrl(dbServer), { reconnect: false }, WebSocket);
    try {
      const login = await runModern(modern, {
        query: `mutation ($email: String!, $id: String!) {
          loginAttendance(email: $email, id_google_sign_in: $id) { staff_id is_login token } }`,
        variables: { email: 'siti@example.com', id: '100000000000000000002' },
      });
      const { staff_id: staff, is_login: isLogin, token } = login.data.loginAttendance;
      assert.deepEqual([staff, isLogin], ['2', 'Y'], JSON.stringify(login));
      assert.deepEqual(await db.query('SELECT M_StaffToken FROM m_staff WHERE M_StaffID = 2'), [[token]]);

      const clocked = await runLegacy(legacy, {
        query: clockMutation('mutationClockInAttendance'),
        variables: { staff: '2', token, distance: '40.5' },
      });
      assert.deepEqual(clocked, { data: clockedIn });
      assert.equal(await rows(2, '40.5'), 1);
    } finally {
      await modern.dispose();
      legacy.close();
    }
  });
});
