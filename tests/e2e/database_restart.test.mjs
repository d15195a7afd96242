// The database stopped for five seconds under load and started again, on a
// MariaDB of the suite's own: the service stays up, answers every request
// with the contract's answers, is right again soon after the database is
// back, and stores no recording twice.
//
// ABSENSI_RESTART_LOAD_SECONDS sets how long the load runs (default 15;
// scripts/stress runs it for 60).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { graphqlKeepAlive as graphql } from './lib/load.mjs';
import { startOwnMariadb } from './lib/own_mariadb.mjs';
import { startServer } from './lib/server.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const loadSeconds = Number(process.env.ABSENSI_RESTART_LOAD_SECONDS ?? 15);
const outageMs = 5000;

const checkQuery = `query ($lat: String!) {
  queryCheckDistance(M_StaffID: "1", M_CompanyID: "1", CurrentLatitude: $lat, CurrentLongitude: "106.827153") {
    status
  }
}`;
const clockInQuery = `mutation ($distance: String!) {
  mutationClockInAttendance(T_TransactionM_StaffID: "1", T_TransactionM_CompanyID: "1",
    T_TransactionCurrentLatitude: "-6.175392", T_TransactionCurrentLongitude: "106.827153",
    T_TransactionCurrentDistance: $distance, token: "tok-1", isSelfie: "FALSE") { status message }
}`;

// Errors after which a statement's outcome is unknown: the connection was
// lost while it ran.
const lostMidStatement = /^Error (2013|2006|2026|2055|1053|1927) /;

describe('a database restarted under load', () => {
  let db;
  let server;
  before(async () => {
    db = await startOwnMariadb();
    await db.query("UPDATE m_staff SET M_StaffToken = 'tok-1' WHERE M_StaffID = 1");
    server = await startServer({ settings: db.settings });
  });
  after(async () => {
    await server?.stop();
    await db?.destroy();
  });

  test('costs only the requests of the outage, and stores nothing twice', async (t) => {
    let running = true;
    const answers = [];
    const send = async (kind, query, variables) => {
      const sent = Date.now();
      let answer;
      try {
        answer = await graphql(server, query, variables);
      } catch (error) {
        answer = { transportFailure: String(error) };
      }
      answers.push({ kind, sent, at: Date.now(), answer, variables });
    };
    const clockers = Array.from({ length: 24 }, async (_, client) => {
      for (let i = 0; running; ++i) {
        await send('clock-in', clockInQuery, { distance: `r${client}-${i}` });
      }
    });
    const checkers = Array.from({ length: 24 }, async (_, client) => {
      for (let i = 0; running; ++i) {
        await send('check', checkQuery, { lat: String(-6.175392 + client * 1e-5) });
      }
    });

    const stopAt = Math.max(2000, (loadSeconds * 1000 - outageMs) / 3);
    await sleep(stopAt);
    const stopped = Date.now();
    await db.stop();
    await sleep(outageMs);
    await db.start();
    const back = Date.now();
    await sleep(Math.max(4000, loadSeconds * 1000 - stopAt - outageMs));
    running = false;
    await Promise.all([...clockers, ...checkers]);
    assert.equal(server.exitStatus, null, server.stderr.slice(-2000));

    // Every request got an answer of the contract: its record, or an error
    // entry (a clock-in's failed insert also carries "ERR" in its record,
    // which the error drops).
    const field = { 'clock-in': 'mutationClockInAttendance', check: 'queryCheckDistance' };
    for (const { kind, answer } of answers) {
      assert.ok(!answer.transportFailure, `${kind}: ${answer.transportFailure}`);
      const record = answer.data?.[field[kind]];
      if (record) {
        assert.equal(record.status, 'OK', JSON.stringify(answer));
      } else {
        assert.equal(answer.data, null, JSON.stringify(answer));
        assert.equal(answer.errors.length, 1, JSON.stringify(answer));
        assert.match(answer.errors[0].message, /^Error \d+ \(/, JSON.stringify(answer));
      }
    }
    const failed = answers.filter((a) => !a.answer.data);
    assert.ok(failed.length > 0, 'the outage was felt');
    assert.ok(failed.every((a) => a.at >= stopped - 100), 'no failure before the database stopped');
    const late = answers.filter((a) => a.sent >= back + 2000);
    assert.ok(late.length > 50, `only ${late.length} requests after the database came back`);
    for (const a of late) assert.ok(a.answer.data, `wrong 2 s after the database was back: ${JSON.stringify(a.answer)}`);

    // Every "OK" clock-in has exactly one row; a row without one belongs to
    // a request whose connection was lost while its insert ran.
    const rows = await db.query('SELECT T_TransactionCurrentDistance, COUNT(*) FROM t_transaction GROUP BY 1');
    const stored = new Map(rows.map(([distance, count]) => [distance, Number(count)]));
    const clockIns = new Map(answers.filter((a) => a.kind === 'clock-in').map((a) => [a.variables.distance, a]));
    for (const [distance, count] of stored) {
      assert.equal(count, 1, `${distance} stored ${count} times`);
      const answer = clockIns.get(distance)?.answer;
      assert.ok(answer, `a row nobody sent: ${distance}`);
      if (!answer.data) {
        assert.match(answer.errors[0].message, lostMidStatement, `row ${distance} for ${JSON.stringify(answer)}`);
      }
    }
    for (const [distance, { answer }] of clockIns) {
      if (answer.data) assert.equal(stored.get(distance), 1, `OK answer without its row: ${distance}`);
    }

    const texts = new Set(failed.map((a) => a.answer.errors[0].message.replace(/'[^']*'/g, "'…'")));
    t.diagnostic(`${answers.length} answers, ${failed.length} errors during the outage: ${[...texts].join(' | ')}`);
    t.diagnostic(`${[...stored.keys()].filter((d) => !clockIns.get(d)?.answer.data).length} rows whose answer was a lost connection`);

    // The pool replaced its broken connections and holds no more than its limit.
    const [[connected]] = await db.query(
      "SELECT COUNT(*) FROM information_schema.processlist WHERE User = 'absensi_own'");
    assert.ok(Number(connected) <= 64, `${connected} connections`);
  });
});
