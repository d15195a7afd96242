// The setting strictRecording over /query against the real database and
// disk: with it on, each refusal (the token's age, its owner, the company,
// the position) with its answer and log, and nothing written; recordings
// that pass, stored with the server's distance; with it off, the same
// requests recorded as sent. The setting is read at every recording.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { graphql, loggedSql, withLog } from './lib/attendance.mjs';
import { createDatabase } from './lib/db.mjs';
import { settingsYaml, startServer } from './lib/server.mjs';

const secret = 'strict-recording-key';
const office = { lat: '-6.175392', lon: '106.827153' }; // company 1, 100 m
const far = { lat: '-6.200000', lon: '106.816666' }; // about 3 km away

const strictLookup = loggedSql("SELECT\n\tM_StaffToken,\n\tLOWER(M_StaffNIP) AS M_StaffNIP,\n\t"
  + "IF(M_StaffEmail = ? AND M_StaffIDGoogleSignIn = ?, 'Y', 'N') AS M_StaffTokenIsOwn,\n\t"
  + "IF(M_StaffM_CompanyID = ?, 'Y', 'N') AS M_StaffCompanyIsOwn\n\tFROM m_staff\n\t"
  + "WHERE M_StaffIsActive = 'Y'\n\tAND M_StaffToken = ?\n\tAND M_StaffID = ?");
const plainLookup = loggedSql("SELECT\n\tM_StaffToken,\n\tLOWER(M_StaffNIP) AS M_StaffNIP\n\tFROM "
  + "m_staff\n\tWHERE M_StaffIsActive = 'Y'\n\tAND M_StaffToken = ?\n\tAND M_StaffID = ?");
const distanceStatements = [
  loggedSql('SELECT\n\tM_CompanyLatitude,\n\tM_CompanyLongitude,\n\tM_CompanyMaxDistance\n\t'
    + "FROM m_company\n\tWHERE M_CompanyIsActive = 'Y'\n\tAND M_CompanyID = ?"),
  loggedSql('SELECT distance_v2(?, ?, ?, ?)'),
  loggedSql("SELECT IF(distance_v2(?, ?, ?, ?) < ?, 'range', 'not range') AS distance_status"),
];

const b64u = (text) => Buffer.from(text).toString('base64url');
// An access token as the login issues it, signed under `key`.
function token(email, google, exp, key = secret) {
  const head = `${b64u('{"alg":"HS256","typ":"JWT"}')}.${b64u(JSON.stringify(
    { M_StaffEmail: email, M_StaffIDGoogleSignIn: google, exp }))}`;
  return `${head}.${crypto.createHmac('sha256', key).update(head).digest('base64url')}`;
}
const later = () => Math.floor(Date.now() / 1000) + 3600;

// Staff of the suite: id -> company, and the token stored in the row.
const staff = {
  401: { company: 1, token: token('s401@example.com', 'g401', later()) },
  402: { company: 1, token: token('s402@example.com', 'g402', Math.floor(Date.now() / 1000) - 3) },
  403: { company: 1, token: token('s401@example.com', 'g401', later() + 1) }, // 401's identity
  404: { company: 13, token: token('s404@example.com', 'g404', later()) }, // inactive company
  405: { company: 1, token: token('s405@example.com', 'g405', later()) },
  406: { company: 1, token: token('S406@Example.com', 'g406', later()) }, // as typed at login
  407: { company: 1, token: token('s407@example.com', 'g407', later(), 'another key') },
};

const clockIn = `mutation ($staff: String!, $company: String!, $lat: String!, $lon: String!,
                  $distance: String!, $photo: String, $token: String!, $selfie: String!) {
  mutationClockInAttendance(T_TransactionM_StaffID: $staff, T_TransactionM_CompanyID: $company,
    T_TransactionCurrentLatitude: $lat, T_TransactionCurrentLongitude: $lon,
    T_TransactionCurrentDistance: $distance, T_TransactionSelfiePhoto: $photo,
    token: $token, isSelfie: $selfie) { status message }
}`;
const distanceCheck = `query ($company: String!, $lat: String!, $lon: String!) {
  queryCheckDistance(M_StaffID: "1", M_CompanyID: $company, CurrentLatitude: $lat,
    CurrentLongitude: $lon) { current_distance }
}`;

const photoBytes = crypto.randomBytes(300);
const photo = `data:image/jpeg;base64,${photoBytes.toString('base64')}`;

// The requests of the table, by name: who records, for which company, from
// where, with what.
const requests = {
  'expired token': { staff: 402, company: '1', ...office, selfie: 'FALSE' },
  'token of another staff member': { staff: 403, company: '1', ...office, selfie: 'FALSE' },
  'token signed under another key': { staff: 407, company: '1', ...office, selfie: 'FALSE' },
  'inactive company': { staff: 404, company: '13', ...office, selfie: 'FALSE' },
  'another company': { staff: 405, company: '12', ...office, selfie: 'FALSE' },
  'outside without a photo': { staff: 401, company: '1', ...far, selfie: 'FALSE' },
  'outside without a photo, isSelfie TRUE': { staff: 401, company: '1', ...far, selfie: 'TRUE' },
  'inside': { staff: 405, company: '1', ...office, selfie: 'FALSE' },
  'outside with a photo, isSelfie FALSE': { staff: 401, company: '1', ...far, selfie: 'FALSE', photo },
  'e-mail address as typed at login': { staff: 406, company: '1', ...office, selfie: 'FALSE' },
};

describe('strictRecording', () => {
  let db;
  let work;
  let document;
  let strict;
  let lenient;

  before(async () => {
    db = await createDatabase('strict_recording');
    await db.query(`INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyLatitude,
      M_CompanyLongitude, M_CompanyMaxDistance, M_CompanyIsActive) VALUES
      (12, 'PT Lain', '-6.9', '107.6', 100, 'Y'), (13, 'PT Tutup', '-6.175392', '106.827153', 100, 'N');`);
    const rows = Object.entries(staff).map(([id, s]) => `(${id}, 'S${id}', 'Staff ${id}',
      's${id}@example.com', 'g${id}', ${s.company}, 'Y', '${s.token}')`);
    await db.query(`INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail,
      M_StaffIDGoogleSignIn, M_StaffM_CompanyID, M_StaffIsActive, M_StaffToken) VALUES ${rows.join(',')};`);
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'absensi-strict-'));
    document = `${work}/documents/`;
    const settings = { ...db.settings, secretkey: secret, document };
    strict = await startServer({ settings: { ...settings, strictRecording: true } });
    lenient = await startServer({ settings });
  });
  after(async () => {
    await strict?.stop();
    await lenient?.stop();
    await db?.drop();
    if (work) await fs.rm(work, { recursive: true, force: true });
  });

  async function rowsOf(staffId) {
    return db.query(`SELECT T_TransactionCurrentDistance, T_TransactionFileName
      FROM t_transaction WHERE T_TransactionM_StaffID = ${staffId} ORDER BY T_TransactionID`);
  }

  async function files() {
    return (await fs.readdir(document, { recursive: true }).catch(() => [])).filter((f) => f.endsWith('.jpg'));
  }

  // Sends the request `name` to `server`; the answer, the log entries, and
  // the rows and files it added.
  async function send(server, name) {
    const r = requests[name];
    const rowsBefore = await rowsOf(r.staff);
    const filesBefore = await files();
    const { result, log } = await withLog(server, () => graphql(server, clockIn, {
      staff: String(r.staff), company: r.company, lat: r.lat, lon: r.lon, distance: '12.5',
      photo: r.photo ?? null, token: staff[r.staff].token, selfie: r.selfie,
    }));
    const rows = (await rowsOf(r.staff)).slice(rowsBefore.length);
    const added = (await files()).filter((f) => !filesBefore.includes(f));
    return { answer: result, log, rows, added };
  }

  // The server's distance for the position of request `name`, as the
  // distance check writes it.
  async function serverDistance(name) {
    const r = requests[name];
    const answer = await graphql(strict, distanceCheck, { company: r.company, lat: r.lat, lon: r.lon });
    return answer.data.queryCheckDistance.current_distance;
  }

  const refusalLine = (name, reason) => {
    const r = requests[name];
    return `strictRecording: clock-in of staff "${r.staff}" at company "${r.company}" refused: ${reason}`;
  };

  test('on: each refusal answers ERR with its reason, logs one line and writes nothing', async () => {
    const outside = await serverDistance('outside without a photo');
    const outOfRange = `Max Distance : 100 meter. Current Distance: ${outside}. Jauh dari area absensi, perlu foto selfie`;
    const cases = [
      { name: 'expired token', reason: 'Token sudah kedaluwarsa, silahkan login ulang',
        before: ['parse token 1: Token is expired'] },
      { name: 'token signed under another key', reason: 'Token tidak valid, silahkan login ulang',
        before: ['parse token 2: signature is invalid'] },
      { name: 'token of another staff member', reason: 'Token bukan milik staff ini, silahkan login ulang',
        before: [strictLookup] },
      { name: 'another company', reason: 'Perusahaan bukan perusahaan staff ini', before: [strictLookup] },
      { name: 'inactive company', reason: 'Perusahaan tidak aktif',
        before: [strictLookup, distanceStatements[0]] },
      { name: 'outside without a photo', reason: outOfRange, before: [strictLookup, ...distanceStatements] },
      { name: 'outside without a photo, isSelfie TRUE', reason: outOfRange,
        before: [strictLookup, ...distanceStatements] },
    ];
    for (const c of cases) {
      const { answer, log, rows, added } = await send(strict, c.name);
      assert.deepEqual(answer, {
        data: { mutationClockInAttendance: { status: 'ERR', message: `ERROR : ${c.reason}` } },
      }, c.name);
      assert.deepEqual(log, [...c.before, refusalLine(c.name, c.reason)], c.name);
      assert.deepEqual(rows, [], c.name);
      assert.deepEqual(added, [], c.name);
    }
  });

  test('on: a recording inside the distance, or outside with a photo, is stored with the server\'s distance', async () => {
    {
      const { answer, log, rows, added } = await send(strict, 'inside');
      assert.deepEqual(answer.data.mutationClockInAttendance,
        { status: 'OK', message: 'Proses Absensi Masuk Berhasil' });
      assert.deepEqual(log, [strictLookup, ...distanceStatements]);
      assert.deepEqual(rows, [[await serverDistance('inside'), '']]);
      assert.deepEqual(added, []);
    }
    {
      // The photo is needed out of range, and stored, whatever isSelfie says.
      const name = 'outside with a photo, isSelfie FALSE';
      const { answer, log, rows, added } = await send(strict, name);
      assert.deepEqual(answer.data.mutationClockInAttendance,
        { status: 'OK', message: 'Proses Absensi Masuk Berhasil' });
      assert.equal(log.length, 5);
      assert.deepEqual(log.slice(0, 4), [strictLookup, ...distanceStatements]);
      assert.match(log[4], /^documentPath: /);
      assert.equal(rows.length, 1);
      assert.equal(rows[0][0], await serverDistance(name));
      assert.match(rows[0][1], /^clockin_s401_.*\.jpg$/);
      assert.equal(added.length, 1);
      assert.deepEqual(await fs.readFile(path.join(document, added[0])), photoBytes);
    }
    {
      // The database compares the token's identity as the login did.
      const { answer } = await send(strict, 'e-mail address as typed at login');
      assert.equal(answer.data.mutationClockInAttendance.status, 'OK');
    }
  });

  test('off: the same requests are recorded as sent', async () => {
    for (const name of ['expired token', 'token of another staff member', 'token signed under another key',
      'inactive company', 'another company', 'outside without a photo']) {
      const { answer, log, rows, added } = await send(lenient, name);
      assert.deepEqual(answer, {
        data: { mutationClockInAttendance: { status: 'OK', message: 'Proses Absensi Masuk Berhasil' } },
      }, name);
      assert.deepEqual(log, [plainLookup], name);
      assert.deepEqual(rows, [['12.5', '']], name);
      assert.deepEqual(added, [], name);
    }
    // isSelfie TRUE without a photo: an empty answer, nothing stored, as ever.
    const { answer, rows } = await send(lenient, 'outside without a photo, isSelfie TRUE');
    assert.deepEqual(answer.data.mutationClockInAttendance, { status: '', message: '' });
    assert.deepEqual(rows, []);
  });

  test('the setting is read at every recording', async () => {
    const server = await startServer({
      settings: { ...db.settings, secretkey: secret, document, strictRecording: false },
    });
    try {
      assert.equal((await send(server, 'another company')).answer.data.mutationClockInAttendance.status, 'OK');
      await fs.writeFile(path.join(server.cwd, 'config.yaml'), settingsYaml(
        { ...db.settings, secretkey: secret, document, strictRecording: 'TRUE' }));
      await server.waitForLine(/config file changed/);
      assert.equal((await send(server, 'another company')).answer.data.mutationClockInAttendance.status, 'ERR');
    } finally {
      await server.stop();
    }
  });
});
