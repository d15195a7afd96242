// Ten thousand idle keep-alive connections held open while distance checks
// run flat out: what they cost in throughput and in memory.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { RawConnection, requestText } from '../e2e/lib/raw_http.mjs';
import { stressServer } from './lib/setup.mjs';
import {
  clientConnections, medianRatio, residentKiB, runWrk, sleep,
} from './lib/stress.mjs';

const idleCount = Number(process.env.ABSENSI_STRESS_IDLE ?? 10000);
const seconds = Number(process.env.ABSENSI_STRESS_SECONDS ?? 10);

let setup;
before(async () => {
  setup = await stressServer('idle');
});
after(() => setup?.close());

// Opens `count` connections that have each had one answer and now wait for
// their next request.
async function openIdle(server, count) {
  const idle = [];
  const typename = requestText('GET', '/query?query=%7B__typename%7D');
  for (let i = 0; i < count; i += 200) {
    idle.push(...await Promise.all(Array.from({ length: Math.min(200, count - i) }, async () => {
      const connection = await RawConnection.open(server.port);
      connection.write(typename);
      assert.equal((await connection.next()).status, 200);
      return connection;
    })));
  }
  return idle;
}

test(`${idleCount} idle connections cost little throughput and memory`, async (t) => {
  const { server } = setup;
  const pid = server.child.pid;
  await runWrk(server, setup.workloads.distance, { seconds: 2 }); // warm-up

  // Rounds without and with the idle connections, alternating (see
  // medianRatio).
  const without = [];
  const withIdle = [];
  let perConnection = 0;
  for (let round = 0; round < 3; ++round) {
    const plain = await runWrk(server, setup.workloads.distance, { seconds });
    const residentBefore = await residentKiB(pid);
    const idle = await openIdle(server, idleCount);
    await sleep(500);
    perConnection = Math.max(perConnection, (((await residentKiB(pid)) - residentBefore) * 1024) / idleCount);
    const loaded = await runWrk(server, setup.workloads.distance, { seconds });
    assert.ok(idle.every((c) => !c.closed), 'the idle connections stay open');
    for (const connection of idle) connection.close();
    await sleep(1000);
    for (const run of [plain, loaded]) assert.equal(run.bad + run.errors, 0, JSON.stringify(run));
    without.push(plain.rps);
    withIdle.push(loaded.rps);
  }
  await sleep(1000);
  const connectionsLeft = await clientConnections(pid, server.port);

  const show = (list) => list.map((rps) => rps.toFixed(0)).join(', ');
  t.diagnostic(`distance checks/s without idle connections: ${show(without)}; with ${idleCount}: ${show(withIdle)}`);
  t.diagnostic(`resident memory per idle connection: ${(perConnection / 1024).toFixed(1)} KiB`);
  t.diagnostic(`client connections still open at the end: ${connectionsLeft}`);
  const ratio = medianRatio(without, withIdle);
  t.diagnostic(`median throughput ratio with the idle connections: ${ratio.toFixed(2)}`);
  assert.ok(ratio >= 0.9, `throughput with the idle connections at ${ratio.toFixed(2)} of without`);
  assert.ok(perConnection < 16 * 1024, `${perConnection.toFixed(0)} bytes per idle connection`);
  assert.equal(connectionsLeft, 0, 'the descriptors are given back');
});
