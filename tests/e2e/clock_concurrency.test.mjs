// Recordings from many clients at once: every one answered, every row
// present, every photo whole; and recordings that name the same photo file
// in the same second, of which the later replaces the earlier whole.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { graphql } from './lib/attendance.mjs';
import { createDatabase } from './lib/db.mjs';
import { startServer } from './lib/server.mjs';

const STAFF = 50;
const firstStaff = 101;
const sameSecondStaff = firstStaff + STAFF;

const clock = (field) => `mutation ($staff: String!, $photo: String, $token: String!, $id: String!) {
  ${field}(T_TransactionM_StaffID: $staff, T_TransactionM_CompanyID: "1",
    T_TransactionCurrentLatitude: "-6.2", T_TransactionCurrentLongitude: "106.8",
    T_TransactionCurrentDistance: $id, T_TransactionSelfiePhoto: $photo,
    token: $token, isSelfie: "TRUE") { status message }
}`;
const clockIn = clock('mutationClockInAttendance');
const clockOut = clock('mutationClockOutAttendance');

let db;
let server;
let work;
before(async () => {
  db = await createDatabase('clock_concurrency');
  const values = [];
  for (let id = firstStaff; id <= sameSecondStaff; ++id) {
    values.push(`(${id}, 'C${id}', 'Staff ${id}', 'c${id}@example.com', 'g${id}', 1, 'Y', 'ctok-${id}')`);
  }
  await db.query(`INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail,
    M_StaffIDGoogleSignIn, M_StaffM_CompanyID, M_StaffIsActive, M_StaffToken) VALUES ${values.join(',\n')};`);
  work = await fs.mkdtemp(path.join(os.tmpdir(), 'absensi-concurrency-'));
  server = await startServer({ settings: { ...db.settings, document: `${work}/` } });
});
after(async () => {
  await server?.stop();
  await db?.drop();
  if (work) await fs.rm(work, { recursive: true, force: true });
});

// Sends one recording; `id` goes into the distance column so that the row
// can be matched with the photo sent.
async function send(sent, query, staff, bytes) {
  const id = String(sent.length);
  sent.push({ id, bytes });
  const answer = await graphql(server, query, {
    staff: String(staff), token: `ctok-${staff}`, id,
    photo: `data:image/jpeg;base64,${bytes.toString('base64')}`,
  });
  return answer;
}

async function rowsOf(staffFrom, staffTo) {
  return db.query(`SELECT T_TransactionM_StaffID, T_TransactionCurrentDistance, T_TransactionSelfiePhotoPath
    FROM t_transaction WHERE T_TransactionM_StaffID BETWEEN ${staffFrom} AND ${staffTo}
    ORDER BY T_TransactionID`);
}

async function temporaryFiles() {
  const found = [];
  for (const entry of await fs.readdir(work, { recursive: true })) {
    if (path.basename(entry).startsWith('.')) found.push(entry);
  }
  return found;
}

test('200 recordings of 50 staff members from 50 clients at once: all recorded, every photo whole', async () => {
  const sent = [];
  const answers = await Promise.all(Array.from({ length: STAFF }, async (_, i) => {
    const staff = firstStaff + i;
    const mine = [];
    // One client per staff member, its recordings one after another.
    for (const query of [clockIn, clockOut, clockIn, clockOut]) {
      mine.push(await send(sent, query, staff, crypto.randomBytes(20000 + i * 100)));
    }
    return mine;
  }));
  for (const answer of answers.flat()) {
    assert.equal(answer.errors, undefined, JSON.stringify(answer));
    assert.equal(Object.values(answer.data)[0].status, 'OK');
  }

  const rows = await rowsOf(firstStaff, firstStaff + STAFF - 1);
  assert.equal(rows.length, 4 * STAFF);
  assert.deepEqual(rows.map(([, id]) => Number(id)).sort((a, b) => a - b), sent.map((_, i) => i));
  // A photo file holds the bytes of the latest recording that named it: a
  // staff member's second recording of a type may fall in the same second
  // as the first.
  const latest = new Map();
  for (const [, id, photoPath] of rows) {
    if (!latest.has(photoPath) || Number(id) > Number(latest.get(photoPath))) latest.set(photoPath, id);
  }
  for (const [photoPath, id] of latest) {
    const onDisk = await fs.readFile(path.join(work, photoPath));
    assert.ok(onDisk.equals(sent[Number(id)].bytes), `${photoPath} holds recording ${id} whole`);
  }
  assert.deepEqual(await temporaryFiles(), []);
});

test('recordings of one staff member and type in the same second: every row, one whole photo', async () => {
  let shared = 0;
  for (let attempt = 0; attempt < 3 && shared === 0; ++attempt) {
    const sent = [];
    const photos = Array.from({ length: 10 }, () => crypto.randomBytes(200000));
    // A reader that looks at the photo files while they are written.
    let writing = true;
    const torn = [];
    const reader = (async () => {
      while (writing) {
        for (const entry of await fs.readdir(work, { recursive: true })) {
          if (!path.basename(entry).startsWith(`clockin_c${sameSecondStaff}_`)) continue;
          const seen = await fs.readFile(path.join(work, entry)).catch(() => null);
          if (seen && !photos.some((photo) => seen.equals(photo))) torn.push(`${entry}: ${seen.length} bytes`);
        }
      }
    })();
    const answers = await Promise.all(photos.map((photo) => send(sent, clockIn, sameSecondStaff, photo)));
    writing = false;
    await reader;
    assert.deepEqual(torn, [], 'no reader saw a photo in part');
    for (const answer of answers) assert.equal(answer.data?.mutationClockInAttendance.status, 'OK');

    const rows = (await rowsOf(sameSecondStaff, sameSecondStaff)).slice(-10);
    assert.deepEqual(rows.map(([, id]) => id).sort(), sent.map(({ id }) => id).sort());
    const byPath = new Map();
    for (const row of rows) byPath.set(row[2], [...(byPath.get(row[2]) ?? []), row]);
    for (const [photoPath, group] of byPath) {
      if (group.length > 1) ++shared;
      const onDisk = await fs.readFile(path.join(work, photoPath));
      assert.ok(group.some(([, id]) => onDisk.equals(sent[Number(id)].bytes)),
        `${photoPath} is one of its recordings' photos, whole`);
    }
    assert.deepEqual(await temporaryFiles(), []);
  }
  assert.ok(shared > 0, 'some recordings shared a second');
});
