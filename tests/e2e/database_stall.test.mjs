// The database process paused (SIGSTOP) for five seconds under load, on a
// MariaDB of the suite's own: requests that need no database keep being
// answered at once, and every waiting database request completes after the
// resume.
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { graphqlKeepAlive as graphql } from './lib/load.mjs';
import { startOwnMariadb } from './lib/own_mariadb.mjs';
import { startServer } from './lib/server.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const checkQuery = `query ($lat: String!) {
  queryCheckDistance(M_StaffID: "1", M_CompanyID: "1", CurrentLatitude: $lat, CurrentLongitude: "106.827153") {
    status
  }
}`;

describe('a stalled database', () => {
  let db;
  let server;
  let pictures;
  before(async () => {
    db = await startOwnMariadb();
    pictures = await fs.mkdtemp(path.join(os.tmpdir(), 'absensi-stall-'));
    await fs.mkdir(`${pictures}/202401`);
    await fs.writeFile(`${pictures}/202401/a.jpg`, Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3]));
    server = await startServer({ settings: { ...db.settings, clockInFolder: `${pictures}/` } });
  });
  after(async () => {
    await server?.stop();
    await db?.destroy();
    if (pictures) await fs.rm(pictures, { recursive: true, force: true });
  });

  test('costs only the requests that need it, and those complete after the resume', async () => {
    // More clients than the pool has connections, each checking in a loop.
    let running = true;
    const checks = [];
    const clients = Array.from({ length: 100 }, async (_, client) => {
      for (let i = 0; running; ++i) {
        const sent = Date.now();
        const answer = await graphql(server, checkQuery, { lat: String(-6.175392 + client * 1e-5) });
        checks.push({ sent, at: Date.now(), answer });
      }
    });

    // Requests that need no database, one after another: a cached
    // meta-field query (answered on the I/O thread), a new document each
    // time (parsed on a worker), a picture, an unrouted path, the explorer
    // page.
    const probes = [];
    let probing = true;
    const prober = (async () => {
      for (let i = 0; probing; ++i) {
        for (const [kind, send] of [
          ['cached', () => graphql(server, '{ __typename }')],
          ['new document', () => graphql(server, `{ probe${i}: __typename }`)],
          ['picture', () => server.request({ path: '/img/clockin/202401/a.jpg' })],
          ['unrouted', () => server.request({ path: '/nowhere' })],
          ['explorer', () => server.request({ path: '/' })],
        ]) {
          const sent = Date.now();
          const answer = await send();
          probes.push({ kind, sent, took: Date.now() - sent, answer });
        }
        await sleep(20);
      }
    })();

    await sleep(1000);
    const paused = Date.now();
    db.pause();
    await sleep(5000);
    db.resume();
    const resumed = Date.now();
    await sleep(1000);
    probing = false;
    await prober;
    running = false;
    await Promise.all(clients);

    const during = probes.filter((p) => p.sent >= paused + 200 && p.sent < resumed);
    assert.ok(during.length > 20, `only ${during.length} probes during the stall`);
    for (const probe of during) {
      assert.ok(probe.took < 1000, `${probe.kind} took ${probe.took} ms during the stall`);
    }
    for (const probe of probes.filter((p) => p.kind === 'new document')) {
      assert.match(JSON.stringify(probe.answer), /"probe\d+":"Query"/);
    }
    for (const probe of probes.filter((p) => ['picture', 'explorer'].includes(p.kind))) {
      assert.equal(probe.answer.status, 200, probe.kind);
    }

    // Every check got its right answer; those caught by the stall after it.
    assert.equal(server.exitStatus, null);
    for (const { answer } of checks) {
      assert.deepEqual(answer, { data: { queryCheckDistance: { status: 'OK' } } });
    }
    const caught = checks.filter((c) => c.sent < resumed && c.at > paused + 1000);
    assert.ok(caught.length >= 100, `${caught.length} checks waited through the stall`);
    assert.ok(caught.every((c) => c.at >= resumed), 'none completed while the database was paused');
  });
});
