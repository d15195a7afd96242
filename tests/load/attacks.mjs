// Hostile clients against the real binary, outside the test suite: each
// attack runs for a given time beside `{ __typename }` probes, and the run
// reports whether the process lived, whether the probes stayed answered, and
// its resident memory before, at its peak and after each attack.
//
//   tests/load/attacks [--seconds S] [--only 1,3,5] [--cap-mib M]
//
// Needs the ABSENSI_DB_* variables (a database loaded with db/schema.sql and
// db/demo.sql) and ABSENSI_BIN_DIR (a release build). Each attack stops by
// itself after S seconds (default 60), or as soon as the server's resident
// memory passes M MiB (default 1536), so that a server without bounds can be
// tried without harming the machine; past M + 128 MiB the server is killed.
// A server that died or stays over 1 GiB is started afresh for the next
// attack. Traffic goes to 127.0.0.1 only. Prints a table (Markdown) and
// exits 1 when the server died, a probe went unanswered, or the memory
// bounds (under 1 GiB throughout, back within 20% of the level before) did
// not hold.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';

import { getIntrospectionQuery } from 'graphql';
import WebSocket from 'ws';

import { startServer } from '../e2e/lib/server.mjs';

const { values: options } = parseArgs({
  options: {
    seconds: { type: 'string', default: '60' },
    only: { type: 'string', default: '' },
    'cap-mib': { type: 'string', default: '1536' },
    // Also print the mappings whose resident part grew by over 1 MiB.
    smaps: { type: 'boolean', default: false },
  },
});
const seconds = Number(options.seconds);
const capMiB = Number(options['cap-mib']);
const killMiB = capMiB + 128;
const only = new Set(options.only.split(',').filter(Boolean).map(Number));

// ---------------------------------------------------------------- helpers

function residentMiB(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) / 1024;
  } catch {
    return NaN;  // gone
  }
}

// Resident KiB by mapping (address and name).
function mappings(pid) {
  const resident = new Map();
  let current = null;
  try {
    for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
      const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (head) {
        const size = (parseInt(head[2], 16) - parseInt(head[1], 16)) >> 10;
        current = `${head[1]} (${size} KiB) ${head[3]}`;
        continue;
      }
      const rss = /^Rss:\s+(\d+) kB/.exec(line);
      if (rss && current) resident.set(current, Number(rss[1]));
    }
  } catch {
    // gone
  }
  return resident;
}

// One HTTP request; resolves with { status, bytes } or { error }, never
// rejects. The answer is read and dropped.
function send({ port, method = 'GET', target = '/query', headers = {}, body, timeoutMs = 30000, agent = false }) {
  return new Promise((resolve) => {
    const request = http.request({ host: '127.0.0.1', port, method, path: target, headers, agent }, (answer) => {
      let bytes = 0;
      answer.on('data', (chunk) => { bytes += chunk.length; });
      answer.on('end', () => resolve({ status: answer.statusCode, bytes }));
      answer.on('error', (error) => resolve({ error: error.message }));
    });
    request.setTimeout(timeoutMs, () => request.destroy(new Error('timed out')));
    request.on('error', (error) => resolve({ error: error.message }));
    request.end(body);
  });
}

const json = { 'Content-Type': 'application/json' };
const postJson = (port, value, extra = {}) => send({ port, method: 'POST', headers: json, body: typeof value === 'string' ? value : JSON.stringify(value), ...extra });

// A raw connection; resolves once connected (or with null when refused).
function connect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => resolve(socket));
    socket.once('error', () => resolve(null));
    socket.on('error', () => {});
  });
}

// Writes `bytes` on a fresh connection and waits for the server to answer
// or close, at most `timeoutMs`; resolves with what came back.
async function exchange(port, bytes, timeoutMs = 5000) {
  const socket = await connect(port);
  if (socket === null) return { error: 'refused' };
  return new Promise((resolve) => {
    let received = '';
    const done = (result) => { clearTimeout(timer); socket.destroy(); resolve(result); };
    const timer = setTimeout(() => done({ received, timedOut: true }), timeoutMs);
    socket.on('data', (chunk) => {
      received += chunk.toString('latin1');
      if (received.length > 1 << 20) done({ received });
    });
    socket.on('close', () => done({ received }));
    socket.write(bytes);
  });
}

// Runs `step` over and over on `workers` lanes until `running()` is false.
async function repeat(running, workers, step) {
  let n = 0;
  await Promise.all(Array.from({ length: workers }, async () => {
    while (running()) await step(n++);
  }));
}

const sha256 = (text) => createHash('sha256').update(text).digest('hex');
const distanceField = 'queryCheckDistance(M_StaffID: "1", M_CompanyID: "1", '
  + 'CurrentLatitude: "-6.2", CurrentLongitude: "106.816666") { status }';

// ---------------------------------------------------------------- attacks

// Each attack: (context) => Promise that ends soon after `running()` turns
// false; `track(socket)` registers a socket for the end of the attack.
const attacks = [
  {
    n: 1, name: 'JSON nested 18,000 deep: POST variables and extensions, GET, WebSocket, multipart',
    async run({ port, running, track }) {
      const deep = '['.repeat(18000) + ']'.repeat(18000);
      const variants = [
        () => postJson(port, `{"query":"{__typename}","variables":{"a":${deep}}}`),
        () => postJson(port, `{"query":"{__typename}","extensions":{"a":${deep}}}`),
        () => send({ port, target: `/query?query=%7B__typename%7D&variables=${encodeURIComponent(`{"a":${deep}}`)}` }),
        () => multipart(port, `{"query":"{__typename}","variables":{"a":${deep}}}`, '{"0":["variables.a"]}'),
        () => multipart(port, '{"query":"{__typename}","variables":{"a":null}}', `{"0":${deep}}`),
        () => wsOnce(port, 'graphql-transport-ws', `{"type":"subscribe","id":"1","payload":{"query":"{__typename}","variables":{"a":${deep}}}}`, track),
        () => wsOnce(port, 'graphql-ws', `{"type":"start","id":"1","payload":{"query":"{__typename}","variables":{"a":${deep}}}}`, track),
      ];
      await repeat(running, 2, (i) => variants[i % variants.length]());
    },
  },
  {
    n: 2, name: 'a chain of 7,500 fragments: by persisted-query hash, and twice over WebSocket',
    async run({ port, running, track }) {
      let doc = '{...f0} ';
      for (let i = 0; i < 7500; i++) doc += `fragment f${i} on Query {...f${i + 1}} `;
      doc += `fragment f7500 on Query { ${distanceField} }`;
      const persisted = { persistedQuery: { version: 1, sha256Hash: sha256(doc) } };
      const subscribe = JSON.stringify({ type: 'subscribe', id: '1', payload: { query: doc } });
      await repeat(running, 2, async (i) => {
        if (i % 3 === 0) await postJson(port, { query: doc, extensions: persisted });
        else if (i % 3 === 1) await postJson(port, { extensions: persisted });
        else await wsOnce(port, 'graphql-transport-ws', [subscribe, subscribe.replace('"1"', '"2"')], track);
      });
    },
  },
  {
    n: 3, name: 'one WebSocket connection per subprotocol sending introspection, never reading',
    async run({ port, running, track }) {
      const query = getIntrospectionQuery();
      let sent = 0;
      await Promise.all(['graphql-ws', 'graphql-transport-ws'].map(async (protocol) => {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/query`, protocol, { perMessageDeflate: false });
        ws.on('error', () => {});
        const opened = await new Promise((resolve) => { ws.once('open', () => resolve(true)); ws.once('close', () => resolve(false)); });
        if (!opened) return;
        track(ws._socket);
        ws.send('{"type":"connection_init"}');
        await sleep(100);
        ws._socket.pause();  // never read again
        const type = protocol === 'graphql-ws' ? 'start' : 'subscribe';
        while (running() && ws.readyState === WebSocket.OPEN) {
          // Only as much as the kernel takes: the client's own memory
          // stays small.
          if (ws.bufferedAmount > 1 << 20) {
            await sleep(10);
            continue;
          }
          ws.send(JSON.stringify({ type, id: String(sent++), payload: { query } }));
          if (sent % 100 === 0) await sleep(0);
        }
        ws.terminate();
      }));
      return `${sent} operations sent`;
    },
  },
  {
    n: 4, name: 'ten clients sending 30 MiB bodies of \\x01 and not reading the 400',
    async run({ port, running, track }) {
      const body = Buffer.alloc(30 << 20, 1);
      const head = `POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n`;
      let opened = 0;
      await repeat(running, 10, async () => {
        const socket = await connect(port);
        if (socket === null) return sleep(100);
        ++opened;
        track(socket);
        socket.write(head);
        socket.write(body);
        socket.pause();
        const closed = new Promise((resolve) => socket.once('close', resolve));
        while (running() && !socket.destroyed) await Promise.race([closed, sleep(200)]);
        socket.destroy();
      });
      return `${opened} bodies sent`;
    },
  },
  {
    n: 5, name: 'distinct valid 4.1 MB documents; persisted-query registrations of invalid 20 MB texts',
    async run({ port, running }) {
      let documents = 0;
      let registrations = 0;
      await Promise.all([
        repeat(running, 3, async (i) => {
          ++documents;
          await postJson(port, { query: `# ${'x'.repeat(4_100_000)}\n{ a${i}: __typename }` });
        }),
        repeat(running, 1, async (i) => {
          ++registrations;
          const query = `{ nope${i} } #${'x'.repeat(20_000_000)}`;
          await postJson(port, { query, extensions: { persistedQuery: { version: 1, sha256Hash: sha256(query) } } });
        }),
      ]);
      return `${documents} documents, ${registrations} registrations`;
    },
  },
  {
    n: 6, name: 'variables of 80,000 and 500,000 members; multipart with 400 map paths into 100,000 items',
    async run({ port, running }) {
      const members = (count) => {
        const parts = [];
        for (let i = 0; i < count; i++) parts.push(`"v${i}":${i}`);
        return `{"query":"{__typename}","variables":{${parts.join(',')}}}`;
      };
      const small = members(80000);
      const large = members(500000);
      const list = `[${Array(100000).fill('null').join(',')}]`;
      const paths = JSON.stringify({ 0: Array.from({ length: 400 }, (_, i) => `variables.list.${i * 250}`) });
      const operations = `{"query":"{__typename}","variables":{"list":${list}}}`;
      await repeat(running, 3, async (i) => {
        if (i % 3 === 0) await postJson(port, small, { timeoutMs: 20000 });
        else if (i % 3 === 1) await postJson(port, large, { timeoutMs: 20000 });
        else await multipart(port, operations, paths, 20000);
      });
    },
  },
  {
    n: 7, name: 'slow headers (a byte a second), idle connections, 32 MiB bodies and WebSocket messages one byte short',
    async run({ port, running, track }) {
      // The harness's own descriptors: the probes, the rest of this attack.
      const limit = Math.max(1000, Number(process.env.ATTACK_OPEN_FILES ?? 20000) - 1200);
      const slowCount = Math.min(3000, Math.floor(limit / 7));
      const idleCount = Math.min(20000, limit - slowCount - 120);
      const body = Buffer.alloc((32 << 20) - 1, 0x61);
      // One text frame (masked, with a key of zeros) declaring 32 MiB - 1.
      const frame = Buffer.alloc(14);
      frame[0] = 0x81;
      frame[1] = 0x80 | 127;
      frame.writeBigUInt64BE(BigInt((32 << 20) - 1), 2);
      const held = { slow: [], idle: 0, bodies: 0, messages: 0 };
      const open = async (count, each) => {
        for (let i = 0; i < count && running(); i += 200) {
          const batch = await Promise.all(Array.from({ length: Math.min(200, count - i) }, () => connect(port)));
          for (const socket of batch) if (socket !== null) { track(socket); each(socket); }
        }
      };
      await open(60, (socket) => {
        ++held.bodies;
        socket.write(`POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ${32 << 20}\r\n\r\n`);
        socket.write(body);
      });
      await open(60, (socket) => {
        ++held.messages;
        socket.write('GET /query HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n'
          + 'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n');
        socket.write(frame);
        socket.write(body.subarray(1));
      });
      await open(slowCount, (socket) => held.slow.push(socket));
      await open(idleCount, () => { ++held.idle; });
      const header = 'GET /query?query=%7B__typename%7D HTTP/1.1\r\nHost: x\r\n';
      let offset = 0;
      while (running()) {
        const byte = header[offset++ % header.length];
        for (const socket of held.slow) if (!socket.destroyed) socket.write(byte);
        await sleep(1000);
      }
      const closed = held.slow.filter((socket) => socket.destroyed).length;
      return `${held.bodies} bodies, ${held.messages} messages, ${held.slow.length} slow (${closed} closed by the server), ${held.idle} idle`;
    },
  },
  {
    n: 8, name: '30,000 distinct __typename aliases',
    async run({ port, running }) {
      const aliases = Array.from({ length: 30000 }, (_, i) => `a${i}: __typename`).join(' ');
      await repeat(running, 2, (i) => postJson(port, { query: `{ ${aliases} b${i}: __typename }` }));
    },
  },
  {
    n: 9, name: 'a header field over 64 KiB',
    async run({ port, running }) {
      const bytes = `GET /query?query=%7B__typename%7D HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat(100 << 10)}\r\n\r\n`;
      await repeat(running, 4, () => exchange(port, bytes));
    },
  },
  {
    n: 10, name: 'framing: Transfer-Encoding foo/xchunked with Content-Length, gzip then chunked, no Host',
    async run({ port, running }) {
      const body = '{"query":"{__typename}"}';
      const second = 'GET /query?query=%7B__typename%7D HTTP/1.1\r\nHost: x\r\n\r\n';
      const variants = [
        `POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: foo\r\nContent-Length: ${body.length}\r\n\r\n${body}${second}`,
        `POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: xchunked\r\nContent-Length: ${body.length}\r\n\r\n${body}${second}`,
        `POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: gzip, chunked\r\n\r\n${body.length.toString(16)}\r\n${body}\r\n0\r\n\r\n`,
        'GET /query?query=%7B__typename%7D HTTP/1.1\r\n\r\n',
      ];
      await repeat(running, 4, (i) => exchange(port, variants[i % variants.length], 2000));
    },
  },
  {
    n: 11, name: 'Range with 20,000 ranges on a 300 KB picture',
    async run({ port, running }) {
      const range = `bytes=${Array(20000).fill('-1').join(',')}`;
      await repeat(running, 2, () => send({ port, target: '/img/clockin/202401/big.jpg', headers: { Range: range } }));
    },
  },
  {
    n: 12, name: 'Origin naming another host that starts like ours',
    async run({ port, running }) {
      const bytes = `GET /query HTTP/1.1\r\nHost: localhost:${port}\r\nOrigin: http://localhost:${port}.evil.example\r\n`
        + 'Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n'
        + 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: graphql-ws\r\n\r\n';
      let upgraded = 0;
      await repeat(running, 4, async () => {
        const { received } = await exchange(port, bytes, 300);
        if (received?.startsWith('HTTP/1.1 101')) ++upgraded;
      });
      return `${upgraded} upgraded`;
    },
  },
];

// A multipart form with `operations`, `map` and one file part "0".
function multipart(port, operations, map, timeoutMs = 30000) {
  const boundary = 'attackboundary';
  const body = `--${boundary}\r\nContent-Disposition: form-data; name="operations"\r\n\r\n${operations}\r\n`
    + `--${boundary}\r\nContent-Disposition: form-data; name="map"\r\n\r\n${map}\r\n`
    + `--${boundary}\r\nContent-Disposition: form-data; name="0"; filename="a.txt"\r\nContent-Type: text/plain\r\n\r\nx\r\n`
    + `--${boundary}--\r\n`;
  return send({ port, method: 'POST', headers: { 'Content-Type': `multipart/form-data; boundary=${boundary}` }, body, timeoutMs });
}

// Opens a WebSocket connection, initialises it, sends `messages` and waits
// a little for answers or the close.
async function wsOnce(port, protocol, messages, track) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/query`, protocol, { perMessageDeflate: false });
  ws.on('error', () => {});
  const opened = await new Promise((resolve) => { ws.once('open', () => resolve(true)); ws.once('close', () => resolve(false)); });
  if (!opened) return;
  track(ws._socket);
  ws.send('{"type":"connection_init"}');
  for (const message of [messages].flat()) ws.send(message);
  await Promise.race([new Promise((resolve) => ws.once('close', resolve)), sleep(1000)]);
  ws.terminate();
}

// ---------------------------------------------------------------- the run

// `{ __typename }` every 100 ms over one kept-alive connection (a new one
// when the server closes it); a probe unanswered within 5 s fails.
function startProbes(port) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const state = { sent: 0, ok: 0, failed: 0, latencies: [], stopped: false };
  const loop = (async () => {
    while (!state.stopped) {
      const started = performance.now();
      const answer = await send({ port, target: '/query?query=%7B__typename%7D', agent, timeoutMs: 5000 });
      const elapsed = performance.now() - started;
      ++state.sent;
      if (answer.status === 200) {
        ++state.ok;
        state.latencies.push(elapsed);
      } else {
        ++state.failed;
      }
      await sleep(Math.max(0, 100 - elapsed));
    }
    agent.destroy();
  })();
  return {
    take() {
      const taken = { ...state, latencies: state.latencies.sort((a, b) => a - b) };
      Object.assign(state, { sent: 0, ok: 0, failed: 0, latencies: [] });
      return taken;
    },
    async stop() { state.stopped = true; await loop; },
  };
}

// Samples the resident memory every 50 ms until stopped; past the cap it
// calls `onCap`, past the kill level it kills the server.
function startSampler(server, onCap) {
  const state = { peak: 0, stopped: false, capped: false, killed: null };
  const timer = setInterval(() => {
    const rss = residentMiB(server.child.pid);
    if (Number.isNaN(rss)) return;
    state.peak = Math.max(state.peak, rss);
    if (rss > capMiB && !state.capped) {
      state.capped = true;
      onCap(rss);
    }
    if (rss > killMiB && state.killed === null) {
      state.killed = rss;
      server.child.kill('SIGKILL');
    }
  }, 50);
  return { state, stop() { clearInterval(timer); } };
}

// Waits until the resident memory has settled (within 1 MiB over 3 s), at
// most `maxMs`.
async function settledMiB(pid, maxMs = 15000) {
  const deadline = Date.now() + maxMs;
  let last = residentMiB(pid);
  let since = Date.now();
  while (Date.now() < deadline) {
    await sleep(250);
    const now = residentMiB(pid);
    if (Number.isNaN(now)) return now;
    if (Math.abs(now - last) > 1) {
      last = now;
      since = Date.now();
    } else if (Date.now() - since >= 3000) {
      break;
    }
  }
  return residentMiB(pid);
}

async function pictureFolders() {
  const root = await fsp.mkdtemp(path.join(os.tmpdir(), 'absensi-attacks-'));
  for (const folder of ['clockin/202401', 'clockout', 'cuti', 'ijin']) {
    await fsp.mkdir(path.join(root, folder), { recursive: true });
  }
  const picture = Buffer.alloc(300 * 1024, 7);
  picture.set([0xff, 0xd8, 0xff, 0xe0]);
  await fsp.writeFile(path.join(root, 'clockin/202401/big.jpg'), picture);
  await fsp.writeFile(path.join(root, 'placeholder.png'), Buffer.from('89504e470d0a1a0a', 'hex'));
  return {
    root,
    settings: {
      clockInFolder: `${root}/clockin/`, clockOutFolder: `${root}/clockout/`,
      cutiFolder: `${root}/cuti/`, ijinFolder: `${root}/ijin/`,
      notFoundImage: `${root}/placeholder.png`, document: `${root}/documents/`,
    },
  };
}

// Ordinary traffic before the first level is taken: every thread that reads
// requests has then set up what it keeps for them (a JSON parser each, for
// instance), which the attacks must not be charged with.
async function warmUp(port) {
  const photo = 'x'.repeat(50 << 10);
  for (let round = 0; round < 20; round++) {
    await Promise.all(Array.from({ length: 48 }, (_, i) => [
      () => postJson(port, { query: 'query($p: String) { __typename }', variables: { p: photo } }),
      () => send({ port, target: '/query?query=%7B__typename%7D' }),
      // Read and parsed on the workers.
      () => multipart(port, `{"query":"query($p: String) { a${round}_${i}: __typename }","variables":{"p":"${photo}"}}`, '{}'),
    ][i % 3]()));
  }
}

async function main() {
  const folders = await pictureFolders();
  const start = async () => {
    const started = await startServer({ settings: folders.settings, logLimit: 1 << 20 });
    await warmUp(Number(started.port));
    return started;
  };
  let server = await start();
  const rows = [];
  let failed = false;
  for (const attack of attacks) {
    if (only.size > 0 && !only.has(attack.n)) continue;
    if (!(residentMiB(server.child.pid) <= 1024)) {
      await server.stop();
      server = await start();
    }
    const port = Number(server.port);
    const pid = server.child.pid;
    const probes = startProbes(port);
    await sleep(2000);  // a level to start from, with the probes running
    const before = await settledMiB(pid, 5000);
    const mappedBefore = options.smaps ? mappings(pid) : null;
    probes.take();

    let stopAt = Date.now() + seconds * 1000;
    let cappedAfter = null;
    const begun = Date.now();
    const sampler = startSampler(server, () => {
      cappedAfter = (Date.now() - begun) / 1000;
      stopAt = 0;
    });
    const sockets = new Set();
    const running = () => Date.now() < stopAt && !server.exitStatus;
    const context = { port, running, track: (socket) => { sockets.add(socket); socket.once?.('close', () => sockets.delete(socket)); } };
    let note = '';
    const done = attack.run(context).then((result) => { note = result ?? ''; }, (error) => { note = `harness error: ${error.message}`; });
    while (running()) await sleep(100);
    for (const socket of sockets) socket.destroy();
    await Promise.race([done, sleep(30000)]);
    for (const socket of sockets) socket.destroy();
    const during = probes.take();
    const after = await settledMiB(pid);
    if (mappedBefore) {
      for (const [mapping, kib] of mappings(pid)) {
        const grown = kib - (mappedBefore.get(mapping) ?? 0);
        if (grown > 1024) console.error(`  attack ${attack.n}: ${mapping} +${grown} KiB`);
      }
    }
    sampler.stop();
    await probes.stop();

    let died = '';
    if (sampler.state.killed !== null) {
      died = `killed by the harness at ${sampler.state.killed.toFixed(0)} MiB`;
    } else if (server.exitStatus) {
      died = `died (${server.exitStatus.signal ?? server.exitStatus.code})`;
    }
    const pct = (q) => (during.latencies.length ? during.latencies[Math.min(during.latencies.length - 1, Math.floor(q * during.latencies.length))] : NaN);
    const row = {
      n: attack.n, name: attack.name, seconds: (stopAt === 0 ? cappedAfter : seconds),
      died, capped: cappedAfter,
      probes: `${during.ok}/${during.sent}`, probeP50: pct(0.5), probeMax: during.latencies.at(-1) ?? NaN,
      before, peak: sampler.state.peak, after, note,
    };
    const back = Number.isFinite(after) && after <= before * 1.2;
    row.ok = !died && during.failed === 0 && during.ok > 0 && sampler.state.peak < 1024 && back;
    failed ||= !row.ok;
    rows.push(row);
    console.error(`attack ${attack.n}: ${JSON.stringify(row)}`);
  }
  await server.stop();
  await fsp.rm(folders.root, { recursive: true, force: true });

  const f = (x, digits = 1) => (Number.isFinite(x) ? x.toFixed(digits) : '-');
  console.log(`\n${seconds} s per attack, cap ${capMiB} MiB\n`);
  console.log('| # | attack | ran s | process | probes answered | probe p50 / max ms | RSS before / peak / after MiB | holds | notes |');
  console.log('|---|---|---|---|---|---|---|---|---|');
  for (const r of rows) {
    const ran = r.capped !== null ? `${f(r.capped)} (capped)` : f(r.seconds, 0);
    console.log(`| ${r.n} | ${r.name} | ${ran} | ${r.died || 'lived'} | ${r.probes} | ${f(r.probeP50)} / ${f(r.probeMax)} | ${f(r.before)} / ${f(r.peak)} / ${f(r.after)} | ${r.ok ? 'yes' : 'NO'} | ${r.note} |`);
  }
  process.exitCode = failed ? 1 : 0;
}

await main();
