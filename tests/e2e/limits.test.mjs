// What a client can hold of the service by being slow or by opening many
// connections: the time limits on headers, bodies, unread answers and idle
// connections; the memory that unfinished bodies may take; and the
// descriptors kept from clients for the database and the files.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';

import WebSocket from 'ws';

import { createDatabase } from './lib/db.mjs';
import { makePictureFolders } from './lib/pictures.mjs';
import { RawConnection, requestText } from './lib/raw_http.mjs';
import { startServer } from './lib/server.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The sanitizers' allocator keeps freed blocks in quarantine: resident
// memory tells nothing of what the service holds there.
const sanitized = process.env.ABSENSI_SANITIZED === '1';
const typename = requestText('GET', '/query?query=%7B__typename%7D');

async function residentMiB(pid) {
  const status = await fs.readFile(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) / 1024;
}

// Notes on `socket` when it ends, for `endedWithin`.
function watchEnd(socket) {
  socket.ended = new Promise((done) => socket.once('close', () => done(Date.now())));
  return socket;
}

// A plain socket that collects what arrives.
function openSocket(port) {
  return new Promise((resolve, reject) => {
    const socket = watchEnd(net.connect({ host: '127.0.0.1', port }));
    socket.received = [];
    socket.on('data', (chunk) => socket.received.push(chunk));
    socket.on('error', () => {});
    socket.once('connect', () => resolve(socket));
    socket.once('error', reject);
  });
}

// Resolves with the time the socket ended, or null when it is still open
// after `ms`.
const endedWithin = (socket, ms) => Promise.race([socket.ended, sleep(ms).then(() => null)]);

describe('time limits', () => {
  let pictures;
  let server;
  before(async () => {
    pictures = await makePictureFolders();
    server = await startServer({
      settings: {
        ...pictures.folderSettings,
        httpHeaderTimeout: 1, httpBodyTimeout: 1, httpSendTimeout: 1, httpIdleTimeout: 1.5,
      },
    });
  });
  after(async () => {
    await server?.stop();
    if (pictures) await fs.rm(pictures.root, { recursive: true, force: true });
  });

  test('every way of keeping the service waiting ends in a close', async () => {
    const { port } = server;
    const start = Date.now();
    // A new connection that sends nothing.
    const silent = await openSocket(port);
    // Connections sending a header a byte at a time, never finishing it.
    const dribblers = await Promise.all(Array.from({ length: 50 }, () => openSocket(port)));
    const header = Buffer.from(`GET /query HTTP/1.1\r\nHost: x\r\nX-Pad: ${'a'.repeat(100)}`);
    let sent = 0;
    const dribble = setInterval(() => {
      for (const socket of dribblers) {
        if (!socket.destroyed) socket.write(header.subarray(sent, sent + 1));
      }
      sent = Math.min(sent + 1, header.length - 1);
    }, 100);
    // A body that stops short.
    const stalled = await openSocket(port);
    stalled.write('POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n' +
      'Content-Length: 100\r\n\r\n{"query":');
    // A hundred pipelined requests for a streamed picture, never read.
    const deaf = await openSocket(port);
    deaf.pause();
    deaf.write(requestText('GET', '/img/clockin/202401/big.bin').repeat(100));
    // A kept-alive connection after its answer.
    const idle = await RawConnection.open(port);
    watchEnd(idle.socket);
    idle.write(typename);
    assert.equal((await idle.next()).status, 200);
    const idleSince = Date.now();
    // WebSocket connections may idle.
    const ws = new WebSocket(`ws://127.0.0.1:${port}/query`, 'graphql-transport-ws');
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });

    try {
      const [silentEnd, dribbledEnds, stalledEnd, idleEnd] = await Promise.all([
        endedWithin(silent, 8000),
        Promise.all(dribblers.map((socket) => endedWithin(socket, 8000))),
        endedWithin(stalled, 8000),
        endedWithin(idle.socket, 8000),
      ]);
      const status = (socket) => /^HTTP\/1\.1 (\d+) /.exec(Buffer.concat(socket.received).toString('latin1'))?.[1];
      // Whatever the sockets held, far less than the hundred answers.
      await sleep(Math.max(0, start + 3000 - Date.now()));
      deaf.resume();
      const deafEnd = await endedWithin(deaf, 8000);
      const received = Buffer.concat(deaf.received).length;

      const wsOpen = ws.readyState === WebSocket.OPEN;
      const acked = wsOpen && await new Promise((resolve) => {
        ws.once('message', (data) => resolve(JSON.parse(String(data)).type === 'connection_ack'));
        ws.send(JSON.stringify({ type: 'connection_init' }));
      });

      assert.deepEqual({
        silent: silentEnd ? `closed, ${Buffer.concat(silent.received).length} bytes answered` : 'open',
        dribbledHeadersNotCutOff: dribblers.map((socket, i) => (dribbledEnds[i] ? status(socket) : 'open'))
          .filter((outcome) => outcome !== '408').length,
        stalledBody: stalledEnd ? `closed after ${status(stalled)}` : 'open',
        idle: idleEnd ? `closed after ${idleEnd - idleSince >= 1400 ? 'the' : 'less than the'} idle limit` : 'open',
        notReading: deafEnd && received < 100 * pictures.big.length ? 'cut off' : `${received} bytes received`,
        webSocket: acked ? 'open and answering' : 'closed',
      }, {
        silent: 'closed, 0 bytes answered',
        dribbledHeadersNotCutOff: 0,
        stalledBody: 'closed after 408',
        idle: 'closed after the idle limit',
        notReading: 'cut off',
        webSocket: 'open and answering',
      });
    } finally {
      clearInterval(dribble);
      for (const socket of [silent, stalled, deaf, ...dribblers]) socket.destroy();
      idle.close();
      ws.terminate();
    }
  });
});

describe('unfinished bodies', () => {
  // Bodies of 32 MiB, the most the service reads, each but its last byte
  // sent: a valid request once finished.
  const size = 32 << 20;
  const head = '{"query":"{__typename}","variables":{"pad":"';
  const tail = '"}}';
  const body = Buffer.alloc(size, 'a');
  body.write(head, 0);
  body.write(tail, size - tail.length);

  test('hold no more memory than the budget, and are read once room is free', async () => {
    const server = await startServer({ settings: { httpBodyMemory: 64 } });
    const pid = server.child.pid;
    const sockets = [];
    try {
      const before = await residentMiB(pid);
      for (let i = 0; i < 4; ++i) {
        const socket = await openSocket(server.port);
        socket.write('POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n' +
          `Content-Length: ${size}\r\n\r\n`);
        socket.write(body.subarray(0, size - 1));
        sockets.push(socket);
      }
      // Until what the service reads of them has settled.
      let held = 0;
      for (let last = -1, steady = 0; steady < 5; await sleep(100)) {
        held = (await residentMiB(pid)) - before;
        steady = Math.abs(held - last) < 1 ? steady + 1 : 0;
        last = held;
      }
      if (!sanitized) assert.ok(held < 64, `${held.toFixed(1)} MiB held by four unfinished 32 MiB bodies`);

      // A smaller body still gets room beside them.
      const probe = await RawConnection.open(server.port);
      const query = JSON.stringify({ query: '{__typename}', variables: { pad: 'p'.repeat(200000) } });
      probe.write(requestText('POST', '/query', { headers: { 'Content-Type': 'application/json' }, body: query }));
      assert.equal((await probe.next()).status, 200);
      probe.close();

      // Finished, each is answered in its turn.
      const answers = sockets.map((socket) => new Promise((resolve) => {
        socket.on('data', () => {
          const text = Buffer.concat(socket.received).toString('latin1');
          if (/\r\n\r\n.*\}$/s.test(text)) resolve(text);
        });
      }));
      for (const socket of sockets) socket.write(body.subarray(size - 1));
      for (const text of await Promise.all(answers)) {
        assert.match(text, /^HTTP\/1\.1 200 .*"__typename":"Query"/s);
      }
    } finally {
      for (const socket of sockets) socket.destroy();
      await server.stop();
    }
  });
});

describe('unfinished headers', () => {
  test('larger than usual take room in the same budget, or are refused', async () => {
    const server = await startServer({ settings: { httpBodyMemory: 8 } });
    const pid = server.child.pid;
    const sockets = [];
    try {
      const before = await residentMiB(pid);
      // Forty headers of 900 KiB each, under the 1 MiB limit, never ended.
      const header = `GET /query HTTP/1.1\r\nHost: x\r\nX-Pad: ${'p'.repeat(900 << 10)}`;
      for (let i = 0; i < 40; ++i) {
        const socket = await openSocket(server.port);
        socket.write(header);
        sockets.push(socket);
      }
      let held = 0;
      for (let last = -1, steady = 0; steady < 5; await sleep(100)) {
        held = (await residentMiB(pid)) - before;
        steady = Math.abs(held - last) < 0.5 ? steady + 1 : 0;
        last = held;
      }
      const refused = sockets.filter((socket) =>
        /^HTTP\/1\.1 503 /.test(Buffer.concat(socket.received).toString('latin1'))).length;
      if (!sanitized) assert.ok(held < 20, `${held.toFixed(1)} MiB held by forty unfinished 900 KiB headers`);
      assert.ok(refused >= 30, `${refused} of 40 refused`);
    } finally {
      for (const socket of sockets) socket.destroy();
      await server.stop();
    }
  });
});

describe('descriptors', () => {
  const secret = 'e2e-limits-secret';
  const rsaKey = `-----BEGIN RSA PRIVATE KEY-----\n${crypto.randomBytes(48).toString('base64')}\n` +
    '-----END RSA PRIVATE KEY-----\n';
  let db;
  let pictures;
  before(async () => {
    db = await createDatabase('limits');
    pictures = await makePictureFolders();
  });
  after(async () => {
    await db?.drop();
    if (pictures) await fs.rm(pictures.root, { recursive: true, force: true });
  });

  test('clients running out of them leave the database and the files theirs', async () => {
    const limit = 512;
    const server = await startServer({
      launcher: ['prlimit', `--nofile=${limit}:${limit}`, '--'],
      settings: { ...db.settings, ...pictures.folderSettings, secretkey: secret, privatekey: 'key.pem' },
      files: { 'key.pem': rsaKey },
    });
    const served = [];
    const flood = [];
    try {
      for (let i = 0; i < 4; ++i) {
        const connection = await RawConnection.open(server.port);
        connection.write(typename);
        assert.equal((await connection.next()).status, 200);
        served.push(connection);
      }
      // More connections than the process may have descriptors.
      for (let i = 0; i < limit + 100; ++i) {
        flood.push(RawConnection.open(server.port).catch(() => null));
      }
      await Promise.all(flood);
      await server.waitForLine(/http: accept error/);

      // Those already served open the key file, reach the database (one
      // connection each, at once) and read pictures.
      const login = JSON.stringify({
        query: 'mutation ($e: String!, $g: String!) { loginAttendance(email: $e, id_google_sign_in: $g) { staff_id } }',
        variables: { e: 'budi@example.com', g: '100000000000000000001' },
      });
      const answers = await Promise.all(served.map(async (connection, i) => {
        connection.write(i % 2 === 0
          ? requestText('POST', '/query', { headers: { 'Content-Type': 'application/json' }, body: login })
          : requestText('GET', '/img/clockin/202401/photo.jpg'));
        return connection.next();
      }));
      answers.forEach((answer, i) => {
        assert.equal(answer.status, 200, `answer ${i}`);
        if (i % 2 === 0) {
          assert.deepEqual(JSON.parse(answer.body), { data: { loginAttendance: { staff_id: '1' } } });
        } else {
          assert.ok(answer.body.equals(pictures.photo), 'the picture itself');
        }
      });
      assert.ok(server.lines.some((line) =>
        /http: accept error: only the descriptors kept for the database and files are left; retrying/.test(line)),
      server.lines.join('\n'));
    } finally {
      for (const connection of served) connection.close();
      for (const connection of await Promise.all(flood)) connection?.close();
      await server.stop();
    }
  });
});
