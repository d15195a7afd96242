// Staff login over /query against the real database: the record it answers,
// the token it issues and stores, each failure with its answer, its log
// entries and what it leaves in m_staff, and the token lifetime in each form
// the settings file can give it.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { graphql, loggedSql, withLog } from './lib/attendance.mjs';
import { createDatabase, sqlString } from './lib/db.mjs';
import { startServer } from './lib/server.mjs';

const updateToken = "UPDATE m_staff \n\tSET \n\tM_StaffToken = ?,\n\tM_StaffIsLogin = 'Y'\n\tWHERE\n\tM_StaffIsActive = 'Y' \n\tAND M_StaffEmail = ? \n\tAND M_StaffIDGoogleSignIn = ?\n\t";
const selectStaff = "SELECT\n\tM_StaffID,\n\tM_StaffNIP,\n\tM_StaffName,\n\tM_StaffEmail,\n\tM_StaffNoHp,\n\tM_CompanyID,\n\tM_CompanyName,\n\tM_StaffIsActive,\n\tM_StaffIsLogin,\n\tM_StaffToken,\n\tM_StaffIDGoogleSignIn,\n\tM_StaffCreated,\n\tM_StaffLastUpdated\n\tFROM m_staff \n\tjoin m_company\n\tON M_StaffM_CompanyID = M_CompanyID\n\tAND M_CompanyIsActive = 'Y'\n\tAND M_StaffIsActive = 'Y'\n\tAND M_StaffIDGoogleSignIn = ?\n\tAND M_StaffEmail = ?";

const allFields = `staff_id nip name email phone_number company_id company_name is_active
  is_login token expired id_google_sign_in display_name_google_sign_in created_at last_updated_at`;
const loginQuery = `mutation ($email: String!, $id: String!) {
  loginAttendance(email: $email, id_google_sign_in: $id) { ${allFields} }
}`;

const secret = 'e2e-login-secret';

// A PEM block; the body only has to be valid base64.
const pem = (label, body = crypto.randomBytes(48).toString('base64')) =>
  `-----BEGIN ${label}-----\n${body}\n-----END ${label}-----\n`;
const rsaKey = pem('RSA PRIVATE KEY');

const budi = { email: 'budi@example.com', id: '100000000000000000001' };
const siti = { email: 'siti@example.com', id: '100000000000000000002' };
const agus = { email: 'agus@example.com', id: '100000000000000000003' };
const dewi = { email: 'dewi@example.com', id: '100000000000000000004' }; // inactive
const rudi = { email: 'rudi@example.com', id: '100000000000000000005' }; // inactive company

function login(server, who) {
  return withLog(server, () => graphql(server, loginQuery, who));
}

// The staff rows' token columns, by id.
async function tokenColumns(db) {
  const rows = await db.query('SELECT M_StaffID, M_StaffToken, M_StaffIsLogin FROM m_staff ORDER BY M_StaffID');
  return Object.fromEntries(rows.map(([id, token, isLogin]) => [id, { token, isLogin }]));
}

const b64url = (text) => Buffer.from(text).toString('base64url');

// The token's claims, after checking its header and HS256 signature.
function verifiedClaims(token, key = secret) {
  const [header, claims, signature] = token.split('.');
  assert.equal(Buffer.from(header, 'base64url').toString(), '{"alg":"HS256","typ":"JWT"}');
  const expected = crypto.createHmac('sha256', key).update(`${header}.${claims}`).digest('base64url');
  assert.equal(signature, expected);
  assert.doesNotMatch(token, /=/);
  return Buffer.from(claims, 'base64url').toString();
}

const seconds = () => Math.floor(Date.now() / 1000);

describe('login against the demo rows', () => {
  let db;
  let server;
  before(async () => {
    db = await createDatabase('login');
    // A staff member without a staff number, and one whose update the
    // database refuses.
    await db.query(`
INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffIDGoogleSignIn,
                     M_StaffM_CompanyID, M_StaffIsActive)
VALUES (6, NULL, 'Tanpa NIP', 'nonip@example.com', 'g-6', 1, 'Y'),
       (7, 'K007', 'Ditolak', 'refused@example.com', 'g-7', 1, 'Y');
DELIMITER //
CREATE TRIGGER refuse_update BEFORE UPDATE ON m_staff FOR EACH ROW
  IF NEW.M_StaffID = 7 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'update refused'; END IF//
DELIMITER ;`);
    server = await startServer({
      settings: { ...db.settings, secretkey: secret, tokenExpiration: 60, privatekey: 'key.pem' },
      files: { 'key.pem': `a comment before the block\n${rsaKey}` },
    });
  });
  after(async () => {
    await server?.stop();
    await db?.drop();
  });

  test('answers the joined row with the token it stored', async () => {
    const cases = [
      [budi, {
        staff_id: '1', nip: 'K001', name: 'Budi Santoso', email: 'budi@example.com',
        phone_number: '081234567801', company_id: '1', company_name: 'PT Sinar Demo',
        is_active: 'Y', is_login: 'Y', expired: null, id_google_sign_in: '100000000000000000001',
        display_name_google_sign_in: null, created_at: '2024-01-02 08:10:00',
        last_updated_at: '2024-02-01 10:00:00',
      }],
      // NULL phone number, last update and a NULL logged-in mark before.
      [siti, {
        staff_id: '2', nip: 'K002', name: 'Siti Rahayu', email: 'siti@example.com',
        phone_number: null, company_id: '1', company_name: 'PT Sinar Demo',
        is_active: 'Y', is_login: 'Y', expired: null, id_google_sign_in: '100000000000000000002',
        display_name_google_sign_in: null, created_at: '2024-01-02 08:15:00', last_updated_at: null,
      }],
    ];
    for (const [who, expected] of cases) {
      const before = seconds();
      const { result, log } = await login(server, who);
      const after = seconds();
      const { token, ...rest } = result.data.loginAttendance;
      assert.deepEqual(rest, expected);
      assert.deepEqual(log, [loggedSql(updateToken), loggedSql(selectStaff)]);

      const claims = verifiedClaims(token);
      const exp = JSON.parse(claims).exp;
      assert.equal(claims, `{"M_StaffEmail":"${who.email}","M_StaffIDGoogleSignIn":"${who.id}","exp":${exp}}`);
      assert.ok(exp >= before + 3600 && exp <= after + 3600, `${exp} not in ${before}+3600..${after}+3600`);

      const stored = await tokenColumns(db);
      assert.deepEqual(stored[expected.staff_id], { token, isLogin: 'Y' });
    }
  });

  test('the token carries the e-mail address as sent, not as stored', async () => {
    // The column compares case-blind, so the row matches another spelling.
    const sent = { email: 'AGUS@Example.com', id: agus.id };
    const { result } = await login(server, sent);
    const staff = result.data.loginAttendance;
    assert.equal(staff.email, 'agus@example.com');
    assert.equal(staff.created_at, null);
    assert.equal(JSON.parse(verifiedClaims(staff.token)).M_StaffEmail, 'AGUS@Example.com');
  });

  test('each failure: its answer, its log entries and what it leaves behind', async () => {
    const noRows = 'sql: no rows in result set';
    const readBackFailed = (message) => [
      loggedSql(updateToken), loggedSql(selectStaff),
      `Error m_staff select: ${message}`, `Executing query: ${selectStaff}`,
    ];
    const nipNull = 'sql: Scan error on column index 1, name "M_StaffNIP": converting NULL to string is unsupported';
    const cases = [
      { name: 'unknown e-mail address', who: { email: 'nobody@example.com', id: budi.id },
        message: noRows, log: readBackFailed(noRows), changed: [] },
      { name: 'identifier of another staff member', who: { email: budi.email, id: siti.id },
        message: noRows, log: readBackFailed(noRows), changed: [] },
      { name: 'empty arguments', who: { email: '', id: '' },
        message: noRows, log: readBackFailed(noRows), changed: [] },
      { name: 'inactive staff member', who: dewi, message: noRows, log: readBackFailed(noRows), changed: [] },
      // The update does not look at the company: the token is stored.
      { name: 'inactive company', who: rudi, message: noRows, log: readBackFailed(noRows), changed: ['5'] },
      { name: 'NULL staff number', who: { email: 'nonip@example.com', id: 'g-6' },
        message: nipNull, log: readBackFailed(nipNull), changed: ['6'] },
      { name: 'update refused', who: { email: 'refused@example.com', id: 'g-7' },
        message: 'UPDATE_TOKEN_FAILED', log: [loggedSql(updateToken)], changed: [] },
    ];
    for (const c of cases) {
      const before = await tokenColumns(db);
      const { result, log } = await login(server, c.who);
      assert.deepEqual(result, {
        errors: [{ message: c.message, path: ['loginAttendance'] }], data: null,
      }, c.name);
      assert.deepEqual(log, c.log, c.name);
      const after = await tokenColumns(db);
      for (const id of Object.keys(after)) {
        if (c.changed.includes(id)) {
          assert.equal(after[id].isLogin, 'Y', c.name);
          const claims = JSON.parse(verifiedClaims(after[id].token));
          assert.equal(claims.M_StaffEmail, c.who.email, c.name);
        } else {
          assert.deepEqual(after[id], before[id], `${c.name}: row ${id}`);
        }
      }
    }
  });

  test('the key file is read at every login', async () => {
    const keyPath = path.join(server.cwd, 'key.pem');
    const cases = [
      { name: 'PKCS #8 label', file: pem('PRIVATE KEY'),
        line: 'unknown key type "PRIVATE KEY", want "RSA PRIVATE KEY"' },
      { name: 'no PEM block', file: 'not a key\n', line: 'bad key data: not PEM-encoded' },
      // A block whose body is not base64 is passed over.
      { name: 'only a broken block', file: pem('RSA PRIVATE KEY', 'QUJ'), line: 'bad key data: not PEM-encoded' },
      { name: 'missing file', file: null, line: `read key file: open key.pem: No such file or directory` },
      { name: 'a folder', folder: true, line: `read key file: read key.pem: Is a directory` },
      { name: 'broken block, then the key', file: pem('RSA PRIVATE KEY', 'QUJ') + rsaKey, line: null },
    ];
    try {
      for (const c of cases) {
        await fs.rm(keyPath, { recursive: true, force: true });
        if (c.folder) await fs.mkdir(keyPath);
        else if (c.file !== null) await fs.writeFile(keyPath, c.file);
        const before = await tokenColumns(db);
        const { result, log } = await login(server, budi);
        if (c.line === null) {
          assert.equal(result.data.loginAttendance.email, budi.email, c.name);
          continue;
        }
        assert.deepEqual(result, {
          errors: [{ message: 'INTERNAL_SERVER_ERROR', path: ['loginAttendance'] }], data: null,
        }, c.name);
        assert.deepEqual(log, [c.line], c.name);
        assert.deepEqual(await tokenColumns(db), before, c.name);
      }
    } finally {
      await fs.rm(keyPath, { recursive: true, force: true });
      await fs.writeFile(keyPath, rsaKey);
    }
  });

  test('the answer is the same with a valid, a forged or no bearer token', async () => {
    const { result: first } = await login(server, budi);
    const valid = first.data.loginAttendance.token;
    const forged = valid.slice(0, -3) + (valid.endsWith('AAA') ? 'BBB' : 'AAA');
    const answers = [];
    for (const authorization of [undefined, `Bearer ${valid}`, `Bearer ${forged}`]) {
      const headers = { 'Content-Type': 'application/json' };
      if (authorization) headers.Authorization = authorization;
      const response = await server.request({
        method: 'POST', path: '/query', headers,
        body: JSON.stringify({ query: loginQuery, variables: budi }),
      });
      assert.equal(response.status, 200);
      const { token, ...rest } = JSON.parse(response.body).data.loginAttendance;
      verifiedClaims(token);
      answers.push(rest);
    }
    assert.deepEqual(answers[1], answers[0]);
    assert.deepEqual(answers[2], answers[0]);
  });
});

describe('settings that make issuing fail', () => {
  let db;
  before(async () => { db = await createDatabase('login_settings'); });
  after(async () => { await db?.drop(); });

  test('no key file setting, an empty secret, a lifetime that overflows', async () => {
    const cases = [
      { name: 'privatekey missing', settings: { secretkey: secret },
        message: 'INTERNAL_SERVER_ERROR', log: ['read key file: open : No such file or directory'] },
      { name: 'secretkey missing', settings: { privatekey: 'key.pem' },
        message: 'GENERATE_TOKEN_FAILED', log: [] },
      { name: 'secretkey empty', settings: { privatekey: 'key.pem', secretkey: '' },
        message: 'GENERATE_TOKEN_FAILED', log: [] },
      { name: 'lifetime overflows', settings: { privatekey: 'key.pem', secretkey: secret, tokenExpiration: 153722868 },
        message: 'GENERATE_TOKEN_FAILED', log: [] },
    ];
    for (const c of cases) {
      const server = await startServer({ settings: { ...db.settings, ...c.settings }, files: { 'key.pem': rsaKey } });
      try {
        const before = await tokenColumns(db);
        const { result, log } = await login(server, budi);
        assert.deepEqual(result, { errors: [{ message: c.message, path: ['loginAttendance'] }], data: null }, c.name);
        assert.deepEqual(log, c.log, c.name);
        assert.deepEqual(await tokenColumns(db), before, c.name);
      } finally {
        await server.stop();
      }
    }
  });
});

describe('token lifetime', () => {
  let db;
  before(async () => { db = await createDatabase('login_lifetime'); });
  after(async () => { await db?.drop(); });

  test('tokenExpiration in every form the settings reader takes', async () => {
    const cases = [
      { name: 'number', yaml: 'tokenExpiration: 90\n', minutes: 90 },
      { name: 'quoted text', yaml: 'tokenExpiration: "90"\n', minutes: 90 },
      { name: 'fraction of zeros', yaml: 'tokenExpiration: 90.0\n', minutes: 90 },
      { name: 'fraction', yaml: 'tokenExpiration: 1.5\n', minutes: 1 },
      { name: 'text that is no number', yaml: 'tokenExpiration: abc\n', minutes: 0 },
      { name: 'negative', yaml: 'tokenExpiration: -5\n', minutes: -5 },
      { name: 'missing', yaml: '', minutes: 0 },
      { name: 'environment over the file', yaml: 'tokenExpiration: 5\n', env: { TOKENEXPIRATION: '90' }, minutes: 90 },
      { name: 'empty environment ignored', yaml: 'tokenExpiration: 5\n', env: { TOKENEXPIRATION: '' }, minutes: 5 },
    ];
    // Each its own server; the logins go one after another (one row).
    const servers = await Promise.all(cases.map((c) => startServer({
      settings: { ...db.settings, secretkey: secret, privatekey: 'key.pem' },
      extraYaml: c.yaml, env: c.env, files: { 'key.pem': rsaKey },
    })));
    try {
      for (const [i, c] of cases.entries()) {
        const before = seconds();
        const { result } = await login(servers[i], budi);
        const after = seconds();
        const { exp } = JSON.parse(verifiedClaims(result.data.loginAttendance.token));
        const lifetime = c.minutes * 60;
        assert.ok(exp >= before + lifetime && exp <= after + lifetime,
          `${c.name}: exp ${exp} not in ${before + lifetime}..${after + lifetime}`);
      }
    } finally {
      await Promise.all(servers.map((s) => s.stop()));
    }
  });
});
