// The two traps of writing on more than one Galera node, shown through the
// real service, and the settings that avoid them. Run by hand against a
// running cluster (scripts/cluster start), as root:
//
//   ABSENSI_BIN_DIR=$PWD/build-release/bin node --test tests/cluster/traps.test.mjs
//
// Each test starts two instances of its own, one on node 1 and one on node
// 2 (or both on HAProxy's one-writer port), works on staff members of its
// own, and stops its instances. About half a minute in all.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import {
  clockIn, errorsOf, haproxy, inParallel, login, makeStaff, sql, startInstance,
} from './lib.mjs';

const started = [];
after(async () => {
  await Promise.all(started.map((instance) => instance.stop()));
});

async function pair(targets) {
  const instances = await Promise.all(targets.map((target) => startInstance(target)));
  started.push(...instances);
  return instances;
}

async function stopAll(instances) {
  await Promise.all(instances.map((instance) => instance.stop()));
}

// Both logins of one staff member at the same moment, on two instances;
// counts the logins refused.
async function concurrentLogins(targets, staff, rounds) {
  const [a, b] = await pair(targets);
  const refused = [];
  await inParallel(rounds, 8, async (i) => {
    const member = staff[i % staff.length];
    const answers = await Promise.all([login(a.url, member), login(b.url, member)]);
    for (const answer of answers) refused.push(...errorsOf(answer));
  });
  await stopAll([a, b]);
  return refused;
}

test('concurrent logins of one staff member on two nodes fail certification; one writer takes them all', async () => {
  const { staff } = await makeStaff('cert', 4);
  // Few staff members, so that both nodes often update the same row at once.
  const onTwoNodes = await concurrentLogins([{ node: 1 }, { node: 2 }], staff, 400);
  const viaOneWriter = await concurrentLogins(
    [{ haproxyPort: haproxy.single }, { haproxyPort: haproxy.single }], staff, 400);
  console.log(`two writers: ${onTwoNodes.length} of 800 logins refused; one writer: ${viaOneWriter.length}`);
  // The update that loses certification is refused with a deadlock, which
  // the login reports as its own code.
  assert.ok(onTwoNodes.length > 0, 'no login lost certification on two writers');
  assert.deepEqual([...new Set(onTwoNodes)], ['UPDATE_TOKEN_FAILED']);
  assert.deepEqual(viaOneWriter, []);
});

// A login on instance `a` and, right after its answer, the clock-in with its
// token on instance `b`; counts clock-ins that did not find the token.
async function loginThenClockIn(a, b, company, staff, rounds) {
  const missed = [];
  const failed = [];
  await inParallel(rounds, 8, async (i) => {
    const member = staff[i % staff.length];
    const answer = await login(a.url, member);
    assert.deepEqual(errorsOf(answer), []);
    const token = answer.body.data.loginAttendance.token;
    const clock = await clockIn(b.url, member, company, `trap-${i}`, token);
    const errors = errorsOf(clock);
    if (errors.includes('sql: no rows in result set')) missed.push(i);
    else if (errors.length) failed.push(...errors);
  });
  assert.deepEqual(failed, []);
  return missed.length;
}

// Large writes on node 1 while `body` runs: each one takes node 2's applier
// a while, and writes committed on node 1 behind it wait in node 2's queue.
async function whileNodeOneWritesMuch(body) {
  await sql(1, `CREATE DATABASE IF NOT EXISTS absensi_run;
    CREATE TABLE IF NOT EXISTS absensi_run.filler (id INT PRIMARY KEY, v INT NOT NULL);
    INSERT IGNORE INTO absensi_run.filler SELECT seq, 0 FROM seq_1_to_20000;`);
  let running = true;
  const writer = (async () => {
    while (running) await sql(1, 'UPDATE absensi_run.filler SET v = v + 1');
  })();
  try {
    return await body();
  } finally {
    running = false;
    await writer;
  }
}

async function setSyncWait(value) {
  for (const n of [1, 2, 3]) await sql(n, `SET GLOBAL wsrep_sync_wait = ${value}`);
}

test('a clock-in on another node can miss the token its login just stored, unless reads wait for the cluster', async () => {
  const [[saved]] = await sql(2, 'SELECT @@GLOBAL.wsrep_sync_wait');
  const { company, staff } = await makeStaff('stale', 64);
  const rounds = 600;
  try {
    // A session takes the global value when it connects, so each phase
    // starts instances of its own after the change.
    await setSyncWait(0);
    let [a, b] = await pair([{ node: 1 }, { node: 2 }]);
    const withoutWait = await whileNodeOneWritesMuch(
      () => loginThenClockIn(a, b, company, staff, rounds));
    await stopAll([a, b]);

    await setSyncWait(1);
    [a, b] = await pair([{ node: 1 }, { node: 2 }]);
    const withWait = await whileNodeOneWritesMuch(
      () => loginThenClockIn(a, b, company, staff, rounds));
    await stopAll([a, b]);
    console.log(`wsrep_sync_wait 0: ${withoutWait} of ${rounds} clock-ins missed the token; 1: ${withWait}`);
    assert.ok(withoutWait > 0, 'no clock-in read a stale token without wsrep_sync_wait');
    assert.equal(withWait, 0);
  } finally {
    await setSyncWait(saved);
  }
});
