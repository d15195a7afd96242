// A database that makes every statement wait, as one a network hop away
// does: requests that wait on it wait side by side, and requests that need
// no database are not held up behind them.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { graphql } from './lib/attendance.mjs';
import { createDatabase } from './lib/db.mjs';
import { startServer } from './lib/server.mjs';

const checkQuery = `query ($staff: String!, $company: String!, $lat: String!, $lon: String!) {
  queryCheckDistance(M_StaffID: $staff, M_CompanyID: $company, CurrentLatitude: $lat, CurrentLongitude: $lon) {
    status selfie
  }
}`;

const check = (server, i) => graphql(server, checkQuery,
  { staff: '1', company: '1', lat: String(-6.175392 + i * 1e-6), lon: '106.827153' });

describe('with a distance function that waits one second', () => {
  let db;
  let server;
  before(async () => {
    db = await createDatabase('slow');
    // A check computes the distance twice, so it waits two seconds.
    await db.query(`
DROP FUNCTION distance_v2;
DELIMITER //
CREATE FUNCTION distance_v2(lat1 VARCHAR(64), lon1 VARCHAR(64), lat2 VARCHAR(64), lon2 VARCHAR(64))
RETURNS DOUBLE NOT DETERMINISTIC NO SQL
BEGIN
  DO SLEEP(1);
  RETURN ABS(CAST(lat1 AS DOUBLE) - CAST(lat2 AS DOUBLE)) * 111000;
END//
DELIMITER ;`);
    server = await startServer({ settings: db.settings });
  });
  after(async () => {
    await server?.stop();
    await db?.drop();
  });

  test('64 concurrent distance checks wait side by side', async () => {
    const started = Date.now();
    const answers = await Promise.all(Array.from({ length: 64 }, (_, i) => check(server, i)));
    const elapsed = Date.now() - started;
    for (const answer of answers) {
      assert.deepEqual(answer, { data: { queryCheckDistance: { status: 'OK', selfie: 'FALSE' } } });
    }
    // One check alone takes 2 s; in turns of fewer than 64 they would take
    // at least 4.
    assert.ok(elapsed < 3500, `64 checks took ${elapsed} ms`);
  });

  test('requests that need no database are answered while more checks wait than the pool holds', async () => {
    const checks = [];
    let firstCheckAnswered = Infinity;
    for (let i = 0; i < 100; ++i) {
      checks.push(check(server, i).then((answer) => {
        firstCheckAnswered = Math.min(firstCheckAnswered, Date.now());
        return answer;
      }));
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
    // New documents, so that each is parsed and validated on a worker.
    const noDatabase = [
      graphql(server, '{ waiting: __typename }'),
      graphql(server, '{ __schema { queryType { name } mutationType { name } } }'),
      graphql(server, '{ __type(name: "Staff") { name } }'),
      server.request({ path: '/nowhere' }),
      server.request({ path: '/' }),
    ].map((pending) => pending.then((answer) => ({ answer, at: Date.now() })));
    const answered = await Promise.all(noDatabase);
    assert.deepEqual(answered[0].answer, { data: { waiting: 'Query' } });
    assert.deepEqual(answered[1].answer,
      { data: { __schema: { queryType: { name: 'Query' }, mutationType: { name: 'Mutation' } } } });
    assert.deepEqual(answered[2].answer, { data: { __type: { name: 'Staff' } } });
    assert.equal(answered[3].answer.status, 404);
    for (const { at } of answered) {
      assert.ok(at < firstCheckAnswered, 'answered before any database request could be');
    }
    for (const answer of await Promise.all(checks)) {
      assert.equal(answer.data.queryCheckDistance.status, 'OK');
    }
  });
});
