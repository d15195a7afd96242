// Load test of GraphQL over WebSocket, outside the test suite: starts the
// real binary, opens many connections (graphql-transport-ws and graphql-ws
// alternately), initialises them all, measures the server's memory while
// they are idle, then has every connection send its operations at once and
// checks that each id gets exactly one answer, without an error, and one
// "complete". Prints one summary line and exits 1 on any lost, duplicated
// or failed answer.
//
//   tests/load/websocket-load [--connections N] [--operations M]
//
// Needs the ABSENSI_DB_* variables and ABSENSI_BIN_DIR (a release build for
// meaningful memory figures); see tests/load/websocket-load.
import fs from 'node:fs';
import { parseArgs } from 'node:util';

import WebSocket from 'ws';

import { startServer } from '../e2e/lib/server.mjs';

const { values: options } = parseArgs({
  options: {
    connections: { type: 'string', default: '1000' },
    operations: { type: 'string', default: '20' },
  },
});
const connections = Number(options.connections);
const operations = Number(options.operations);

// The demo database's staff member 1 and company 1, near the office.
const query = `query Check($lat: String!) {
  queryCheckDistance(M_StaffID: "1", M_CompanyID: "1", CurrentLatitude: $lat, CurrentLongitude: "106.816666") {
    status selfie
  }
}`;

function memoryOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  return { rss: kib('VmRSS'), peak: kib('VmHWM') };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Opens one initialised connection; resolves with its state.
function open(url, index) {
  const protocol = index % 2 === 0 ? 'graphql-transport-ws' : 'graphql-ws';
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, protocol, { perMessageDeflate: false });
    const state = { ws, protocol, answers: new Map(), completes: new Map(), failures: [], done: null };
    ws.on('open', () => ws.send('{"type":"connection_init"}'));
    ws.on('error', reject);
    ws.on('close', (code) => state.failures.push(`closed with ${code}`));
    ws.on('message', (data) => {
      const message = JSON.parse(String(data));
      switch (message.type) {
        case 'connection_ack':
          resolve(state);
          return;
        case 'ka':
          return;
        case 'next':
        case 'data': {
          state.answers.set(message.id, (state.answers.get(message.id) ?? 0) + 1);
          const answer = message.payload?.data?.queryCheckDistance;
          if (message.payload?.errors || answer?.status !== 'OK') {
            state.failures.push(`answer ${message.id}: ${JSON.stringify(message.payload)}`);
          }
          return;
        }
        case 'complete':
          state.completes.set(message.id, (state.completes.get(message.id) ?? 0) + 1);
          if (state.completes.size === operations) state.done?.();
          return;
        default:
          state.failures.push(`unexpected ${String(data)}`);
      }
    });
  });
}

const server = await startServer({ env: { TZ: 'Asia/Jakarta' } });
const pid = server.child.pid;
const url = `ws://127.0.0.1:${server.port}/query`;
let failed = false;
try {
  // Warm up the workers and the caches, so that what follows counts the
  // connections alone.
  const warm = await Promise.all(Array.from({ length: 32 }, (_, i) => open(url, i)));
  for (const state of warm) {
    state.ws.send(JSON.stringify({ id: 'w', type: state.protocol === 'graphql-ws' ? 'start' : 'subscribe',
                                   payload: { query, variables: { lat: '-6.2' } } }));
  }
  await sleep(500);
  for (const state of warm) state.ws.close();
  await sleep(500);
  const base = memoryOf(pid);

  const started = Date.now();
  const states = [];
  // Opened in batches, so that the listen backlog never overflows.
  for (let i = 0; i < connections; i += 100) {
    const batch = Array.from({ length: Math.min(100, connections - i) }, (_, k) => open(url, i + k));
    states.push(...(await Promise.all(batch)));
  }
  const openedMs = Date.now() - started;
  await sleep(1000);
  const idle = memoryOf(pid);

  const sent = Date.now();
  await Promise.all(states.map((state) => new Promise((resolve) => {
    state.done = resolve;
    const type = state.protocol === 'graphql-ws' ? 'start' : 'subscribe';
    for (let k = 0; k < operations; k++) {
      const lat = (-6.2 + (k - operations / 2) * 0.0001).toFixed(4);
      state.ws.send(JSON.stringify({ id: String(k + 1), type, payload: { query, variables: { lat } } }));
    }
  })));
  const answeredMs = Date.now() - sent;
  await sleep(500);
  const after = memoryOf(pid);

  let lost = 0;
  let duplicated = 0;
  const failures = [];
  for (const state of states) {
    for (let k = 1; k <= operations; k++) {
      const answers = state.answers.get(String(k)) ?? 0;
      const completes = state.completes.get(String(k)) ?? 0;
      if (answers === 0 || completes === 0) lost++;
      if (answers > 1 || completes > 1) duplicated++;
    }
    failures.push(...state.failures);
    state.ws.close();
  }
  const perIdle = ((idle.rss - base.rss) * 1024) / connections;
  console.log(`connections=${connections} operations=${connections * operations} opened_ms=${openedMs} `
    + `answered_ms=${answeredMs} lost=${lost} duplicated=${duplicated} errors=${failures.length} `
    + `rss_base_kib=${base.rss} rss_idle_kib=${idle.rss} rss_after_kib=${after.rss} peak_kib=${after.peak} `
    + `bytes_per_idle_connection=${Math.round(perIdle)}`);
  for (const failure of failures.slice(0, 10)) console.log(failure);
  failed = lost > 0 || duplicated > 0 || failures.length > 0;
} finally {
  await server.stop();
}
process.exit(failed ? 1 : 0);
