// One hundred clients reading a large picture at 10 KB/s: the server keeps
// no thread waiting on them, other pictures are served meanwhile, and the
// throughput of other requests hardly moves.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import net from 'node:net';
import { after, before, test } from 'node:test';

import { stressServer } from './lib/setup.mjs';
import { medianRatio, runWrk, sleep, threadCount } from './lib/stress.mjs';

const readers = Number(process.env.ABSENSI_STRESS_READERS ?? 100);
const seconds = Number(process.env.ABSENSI_STRESS_SECONDS ?? 10);
const bytesPerSecond = 10 * 1024;
const picture = '/img/clockin/202401/big.jpg';

let setup;
let size;
before(async () => {
  setup = await stressServer('slow');
  await fs.mkdir(`${setup.pictures}202401`, { recursive: true });
  const bytes = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), crypto.randomBytes(4 << 20)]);
  size = bytes.length;
  await fs.writeFile(`${setup.pictures}202401/big.jpg`, bytes);
});
after(() => setup?.close());

// A client that reads the picture no faster than `bytesPerSecond`.
function slowReader(port) {
  const socket = net.connect({ host: '127.0.0.1', port });
  const reader = { received: 0, socket, failed: null };
  const started = Date.now();
  socket.on('connect', () => socket.write(`GET ${picture} HTTP/1.1\r\nHost: x\r\n\r\n`));
  socket.on('data', (chunk) => {
    reader.received += chunk.length;
    const ahead = reader.received / bytesPerSecond - (Date.now() - started) / 1000;
    if (ahead > 0) {
      socket.pause();
      setTimeout(() => socket.resume(), ahead * 1000);
    }
  });
  socket.on('error', (error) => { reader.failed = error; });
  return reader;
}

async function fetchPicture(server) {
  const response = await fetch(`${server.url}${picture}`);
  return { status: response.status, length: (await response.arrayBuffer()).byteLength };
}

test(`${readers} slow readers hold no thread and cost little throughput`, async (t) => {
  const { server } = setup;
  const pid = server.child.pid;
  assert.deepEqual(await fetchPicture(server), { status: 200, length: size });
  await runWrk(server, setup.workloads.distance, { seconds: 2 }); // warm-up
  const threads = await threadCount(pid);

  const without = [];
  const withReaders = [];
  for (let round = 0; round < 3; ++round) {
    const plain = await runWrk(server, setup.workloads.distance, { seconds });
    const slow = Array.from({ length: readers }, () => slowReader(server.port));
    await sleep(2000);
    // Another picture is served in full meanwhile, and no thread was added
    // for the readers.
    const started = Date.now();
    assert.deepEqual(await fetchPicture(server), { status: 200, length: size });
    const fetchMs = Date.now() - started;
    assert.equal(await threadCount(pid), threads);
    const loaded = await runWrk(server, setup.workloads.distance, { seconds });
    const elapsed = 2 + seconds;
    for (const reader of slow) {
      assert.equal(reader.failed, null);
      // They were served at about the rate they read.
      assert.ok(reader.received > 0.5 * bytesPerSecond * elapsed, `a reader got ${reader.received} bytes`);
      reader.socket.destroy();
    }
    for (const run of [plain, loaded]) assert.equal(run.bad + run.errors, 0, JSON.stringify(run));
    without.push(plain.rps);
    withReaders.push(loaded.rps);
    t.diagnostic(`round ${round + 1}: a full picture fetched in ${fetchMs} ms during the slow reads`);
  }
  const show = (list) => list.map((rps) => rps.toFixed(0)).join(', ');
  t.diagnostic(`distance checks/s without slow readers: ${show(without)}; with ${readers}: ${show(withReaders)}; threads: ${threads}`);
  const ratio = medianRatio(without, withReaders);
  t.diagnostic(`median throughput ratio with the slow readers: ${ratio.toFixed(2)}`);
  assert.ok(ratio >= 0.9, `throughput with the slow readers at ${ratio.toFixed(2)} of without`);
});
