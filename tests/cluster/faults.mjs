// A bounded load through the cluster's front with one fault in its middle,
// and the checks that nothing answered "OK" was lost or stored twice. Run by
// hand against a running cluster (scripts/cluster start), as root:
//
//   node tests/cluster/faults.mjs --fault kill|partition|none [--seconds 60]
//
// Load: 16 phones, each logging in and clocking in with its new token right
// away, on whatever instance nginx picks, and 4 WebSocket connections
// checking distances one at a time. Faults, at fixed times of the run:
//   kill       node 1 (the writer) killed at 10 s and started again 20 s
//              later; it rejoins by incremental state transfer. Instance 1
//              killed at 40 s and started again at 45 s.
//   partition  node 1 cut off from the other two nodes at 10 s, healed
//              20 s later.
//   none       no fault (for a run over a delayed network).
// Every request has a time-out, the run ends after --seconds, and all
// traffic goes to loopback and to the cluster's own namespaces. In loopback
// mode (scripts/cluster start --loopback) only kill and none run.
import { execFile } from 'node:child_process';
import { parseArgs } from 'node:util';

import WebSocket from 'ws';

import {
  base, clockIn, distanceQuery, errorsOf, front, login, loopback, makeStaff, portBase, root, sleep,
  sql,
} from './lib.mjs';

const { values: options } = parseArgs({
  options: {
    fault: { type: 'string', default: 'none' },
    seconds: { type: 'string', default: '60' },
  },
});
const seconds = Number(options.seconds);
if (!['kill', 'partition', 'none'].includes(options.fault) || !(seconds >= 20 && seconds <= 600)) {
  console.error('usage: faults.mjs --fault kill|partition|none [--seconds 20..600]');
  process.exit(2);
}

// Refused before any load starts, rather than halfway through the run.
if (options.fault === 'partition' && loopback) {
  console.error('faults.mjs: --fault partition needs the nodes\' own network; ' +
    'the cluster runs in loopback mode (scripts/cluster start without --loopback, as root)');
  process.exit(2);
}

const phones = 16;
const sockets = 4;
const started = Date.now();
const at = () => ((Date.now() - started) / 1000).toFixed(1);
const events = [];
const note = (text) => {
  events.push(`${at()} s ${text}`);
  console.log(`${at()} s ${text}`);
};

function cluster(...args) {
  return new Promise((resolve, reject) => {
    execFile(`${root}/scripts/cluster`, args, (error, stdout, stderr) => {
      if (error) reject(new Error(`scripts/cluster ${args.join(' ')}: ${stderr}`));
      else resolve(stdout);
    });
  });
}

// --- The answers, counted by kind --------------------------------------------

const counts = new Map();
// Answers other than success, by second of the run.
const failuresBySecond = new Map();
const count = (key) => {
  counts.set(key, (counts.get(key) ?? 0) + 1);
  if (!/ OK$| connected$/.test(key)) {
    const second = Math.floor((Date.now() - started) / 1000);
    failuresBySecond.set(second, (failuresBySecond.get(second) ?? 0) + 1);
  }
};
const violations = [];
const markers = { ok: new Set(), unsure: new Set() };

// Errors a client may see when its request or its database connection was
// cut by a fault: the instance's database connection broke, nginx lost the
// instance, or the node left the primary component while the statement
// waited (it is refused, or aborted after the wait). They are counted and
// listed, never taken for success. A login's update that fails for any of
// these is answered UPDATE_TOKEN_FAILED.
const cutMessages = [
  /Lost connection/i, /gone away/i, /WSREP has not yet prepared node/i,
  /Not connected to Primary Component/i, /Lock wait timeout exceeded/i,
  /Can't connect/i, /Connection refused/i, /Deadlock/i, /UPDATE_TOKEN_FAILED/,
];
const isCut = (answer) =>
  answer.cut !== undefined || answer.status === 502 || answer.status === 504 ||
  errorsOf(answer).some((message) => cutMessages.some((pattern) => pattern.test(message)));

function describe(answer) {
  if (answer.cut) return `cut: ${answer.cut.cause?.code ?? answer.cut.name}`;
  const errors = errorsOf(answer);
  return errors.length ? `errors: ${errors.join('; ')}` : `HTTP ${answer.status}`;
}

async function phone(index, company, staff, deadline) {
  for (let round = 0; Date.now() < deadline; round++) {
    const member = staff[round % staff.length];
    const loggedIn = await login(front, member);
    const token = loggedIn.body?.data?.loginAttendance?.token;
    if (!token) {
      count(`login ${describe(loggedIn)}`);
      if (!isCut(loggedIn)) violations.push(`${at()} s login ${member.email}: ${describe(loggedIn)}`);
      await sleep(100);
      continue;
    }
    count('login OK');
    const marker = `f${started}-${index}-${round}`;
    const clocked = await clockIn(front, member, company, marker, token);
    const result = clocked.body?.data?.mutationClockInAttendance;
    if (result?.status === 'OK' && errorsOf(clocked).length === 0) {
      count('clock-in OK');
      markers.ok.add(marker);
      continue;
    }
    count(`clock-in ${describe(clocked)}`);
    // A cut request may have stored its row before the cut.
    markers.unsure.add(marker);
    if (!isCut(clocked)) violations.push(`${at()} s clock-in ${marker}: ${describe(clocked)}`);
    await sleep(100);
  }
}

// One WebSocket connection after another ("graphql-transport-ws"), each
// running distance checks one at a time until it breaks or the run ends.
async function watcher(index, company, member, deadline) {
  while (Date.now() < deadline) {
    const ws = new WebSocket(`${front.replace('http', 'ws')}/query`, 'graphql-transport-ws',
      { headers: { Origin: front } });
    const closed = new Promise((resolve) => ws.once('close', resolve));
    ws.on('error', () => {});
    let pending = null;
    ws.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.type === 'connection_ack') pending?.resolve('ack');
      if (message.type === 'next' || message.type === 'error') pending?.resolve(message);
    });
    const wait = (ms) => new Promise((resolve) => {
      pending = { resolve };
      setTimeout(() => resolve('timeout'), ms);
      closed.then(() => resolve('closed'));
    });
    await new Promise((resolve) => { ws.once('open', resolve); closed.then(resolve); });
    if (ws.readyState !== WebSocket.OPEN) {
      count('ws connect failed');
      await sleep(200);
      continue;
    }
    ws.send(JSON.stringify({ type: 'connection_init' }));
    if (await wait(5000) !== 'ack') {
      count('ws init failed');
      ws.terminate();
      continue;
    }
    count('ws connected');
    for (let id = 1; Date.now() < deadline; id++) {
      ws.send(JSON.stringify({
        id: String(id), type: 'subscribe',
        payload: { query: distanceQuery, variables: { staff: member.id, company: String(company) } },
      }));
      const answer = await wait(10000);
      if (answer === 'closed' || answer === 'timeout') {
        count(`ws distance ${answer}`);
        break;
      }
      const data = answer.payload?.data?.queryCheckDistance;
      if (answer.type === 'next' && data?.status === 'OK' && data.selfie === 'FALSE') {
        count('ws distance OK');
      } else {
        const text = JSON.stringify(answer.payload);
        count(`ws distance ${text.slice(0, 120)}`);
        if (!cutMessages.some((pattern) => pattern.test(text))) {
          violations.push(`${at()} s ws ${index}: ${text}`);
        }
        await sleep(100);
      }
    }
    ws.close();
    await Promise.race([closed, sleep(2000)]);
    ws.terminate();
  }
}

// --- Faults ----------------------------------------------------------------------

async function faults(deadline) {
  const until = async (second) => {
    const wait = started + second * 1000 - Date.now();
    if (wait > 0) await sleep(wait);
  };
  if (options.fault === 'kill') {
    // The instance's fault keeps its time however long the node takes to
    // catch up.
    await Promise.all([
      (async () => {
        await until(10);
        await cluster('kill-node', '1');
        note('node 1 killed');
        await until(30);
        note('node 1 starting');
        await cluster('start-node', '1');
        note('node 1 synced');
      })(),
      (async () => {
        await until(40);
        await cluster('kill-instance', '1');
        note('instance 1 killed');
        await until(45);
        await cluster('start-instance', '1');
        note('instance 1 answers');
      })(),
    ]);
  } else if (options.fault === 'partition') {
    await until(10);
    await cluster('partition', '1');
    note('node 1 cut off');
    for (let second = 11; second < 30; second += 3) {
      await until(second);
      note(`node states: ${await nodeStates()}`);
    }
    await until(30);
    await cluster('heal');
    note('healed');
    for (let second = 31; second < 40; second += 2) {
      await until(second);
      note(`node states: ${await nodeStates()}`);
    }
  }
  await until((deadline - started) / 1000);
}

async function nodeStates() {
  const states = [];
  for (const n of [1, 2, 3]) {
    try {
      // Read without waiting for the cluster: a node outside the primary
      // component still answers this.
      const [[state, status]] = await sql(n, `SET SESSION wsrep_sync_wait = 0;
        SELECT MAX(IF(VARIABLE_NAME = 'WSREP_LOCAL_STATE_COMMENT', VARIABLE_VALUE, NULL)),
          MAX(IF(VARIABLE_NAME = 'WSREP_CLUSTER_STATUS', VARIABLE_VALUE, NULL))
        FROM information_schema.GLOBAL_STATUS`);
      states.push(`db${n} ${state}/${status}`);
    } catch {
      states.push(`db${n} down`);
    }
  }
  const haproxy = await fetch(`http://127.0.0.1:${portBase + 7}/;csv`).then((r) => r.text()).catch(() => '');
  const single = haproxy.split('\n').map((line) => line.split(','))
    .filter((f) => f[0] === 'galera-single' && /^db/.test(f[1])).map((f) => `${f[1]}:${f[17]}`);
  return `${states.join(', ')}; haproxy ${single.join(' ')}`;
}

// --- Run ---------------------------------------------------------------------------

const { company, staff } = await makeStaff('fault', phones * 4);
note(`company ${company}, ${staff.length} staff members; fault ${options.fault}; ${seconds} s`);
const deadline = started + seconds * 1000;
await Promise.all([
  faults(deadline),
  ...Array.from({ length: phones }, (_, i) =>
    phone(i, company, staff.slice(i * 4, i * 4 + 4), deadline)),
  ...Array.from({ length: sockets }, (_, i) => watcher(i, company, staff[i], deadline)),
]);
note('load ended');

// Every node synced, and each has applied every write: then their tables
// must agree.
for (let waited = 0; ; waited++) {
  const states = await nodeStates();
  if ((states.match(/Synced\/Primary/g) ?? []).length === 3) break;
  if (waited === 120) {
    violations.push(`nodes not all synced 120 s after the load: ${states}`);
    break;
  }
  await sleep(1000);
}
const checksums = [];
for (const n of [1, 2, 3]) {
  const rows = await sql(n, 'SET SESSION wsrep_sync_wait = 1; CHECKSUM TABLE m_staff, t_transaction');
  checksums.push(rows.map(([table, sum]) => `${table.replace('absensi.', '')} ${sum}`).join(', '));
}
note(`checksums: ${checksums.map((c, i) => `db${i + 1} [${c}]`).join('; ')}`);
if (new Set(checksums).size !== 1) violations.push('the nodes hold different rows');

const rows = new Map((await sql(1, `SELECT T_TransactionCurrentDistance, COUNT(*) FROM t_transaction
  WHERE T_TransactionM_CompanyID = ${company} GROUP BY T_TransactionCurrentDistance`))
  .map(([marker, n]) => [marker, Number(n)]));
let okWithoutRow = 0;
let stored = 0;
for (const marker of markers.ok) {
  if (rows.get(marker) !== 1) {
    okWithoutRow++;
    violations.push(`"OK" clock-in ${marker} has ${rows.get(marker) ?? 0} rows`);
  }
}
for (const marker of markers.unsure) if (rows.has(marker)) stored++;
for (const [marker, n] of rows) if (n > 1) violations.push(`${marker} stored ${n} times`);
for (const marker of rows.keys()) {
  if (!markers.ok.has(marker) && !markers.unsure.has(marker)) violations.push(`${marker} unknown`);
}

console.log('\nanswers:');
for (const [key, n] of [...counts].sort()) console.log(`  ${String(n).padStart(7)}  ${key}`);
console.log(`rows: ${rows.size} markers stored; ${markers.ok.size} "OK" clock-ins, ` +
  `${okWithoutRow} of them without exactly one row; ${markers.unsure.size} cut clock-ins, ` +
  `${stored} of them stored before the cut`);
console.log(`failed answers by second: ${[...failuresBySecond].map(([s, n]) => `${s}: ${n}`).join(', ') || 'none'}`);
console.log(`violations: ${violations.length}`);
for (const line of violations.slice(0, 30)) console.log(`  ${line}`);
console.log(`logs: ${base}/app/*/server.log, ${base}/db/*/error.log`);
process.exit(violations.length ? 1 : 0);
