// Clock-in and clock-out over /query against the real database and disk:
// the rows and photo files a recording leaves, the answers and log lines of
// every failure, and what each failure leaves behind.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { graphql, loggedSql, withLog } from './lib/attendance.mjs';
import { createDatabase } from './lib/db.mjs';
import { startServer } from './lib/server.mjs';

const selectToken = "SELECT\n\tM_StaffToken,\n\tLOWER(M_StaffNIP) AS M_StaffNIP\n\tFROM m_staff\n\tWHERE M_StaffIsActive = 'Y'\n\tAND M_StaffToken = ?\n\tAND M_StaffID = ?";
const timeZone = 'Asia/Jakarta'; // not UTC, so that the local clock shows
const nullNotAllowed = 'the requested element is null which the schema does not allow';

const fields = {
  in: { field: 'mutationClockInAttendance', type: '1', prefix: 'clockin_', message: 'Proses Absensi Masuk Berhasil' },
  out: { field: 'mutationClockOutAttendance', type: '2', prefix: 'clockout_', message: 'Proses Absensi Pulang Berhasil' },
};

// The mutation; `withPhoto` false leaves the photo argument out.
function mutation(kind, { withPhoto = true } = {}) {
  const photo = withPhoto ? ', T_TransactionSelfiePhoto: $photo' : '';
  const photoVariable = withPhoto ? '$photo: String, ' : '';
  return `mutation ($staff: String!, $company: String!, $lat: String!, $lon: String!, $distance: String!,
                    ${photoVariable}$token: String!, $selfie: String!) {
  ${fields[kind].field}(T_TransactionM_StaffID: $staff, T_TransactionM_CompanyID: $company,
    T_TransactionCurrentLatitude: $lat, T_TransactionCurrentLongitude: $lon,
    T_TransactionCurrentDistance: $distance${photo}, token: $token, isSelfie: $selfie) { status message }
}`;
}

function record(server, kind, args, options) {
  const variables = {
    staff: '1', company: '1', lat: '-6.2000', lon: '106.816666', distance: '150.25',
    token: 'tok-1', selfie: 'TRUE', ...args,
  };
  return withLog(server, () => graphql(server, mutation(kind, options), variables));
}

const photoText = (bytes) => `data:image/jpeg;base64,${bytes.toString('base64')}`;

// Every "YYYY-MM-DD_HH_MM_SS" stamp in the time zone from `from` to `to`.
function stampsBetween(from, to) {
  const format = new Intl.DateTimeFormat('en-CA', {
    timeZone, year: 'numeric', month: '2-digit', day: '2-digit',
    hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23',
  });
  const stamps = new Set();
  for (let t = Math.floor(from / 1000) * 1000; t <= to; t += 1000) {
    const p = Object.fromEntries(format.formatToParts(new Date(t)).map(({ type, value }) => [type, value]));
    stamps.add(`${p.year}-${p.month}-${p.day}_${p.hour}_${p.minute}_${p.second}`);
  }
  return stamps;
}

const rowColumns = `T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID, T_TransactionM_CompanyID,
  T_TransactionClockAbsensi, T_TransactionDate IS NOT NULL, T_TransactionCurrentLatitude,
  T_TransactionCurrentLongitude, T_TransactionCurrentDistance, T_TransactionFileName,
  T_TransactionSelfiePhotoPath, T_TransactionIsActive, T_TransactionCreated IS NOT NULL`;

async function listing(folder) {
  return (await fs.readdir(folder).catch(() => [])).sort();
}

async function exists(file) {
  return fs.stat(file).then(() => true, () => false);
}

describe('clock-in and clock-out', () => {
  let db;
  let server;
  let work;
  let document;
  const servers = [];

  // A server over the suite's database with `document` set as given.
  async function serverWith(documentValue) {
    const started = await startServer({ settings: { ...db.settings, document: documentValue }, env: { TZ: timeZone } });
    servers.push(started);
    return started;
  }

  before(async () => {
    db = await createDatabase('clock');
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'absensi-clock-'));
    document = `${work}/doc/`;
    // Staff 1 and 2 logged in; 3 holds an empty token; 4 is inactive; 6 has
    // no NIP.
    await db.query(`
UPDATE m_staff SET M_StaffToken = CONCAT('tok-', M_StaffID) WHERE M_StaffID IN (1, 2, 4);
UPDATE m_staff SET M_StaffToken = '' WHERE M_StaffID = 3;
INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffIDGoogleSignIn,
                     M_StaffM_CompanyID, M_StaffIsActive, M_StaffToken)
VALUES (6, NULL, 'Tanpa NIP', 'nonip@example.com', '100000000000000000006', 1, 'Y', 'tok-6');`);
    server = await serverWith(document);
  });
  after(async () => {
    for (const s of servers) await s.stop();
    await db?.drop();
    if (work) await fs.rm(work, { recursive: true, force: true });
  });

  const rowCount = async () => Number((await db.query('SELECT COUNT(*) FROM t_transaction'))[0][0]);

  test('with a photo: the file holds the decoded bytes, the row every column', async () => {
    for (const kind of ['in', 'out']) {
      const bytes = crypto.randomBytes(5000);
      const before = Date.now();
      const { result, log } = await record(server, kind, { photo: photoText(bytes) });
      const afterward = Date.now();
      assert.deepEqual(result, { data: { [fields[kind].field]: { status: 'OK', message: fields[kind].message } } });

      const [row] = await db.query(`SELECT ${rowColumns} FROM t_transaction ORDER BY T_TransactionID DESC LIMIT 1`);
      const [type, staff, company, clock, hasDate, lat, lon, distance, fileName, photoPath, active, hasCreated] = row;
      assert.deepEqual([type, staff, company, hasDate, lat, lon, distance, active, hasCreated],
        [fields[kind].type, '1', '1', '1', '-6.2000', '106.816666', '150.25', 'Y', '1']);

      // One instant names the clock text, the month folder and the file.
      const match = /^([a-z]+_)k001_((\d{4})-(\d{2})-\d{2}_(\d{2})_(\d{2})_(\d{2}))\.jpg$/.exec(fileName);
      assert.ok(match, fileName);
      const [, prefix, stamp, year, month, hh, mm, ss] = match;
      assert.equal(prefix, fields[kind].prefix);
      assert.ok(stampsBetween(before, afterward).has(stamp), `${stamp} lies in the request's time`);
      assert.equal(clock, `${hh}:${mm}:${ss}`);
      assert.equal(photoPath, `selfie_attachment/${year}${month}/${fileName}`);

      const folder = `${document}selfie_attachment/${year}${month}/`;
      assert.deepEqual(log, [loggedSql(selectToken), `documentPath: ${folder}`]);
      const file = path.join(document, photoPath);
      assert.ok((await fs.readFile(file)).equals(bytes));
      const umask = process.umask();
      assert.equal((await fs.stat(file)).mode & 0o777, 0o666 & ~umask);
      assert.equal((await fs.stat(folder)).mode & 0o777, 0o777 & ~umask);
      assert.ok(!(await listing(folder)).some((name) => name.startsWith('.')), 'no temporary file left');
    }
  });

  test('isSelfie other than "TRUE": no photo, empty file name and path', async () => {
    const photo = photoText(Buffer.from('not stored'));
    const documentBefore = await listing(`${work}/doc/selfie_attachment`);
    for (const [kind, selfie] of [['in', 'true'], ['out', 'FALSE'], ['in', ''], ['out', 'TRUE ']]) {
      const { result, log } = await record(server, kind, { staff: '2', token: 'tok-2', photo, selfie });
      assert.deepEqual(result.data[fields[kind].field], { status: 'OK', message: fields[kind].message }, selfie);
      assert.deepEqual(log, [loggedSql(selectToken)]);
      const [row] = await db.query(`SELECT ${rowColumns} FROM t_transaction ORDER BY T_TransactionID DESC LIMIT 1`);
      assert.deepEqual([row[0], row[1], row[8], row[9]], [fields[kind].type, '2', '', '']);
      assert.match(row[3], /^\d{2}:\d{2}:\d{2}$/);
    }
    assert.deepEqual(await listing(`${work}/doc/selfie_attachment`), documentBefore);
  });

  test('a photo text without a comma: empty status and message, nothing written', async () => {
    const rows = await rowCount();
    const cases = [
      ['absent', undefined, { withPhoto: false }],
      ['null', null, {}],
      ['empty', '', {}],
      ['no comma', 'data:image/jpeg;base64', {}],
    ];
    for (const [name, photo, options] of cases) {
      const { result, log } = await record(server, 'in', { photo }, options);
      assert.deepEqual(result, { data: { mutationClockInAttendance: { status: '', message: '' } } }, name);
      assert.deepEqual(log, [loggedSql(selectToken), 'Eror Tidak Sesuai Format <nil>'], name);
    }
    assert.equal(await rowCount(), rows);
  });

  test('the payload lies between the first and second comma; line breaks inside it are skipped', async () => {
    const bytes = crypto.randomBytes(300);
    const wrapped = bytes.toString('base64').replace(/.{76}/g, '$&\r\n').replace(/\r\n$/, '\n');
    assert.ok(wrapped.includes('\n'));
    for (const photo of [`data:image/jpeg;base64,${wrapped}`, `x,${bytes.toString('base64')},ignored,too`]) {
      const { result } = await record(server, 'out', { photo });
      assert.equal(result.data.mutationClockOutAttendance.status, 'OK');
      const [[photoPath]] = await db.query('SELECT T_TransactionSelfiePhotoPath FROM t_transaction ORDER BY T_TransactionID DESC LIMIT 1');
      assert.ok((await fs.readFile(path.join(document, photoPath))).equals(bytes));
    }
  });

  test('a payload that is not base64: the decoder\'s error, the month folder made, no file, no row', async () => {
    const fresh = `${work}/fresh/`;
    const other = await serverWith(fresh);
    const rows = await rowCount();
    const cases = [
      ['a,b,c', 'illegal base64 data at input byte 0'],
      ['data:,AAAA\nAA*A', 'illegal base64 data at input byte 7'], // offsets count the line feed
      ['data:,AAA', 'illegal base64 data at input byte 0'], // padding is required
    ];
    for (const [photo, message] of cases) {
      const { result, log } = await record(other, 'in', { photo });
      assert.deepEqual(result, { errors: [{ message, path: ['mutationClockInAttendance'] }], data: null });
      assert.equal(log.length, 3);
      assert.deepEqual([log[0], log[2]], [loggedSql(selectToken), `here ${message}`]);
      assert.match(log[1], new RegExp(`^documentPath: ${fresh}selfie_attachment/\\d{6}/$`));
    }
    assert.equal(await rowCount(), rows);
    const [month] = await listing(`${fresh}selfie_attachment`);
    assert.match(month, /^\d{6}$/);
    assert.deepEqual(await listing(`${fresh}selfie_attachment/${month}`), []);
  });

  test('document without the closing slash is joined as it is', async () => {
    const other = await serverWith(`${work}/plain`);
    const { result, log } = await record(other, 'in', { photo: photoText(Buffer.from('jpeg')) });
    assert.equal(result.data.mutationClockInAttendance.status, 'OK');
    const [[photoPath]] = await db.query('SELECT T_TransactionSelfiePhotoPath FROM t_transaction ORDER BY T_TransactionID DESC LIMIT 1');
    assert.match(log[1], new RegExp(`^documentPath: ${work}/plainselfie_attachment/\\d{6}/$`));
    assert.equal(await fs.readFile(`${work}/plain${photoPath}`, 'utf8'), 'jpeg');
  });

  test('the folder or the file cannot be made: "here" and the error, no row', async () => {
    await fs.writeFile(`${work}/a-file`, 'x');
    const rows = await rowCount();
    const cases = [
      // A missing folder whose parent cannot be made.
      ['/proc/absensi-e2e/', /^mkdir \/proc\/absensi-e2e: /],
      // A parent that is a file: the folder is not tried, the photo's open fails.
      [`${work}/a-file/`, new RegExp(`^open ${work}/a-file/selfie_attachment/\\d{6}/clockout_k001_[0-9_-]+\\.jpg: Not a directory$`)],
    ];
    for (const [documentValue, pattern] of cases) {
      const other = await serverWith(documentValue);
      const { result, log } = await record(other, 'out', { photo: photoText(Buffer.from('jpeg')) });
      assert.equal(result.data, null);
      assert.match(result.errors[0].message, pattern);
      assert.equal(log.at(-1), `here ${result.errors[0].message}`);
      assert.equal(log.length, 3);
    }
    assert.equal(await rowCount(), rows);
  });

  test('a token that does not match: no row in result set, both log lines, nothing written', async () => {
    const rows = await rowCount();
    const files = await listing(document);
    const cases = [
      ['another staff member\'s token', { staff: '1', token: 'tok-2' }, 'sql: no rows in result set'],
      ['no one\'s token', { token: 'tok-999' }, 'sql: no rows in result set'],
      ['the token in other letter case', { token: 'TOK-1' }, 'sql: no rows in result set'],
      ['the token with a trailing blank', { token: 'tok-1 ' }, 'sql: no rows in result set'],
      ['an empty token against a stored one', { token: '' }, 'sql: no rows in result set'],
      ['an inactive staff member', { staff: '4', token: 'tok-4' }, 'sql: no rows in result set'],
      ['a staff member without NIP', { staff: '6', token: 'tok-6' },
        'sql: Scan error on column index 1, name "M_StaffNIP": converting NULL to string is unsupported'],
    ];
    for (const [name, args, message] of cases) {
      const { result, log } = await record(server, 'in', { ...args, photo: photoText(Buffer.from('x')) });
      assert.deepEqual(result, { errors: [{ message, path: ['mutationClockInAttendance'] }], data: null }, name);
      assert.deepEqual(log, [loggedSql(selectToken), `Error m_staff select token: ${message}`,
        `Executing query: ${selectToken}`], name);
    }
    assert.equal(await rowCount(), rows);
    assert.deepEqual(await listing(document), files);
  });

  test('an empty token matching an empty stored one: neither record nor error', async () => {
    const rows = await rowCount();
    for (const kind of ['in', 'out']) {
      const { result, log } = await record(server, kind, { staff: '3', token: '' });
      assert.deepEqual(result, { errors: [{ message: nullNotAllowed, path: [fields[kind].field] }], data: null });
      assert.deepEqual(log, [loggedSql(selectToken), 'Error Token Kosong, Silahkan Login Dulu: <nil>',
        `Executing query: ${selectToken}`]);
    }
    assert.equal(await rowCount(), rows);
  });

  test('a refused insert: the database\'s error; a photo already written stays, no row names it', async () => {
    const rows = await rowCount();
    for (const selfie of ['FALSE', 'TRUE']) {
      const { result, log } = await record(server, 'in', { company: 'abc', selfie, photo: photoText(Buffer.from('kept')) });
      assert.equal(result.data, null);
      assert.match(result.errors[0].message, /^Error 1366 \(22007\): Incorrect integer value: 'abc' for column .*T_TransactionM_CompanyID/);
      assert.deepEqual(result.errors[0].path, ['mutationClockInAttendance']);
      assert.equal(log.length, selfie === 'TRUE' ? 2 : 1, 'the insert is not logged');
      if (selfie === 'TRUE') {
        const folder = log[1].replace('documentPath: ', '');
        const contents = await Promise.all((await listing(folder)).map((name) => fs.readFile(folder + name, 'utf8')));
        assert.ok(contents.includes('kept'), 'the photo stays on disk');
      }
    }
    assert.equal(await rowCount(), rows);
  });

  test('a failing token lookup: the database\'s error and both log lines', async () => {
    await db.query('RENAME TABLE m_staff TO m_staff_away');
    try {
      const { result, log } = await record(server, 'out', {});
      const message = `Error 1146 (42S02): Table '${db.name}.m_staff' doesn't exist`;
      assert.deepEqual(result, { errors: [{ message, path: ['mutationClockOutAttendance'] }], data: null });
      assert.deepEqual(log, [loggedSql(selectToken), `Error m_staff select token: ${message}`,
        `Executing query: ${selectToken}`]);
    } finally {
      await db.query('RENAME TABLE m_staff_away TO m_staff');
    }
  });
});

test('login, then clock-in with the token it returned; a token replaced by a later login is refused', async () => {
  const db = await createDatabase('clock_login');
  const work = await fs.mkdtemp(path.join(os.tmpdir(), 'absensi-clock-login-'));
  const key = `-----BEGIN RSA PRIVATE KEY-----\n${crypto.randomBytes(48).toString('base64')}\n-----END RSA PRIVATE KEY-----\n`;
  const server = await startServer({
    settings: { ...db.settings, secretkey: 'e2e-clock-secret', tokenExpiration: 60, privatekey: 'key.pem', document: `${work}/` },
    files: { 'key.pem': key },
  });
  const login = async () => (await graphql(server, `mutation {
    loginAttendance(email: "budi@example.com", id_google_sign_in: "100000000000000000001") { staff_id token }
  }`)).data.loginAttendance;
  try {
    const first = await login();
    assert.equal(first.staff_id, '1');
    const bytes = crypto.randomBytes(1000);
    const { result } = await record(server, 'in', { staff: first.staff_id, token: first.token, photo: photoText(bytes) });
    assert.deepEqual(result.data.mutationClockInAttendance, { status: 'OK', message: fields.in.message });
    const [[photoPath]] = await db.query('SELECT T_TransactionSelfiePhotoPath FROM t_transaction');
    assert.ok((await fs.readFile(path.join(work, photoPath))).equals(bytes));

    // Tokens carry the issue time in seconds: wait for the next one.
    await new Promise((resolve) => setTimeout(resolve, 1100));
    const second = await login();
    assert.notEqual(second.token, first.token);
    const stale = await record(server, 'out', { token: first.token, selfie: 'FALSE' });
    assert.equal(stale.result.errors[0].message, 'sql: no rows in result set');
    const fresh = await record(server, 'out', { token: second.token, selfie: 'FALSE' });
    assert.equal(fresh.result.data.mutationClockOutAttendance.status, 'OK');
  } finally {
    await server.stop();
    await db.drop();
    await fs.rm(work, { recursive: true, force: true });
  }
});
