// The distance check over /query against the real database: the answer
// texts in and out of range, how the distance is written, the failures of
// each of its three statements with their log lines, and that nothing is
// sent after a failed statement.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { graphql, loggedSql, withLog } from './lib/attendance.mjs';
import { createDatabase } from './lib/db.mjs';
import { startServer } from './lib/server.mjs';

const selectCompany = "SELECT\n\tM_CompanyLatitude,\n\tM_CompanyLongitude,\n\tM_CompanyMaxDistance\n\tFROM m_company\n\tWHERE M_CompanyIsActive = 'Y'\n\tAND M_CompanyID = ?";
const selectDistance = 'SELECT distance_v2(?, ?, ?, ?)';
const selectRange = "SELECT IF(distance_v2(?, ?, ?, ?) < ?, 'range', 'not range') AS distance_status";

const checkQuery = `query ($staff: String!, $company: String!, $lat: String!, $lon: String!) {
  queryCheckDistance(M_StaffID: $staff, M_CompanyID: $company, CurrentLatitude: $lat, CurrentLongitude: $lon) {
    status message selfie max_distance current_distance unit
  }
}`;

const outOfRange = (max, current) => ({
  status: 'OK',
  message: `Max Distance : ${max} meter. Current Distance: ${current}. Jauh dari area absensi, perlu foto selfie`,
  selfie: 'TRUE', max_distance: String(max), current_distance: current, unit: 'm',
});
const inRange = (max, current) => ({
  status: 'OK', message: 'Masih dalam jarak absensi',
  selfie: 'FALSE', max_distance: String(max), current_distance: current, unit: 'm',
});

function check(server, { staff = '1', company = '1', lat, lon = '0' }) {
  return withLog(server, () => graphql(server, checkQuery, { staff, company, lat, lon }));
}

describe('with a distance function that answers what the test asks', () => {
  let db;
  let server;
  before(async () => {
    db = await createDatabase('distance');
    // The phone's latitude is the distance; the longitude steers failures:
    // "null" gives NULL, "fail-second" refuses every second call (the range
    // statement, after the distance statement has passed).
    await db.query(`
CREATE TABLE calls (n INT NOT NULL);
INSERT INTO calls VALUES (0);
DROP FUNCTION distance_v2;
DELIMITER //
CREATE FUNCTION distance_v2(lat1 VARCHAR(64), lon1 VARCHAR(64), lat2 VARCHAR(64), lon2 VARCHAR(64))
RETURNS DOUBLE MODIFIES SQL DATA
BEGIN
  IF lon1 = 'null' THEN RETURN NULL; END IF;
  IF lon1 = 'fail-second' THEN
    UPDATE calls SET n = n + 1;
    IF (SELECT n FROM calls) % 2 = 0 THEN
      SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'second call refused';
    END IF;
  END IF;
  RETURN CAST(lat1 AS DOUBLE);
END//
DELIMITER ;
INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyLatitude, M_CompanyLongitude,
                       M_CompanyMaxDistance, M_CompanyIsActive)
VALUES (3, 'No maximum', '-6.1', '106.8', NULL, 'Y'),
       (4, 'No position', NULL, '106.8', 100, 'Y'),
       (5, 'Far', '-6.1', '106.8', 2147483647, 'Y');`);
    server = await startServer({ settings: db.settings });
  });
  after(async () => {
    await server?.stop();
    await db?.drop();
  });

  test('answers in and out of range; the distance as its shortest fixed-point text', async () => {
    const cases = [
      ['12.5', inRange(100, '12.5')],
      ['150.25', outOfRange(100, '150.25')],
      ['100', outOfRange(100, '100')], // equal to the maximum is out of range
      ['99.99999999999999', inRange(100, '99.99999999999999')],
      ['150.0', outOfRange(100, '150')],
      ['0.5', inRange(100, '0.5')],
      ['0.000015', inRange(100, '0.000015')],
      ['1e21', outOfRange(100, '1000000000000000000000')],
      ['123456789.125', outOfRange(100, '123456789.125')],
    ];
    for (const [lat, expected] of cases) {
      const { result, log } = await check(server, { lat });
      assert.deepEqual(result, { data: { queryCheckDistance: expected } }, lat);
      assert.deepEqual(log, [loggedSql(selectCompany), loggedSql(selectDistance), loggedSql(selectRange)]);
    }
    // The largest maximum the column holds, written in full.
    const { result } = await check(server, { company: '5', lat: '2147483646.5' });
    assert.deepEqual(result.data.queryCheckDistance, inRange(2147483647, '2147483646.5'));
  });

  test('the staff id is not used', async () => {
    const answers = [];
    for (const staff of ['', '1', '999', "x' OR 1=1"]) {
      answers.push((await check(server, { staff, lat: '12.5' })).result);
    }
    for (const answer of answers) assert.deepEqual(answer, answers[0]);
  });

  test('beside a query with no implementation the check still runs to its end', async () => {
    const { result, log } = await withLog(server, () => graphql(server, `{
  missing: searchStaffByEmail(email: "budi@example.com") { staff_id }
  queryCheckDistance(M_StaffID: "1", M_CompanyID: "1", CurrentLatitude: "12.5", CurrentLongitude: "0") { status }
}`));
    assert.equal(result.data, null);
    assert.deepEqual(result.errors, [{ message: 'internal system error', path: ['missing'] }]);
    // The fault's stack trace follows without a date prefix, so look in the
    // whole text.
    const text = log.join('\n');
    for (const sql of [selectCompany, selectDistance, selectRange]) assert.ok(text.includes(loggedSql(sql)), sql);
  });

  test('a failed statement: its error, its two log lines, and no later statement sent', async () => {
    const cases = [
      { name: 'inactive company', company: '2', lat: '1', failing: selectCompany,
        line: 'Error m_company select max distance: ', message: 'sql: no rows in result set' },
      { name: 'unknown company', company: '999', lat: '1', failing: selectCompany,
        line: 'Error m_company select max distance: ', message: 'sql: no rows in result set' },
      { name: 'NULL maximum', company: '3', lat: '1', failing: selectCompany,
        line: 'Error m_company select max distance: ',
        message: 'sql: Scan error on column index 2, name "M_CompanyMaxDistance": converting NULL to int64 is unsupported' },
      { name: 'NULL office position', company: '4', lat: '1', failing: selectCompany,
        line: 'Error m_company select max distance: ',
        message: 'sql: Scan error on column index 0, name "M_CompanyLatitude": converting NULL to string is unsupported' },
      { name: 'NULL distance', lat: '1', lon: 'null', failing: selectDistance,
        line: 'Error distance_v2 select current distance: ',
        message: 'sql: Scan error on column index 0, name "distance_v2(?, ?, ?, ?)": converting NULL to float64 is unsupported' },
      { name: 'range statement refused', lat: '1', lon: 'fail-second', failing: selectRange,
        line: 'Error distance_v2 select distance status: ', message: 'Error 1644 (45000): second call refused' },
    ];
    const order = [selectCompany, selectDistance, selectRange];
    for (const c of cases) {
      const { result, log } = await check(server, c);
      assert.equal(result.data, null, c.name);
      assert.equal(result.errors.length, 1, c.name);
      assert.equal(result.errors[0].message, c.message, c.name);
      assert.deepEqual(result.errors[0].path, ['queryCheckDistance'], c.name);
      const sent = order.slice(0, order.indexOf(c.failing) + 1).map(loggedSql);
      assert.deepEqual(log, [...sent, c.line + c.message, `Executing query: ${c.failing}`], c.name);
    }
  });
});

test('with the real distance function: at the office in range, a kilometre away out of range', async () => {
  const db = await createDatabase('distance_real');
  const server = await startServer({ settings: db.settings });
  try {
    // Company 1's office: -6.175392, 106.827153, at most 100 m.
    const atOffice = await check(server, { lat: '-6.175392', lon: '106.827153' });
    assert.deepEqual(atOffice.result.data.queryCheckDistance, inRange(100, '0'));

    const [[metres]] = await db.query("SELECT distance_v2('-6.184392', '106.827153', '-6.175392', '106.827153')");
    const away = await check(server, { lat: '-6.184392', lon: '106.827153' });
    const answer = away.result.data.queryCheckDistance;
    assert.equal(answer.selfie, 'TRUE');
    assert.equal(Number(answer.current_distance), Number(metres));
    assert.ok(Math.abs(Number(answer.current_distance) - 1000.7) < 1, answer.current_distance);
  } finally {
    await server.stop();
    await db.drop();
  }
});
