// Mixed traffic of the six workloads for a long while (ABSENSI_SOAK_MINUTES,
// default 10): no failed answer, resident memory after the last minute
// within 10% of after the first, and every descriptor a request opened
// given back at the end.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { stressServer } from './lib/setup.mjs';
import {
  clientConnections, otherDescriptors, residentKiB, runWrk, sleep,
} from './lib/stress.mjs';

const minutes = Number(process.env.ABSENSI_SOAK_MINUTES ?? 10);

let setup;
before(async () => {
  setup = await stressServer('soak');
});
after(() => setup?.close());

test(`${minutes} minutes of mixed traffic`, async (t) => {
  const { server } = setup;
  const pid = server.child.pid;
  const names = Object.keys(setup.workloads);
  // A short round of everything first, so that the pool and the caches
  // are at their working size when the idle state is taken.
  await Promise.all(names.map((name) => runWrk(server, setup.workloads[name], { seconds: 3, connections: 8, threads: 1 })));
  await sleep(1000);
  const idleFiles = await otherDescriptors(pid);

  const samples = [];
  const started = Date.now();
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      samples.push({ at: (Date.now() - started) / 1000, rss: await residentKiB(pid) });
      await sleep(5000);
    }
  })();
  const runs = await Promise.all(names.map((name) =>
    runWrk(server, setup.workloads[name], { seconds: minutes * 60, connections: 8, threads: 1 })));
  sampling = false;
  await sampler;
  await sleep(2000);

  const firstMinute = samples.filter((s) => s.at <= 60).at(-1).rss;
  const lastMinute = samples.at(-1).rss;
  t.diagnostic(names.map((name, i) => `${name} ${runs[i].rps.toFixed(0)}/s`).join(', '));
  t.diagnostic(`resident memory: ${firstMinute} KiB after the first minute, ${lastMinute} KiB after the last`);
  const perMinute = samples.filter((s, i) => i % 12 === 0).map((s) => `${Math.round(s.at)} s ${s.rss}`);
  t.diagnostic(`resident memory (KiB) over the run: ${perMinute.join(', ')}`);
  const files = await otherDescriptors(pid);
  const connections = await clientConnections(pid, server.port);
  t.diagnostic(`descriptors other than sockets: ${idleFiles} idle, ${files} at the end; client connections left: ${connections}`);
  names.forEach((name, i) => assert.equal(runs[i].bad + runs[i].errors, 0, `${name}: ${JSON.stringify(runs[i])}`));
  assert.equal(server.exitStatus, null);
  assert.ok(Math.abs(lastMinute - firstMinute) <= 0.1 * firstMinute, `${firstMinute} KiB, then ${lastMinute} KiB`);
  assert.equal(files, idleFiles);
  assert.equal(connections, 0);
});
