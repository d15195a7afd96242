// A request's log lines are on standard error before its answer leaves:
// with standard error redirected to a file, as an operator would, the file
// holds every line of a request the moment its answer arrives, over HTTP and
// WebSocket, from many connections at once; and a process killed with
// SIGKILL right after a burst of answers has logged every line of them.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import WebSocket from 'ws';

import { loggedSql } from './lib/attendance.mjs';
import { createDatabase } from './lib/db.mjs';
import { startServer } from './lib/server.mjs';

const HTTP_CONNECTIONS = 8;
const WS_CONNECTIONS = 4;
const firstStaff = 301;
const STAFF = HTTP_CONNECTIONS + WS_CONNECTIONS;

const distanceQuery = `query ($lat: String!, $lng: String!) {
  queryCheckDistance(M_StaffID: "1", M_CompanyID: "1",
    CurrentLatitude: $lat, CurrentLongitude: $lng) { status selfie }
}`;
const clockInQuery = `mutation ($staff: String!, $token: String!) {
  mutationClockInAttendance(T_TransactionM_StaffID: $staff, T_TransactionM_CompanyID: "1",
    T_TransactionCurrentLatitude: "-6.175", T_TransactionCurrentLongitude: "106.827",
    T_TransactionCurrentDistance: "10", token: $token, isSelfie: "FALSE") { status message }
}`;

// The entries each kind of request logs, in order, without their prefix.
const distanceEntries = [
  loggedSql('SELECT\n\tM_CompanyLatitude,\n\tM_CompanyLongitude,\n\tM_CompanyMaxDistance\n\t'
    + "FROM m_company\n\tWHERE M_CompanyIsActive = 'Y'\n\tAND M_CompanyID = ?"),
  loggedSql('SELECT distance_v2(?, ?, ?, ?)'),
  loggedSql("SELECT IF(distance_v2(?, ?, ?, ?) < ?, 'range', 'not range') AS distance_status"),
];
const tokenLookup = loggedSql("SELECT\n\tM_StaffToken,\n\tLOWER(M_StaffNIP) AS M_StaffNIP\n\tFROM "
  + "m_staff\n\tWHERE M_StaffIsActive = 'Y'\n\tAND M_StaffToken = ?\n\tAND M_StaffID = ?");
// Over HTTP the clock-ins carry a bearer token that does not parse, so that
// request authentication logs two entries of its own first.
const httpClockInEntries = [
  'parse token 2: token contains an invalid number of segments',
  'ParseToken: TOKEN_INVALID',
  tokenLookup,
];
const wsClockInEntries = [tokenLookup];

const datePrefix = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /;
const entryStart = /\n(?=\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} )/;

// How often each entry text occurs in the log file, read on as it grows.
// Entries are written whole, but a read may catch a write halfway: the last
// piece read is only known to be whole once the next entry has begun, and
// until then counts only where it is exactly an entry's text.
class LogCounts {
  constructor(file) {
    this.fd = fs.openSync(file, 'r');
    this.offset = 0;
    this.rest = '';
    this.counts = new Map();
    this.decoder = new TextDecoder();
  }

  // Reads what was appended since the last call.
  update() {
    const buffer = Buffer.alloc(1 << 16);
    for (;;) {
      const got = fs.readSync(this.fd, buffer, 0, buffer.length, this.offset);
      if (got === 0) break;
      this.offset += got;
      this.rest += this.decoder.decode(buffer.subarray(0, got), { stream: true });
    }
    const entries = this.rest.split(entryStart);
    this.rest = entries.pop();
    for (const entry of entries) {
      const text = textOf(entry);
      this.counts.set(text, (this.counts.get(text) ?? 0) + 1);
    }
  }

  close() {
    fs.closeSync(this.fd);
  }

  get(text) {
    const last = this.rest.endsWith('\n') && textOf(this.rest) === text ? 1 : 0;
    return (this.counts.get(text) ?? 0) + last;
  }
}

// An entry's text without its date prefix and closing line feed.
function textOf(entry) {
  assert.match(entry, datePrefix, `an entry without its date prefix: ${JSON.stringify(entry)}`);
  return entry.replace(datePrefix, '').replace(/\n$/, '');
}

// The entries that answered requests must have logged, by text.
class Owed {
  constructor() {
    this.counts = new Map();
  }

  add(entries) {
    for (const text of entries) this.counts.set(text, (this.counts.get(text) ?? 0) + 1);
  }

  // The entries of which the log holds fewer than are owed.
  shortOf(log) {
    const short = [];
    for (const [text, owed] of this.counts) {
      if (log.get(text) < owed) short.push(`${JSON.stringify(text)}: ${log.get(text)} of ${owed}`);
    }
    return short;
  }
}

// One keep-alive HTTP connection that sends its requests one after another
// and calls `arrived(entries)` the moment each answer's head is in.
class HttpClient {
  constructor(server) {
    this.port = Number(server.port);
    this.agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  }

  post(query, variables, headers, arrived) {
    return new Promise((resolve, reject) => {
      const body = JSON.stringify({ query, variables });
      const req = http.request({
        host: '127.0.0.1', port: this.port, method: 'POST', path: '/query', agent: this.agent,
        headers: { 'Content-Type': 'application/json', ...headers },
      }, (res) => {
        arrived();
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('end', () => resolve(JSON.parse(Buffer.concat(chunks).toString('utf8'))));
        res.on('error', reject);
        res.on('aborted', () => reject(new Error('answer cut off')));
      });
      req.on('error', reject);
      req.end(body);
    });
  }

  close() {
    this.agent.destroy();
  }
}

// One graphql-transport-ws connection with one operation at a time;
// `arrived` is called the moment its "next" message is in.
class WsClient {
  constructor(server) {
    this.ws = new WebSocket(`ws://127.0.0.1:${server.port}/query`, 'graphql-transport-ws');
    this.handlers = new Map();
    this.nextId = 1;
    this.ws.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.type === 'connection_ack') this.acked();
      this.handlers.get(message.id)?.(message);
    });
    this.ready = new Promise((resolve) => { this.acked = resolve; });
    // A connection that ends fails the operation in flight.
    this.ws.on('close', () => {
      for (const handler of this.handlers.values()) handler({ type: 'closed' });
    });
    this.ws.on('error', () => {});
  }

  async open() {
    await once(this.ws, 'open');
    this.ws.send(JSON.stringify({ type: 'connection_init' }));
    await this.ready;
  }

  run(query, variables, arrived) {
    const id = String(this.nextId++);
    return new Promise((resolve, reject) => {
      let result;
      this.handlers.set(id, (message) => {
        if (message.type === 'next') {
          arrived();
          result = message.payload;
        } else if (message.type === 'complete') {
          this.handlers.delete(id);
          resolve(result);
        } else {
          reject(new Error(JSON.stringify(message)));
        }
      });
      this.ws.send(JSON.stringify({ id, type: 'subscribe', payload: { query, variables } }));
    });
  }

  close() {
    this.ws.close();
  }
}

// A position within or just outside the office's range, by request number.
const position = (n) => ({ lat: String(-6.175392 + (n % 7) * 0.0003), lng: '106.827153' });

// Runs `rounds` requests on every connection at once, alternating distance
// checks and clock-ins, each connection's one after another. `arrived(kind,
// entries)` runs as each answer arrives; the answers are checked.
async function burst(server, rounds, arrived) {
  const http = Array.from({ length: HTTP_CONNECTIONS }, () => new HttpClient(server));
  const ws = Array.from({ length: WS_CONNECTIONS }, () => new WsClient(server));
  await Promise.all(ws.map((client) => client.open()));
  try {
    const staffToken = (i) => ({ staff: String(firstStaff + i), token: `ltok-${firstStaff + i}` });
    await Promise.all([
      ...http.map(async (client, i) => {
        for (let n = 0; n < rounds; ++n) {
          const answer = n % 2 === 0
            ? await client.post(distanceQuery, position(n), {},
              () => arrived('HTTP distance check', distanceEntries))
            : await client.post(clockInQuery, staffToken(i), { Authorization: 'Bearer abc' },
              () => arrived('HTTP clock-in', httpClockInEntries));
          assert.equal(answer.errors, undefined, JSON.stringify(answer));
        }
      }),
      ...ws.map(async (client, i) => {
        for (let n = 0; n < rounds; ++n) {
          const answer = n % 2 === 0
            ? await client.run(distanceQuery, position(n),
              () => arrived('WebSocket distance check', distanceEntries))
            : await client.run(clockInQuery, staffToken(HTTP_CONNECTIONS + i),
              () => arrived('WebSocket clock-in', wsClockInEntries));
          assert.equal(answer.errors, undefined, JSON.stringify(answer));
        }
      }),
    ]);
  } finally {
    for (const client of [...http, ...ws]) client.close();
  }
}

let db;
let settings;
let work;
before(async () => {
  db = await createDatabase('log_before_answer');
  const values = [];
  for (let id = firstStaff; id < firstStaff + STAFF; ++id) {
    values.push(`(${id}, 'L${id}', 'Staff ${id}', 'l${id}@example.com', 'g${id}', 1, 'Y', 'ltok-${id}')`);
  }
  await db.query(`INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail,
    M_StaffIDGoogleSignIn, M_StaffM_CompanyID, M_StaffIsActive, M_StaffToken) VALUES ${values.join(',\n')};`);
  settings = { ...db.settings, secretkey: 'log-test-key' };
  work = await fsp.mkdtemp(path.join(os.tmpdir(), 'absensi-log-'));
});
after(async () => {
  await db?.drop();
  if (work) await fsp.rm(work, { recursive: true, force: true });
});

test('every line of a request is in the log file when its answer arrives, over HTTP and WebSocket', async () => {
  const file = path.join(work, 'answered.log');
  const server = await startServer({ settings, stderrFile: file });
  try {
    const log = new LogCounts(file);
    const owed = new Owed();
    const late = [];
    let answers = 0;
    await burst(server, 40, (kind, entries) => {
      ++answers;
      owed.add(entries);
      log.update();
      const short = owed.shortOf(log);
      if (short.length > 0) late.push(`answer ${answers} (${kind}) arrived before ${short.join(', ')}`);
    });
    log.close();
    assert.equal(answers, 40 * STAFF);
    assert.deepEqual(late.slice(0, 5), [], `${late.length} answers arrived before their log lines`);
  } finally {
    await server.stop();
  }
});

test('a process killed with SIGKILL right after a burst of answers has logged every line of them', async () => {
  // A few bursts, each against a fresh process: the kill comes as the last
  // answer arrives, before anything else can run.
  for (let attempt = 0; attempt < 6; ++attempt) {
    const file = path.join(work, `killed-${attempt}.log`);
    const server = await startServer({ settings, stderrFile: file });
    try {
      const owed = new Owed();
      let answers = 0;
      const expected = 10 * STAFF;
      await burst(server, 10, (kind, entries) => {
        owed.add(entries);
        if (++answers === expected) server.child.kill('SIGKILL');
      }).catch((error) => {
        if (answers < expected) throw error;  // else the kill cut an answer's end off
      });
      assert.equal(answers, expected);
      assert.deepEqual(await server.exited, { code: null, signal: 'SIGKILL' });
      const log = new LogCounts(file);
      log.update();
      log.close();
      assert.deepEqual(owed.shortOf(log), [], `burst ${attempt + 1}`);
    } finally {
      await server.stop();
    }
  }
});
