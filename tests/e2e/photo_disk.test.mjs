// Photos that cannot be stored: a full disk (the photo folder on a small
// tmpfs) and a file standing where the month folder should be. The
// recording answers the write error with its "here" line, leaves no file
// and no row, and the next recording after the fault is cleared is "OK".
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';

import { graphql, withLog } from './lib/attendance.mjs';
import { createDatabase } from './lib/db.mjs';
import { startServer } from './lib/server.mjs';

const run = promisify(execFile);

const clockIn = `mutation ($photo: String) {
  mutationClockInAttendance(T_TransactionM_StaffID: "1", T_TransactionM_CompanyID: "1",
    T_TransactionCurrentLatitude: "-6.2", T_TransactionCurrentLongitude: "106.8",
    T_TransactionCurrentDistance: "10", T_TransactionSelfiePhoto: $photo, token: "tok-1",
    isSelfie: "TRUE") { status message }
}`;
const ok = { data: { mutationClockInAttendance: { status: 'OK', message: 'Proses Absensi Masuk Berhasil' } } };
const photo = (size) => `data:image/jpeg;base64,${crypto.randomBytes(size).toString('base64')}`;

// Every file below `folder`, relative to it.
async function filesBelow(folder) {
  const entries = await fs.readdir(folder, { recursive: true, withFileTypes: true }).catch(() => []);
  return entries.filter((e) => e.isFile())
    .map((e) => path.relative(folder, path.join(e.parentPath ?? e.path, e.name))).sort();
}

describe('photos that cannot be stored', () => {
  let db;
  let work;
  const servers = [];
  before(async () => {
    db = await createDatabase('disk');
    await db.query("UPDATE m_staff SET M_StaffToken = 'tok-1' WHERE M_StaffID = 1");
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'absensi-disk-'));
  });
  after(async () => {
    for (const server of servers) await server.stop();
    await run('umount', [`${work}/full`]).catch(() => {});
    await db?.drop();
    if (work) await fs.rm(work, { recursive: true, force: true });
  });

  const rowCount = async () => Number((await db.query('SELECT COUNT(*) FROM t_transaction'))[0][0]);

  async function serverOver(document) {
    const server = await startServer({ settings: { ...db.settings, document } });
    servers.push(server);
    return server;
  }

  // Runs one fault: `cause` makes it, `clear` takes it away; `message`
  // matches the write error.
  async function showFault(server, document, { cause, clear, message }) {
    const before = await filesBelow(document);
    const rows = await rowCount();
    await cause();
    const { result, log } = await withLog(server, () => graphql(server, clockIn, { photo: photo(100 << 10) }));
    assert.equal(result.data, null, JSON.stringify(result));
    assert.match(result.errors[0].message, message);
    assert.equal(log.at(-1), `here ${result.errors[0].message}`);
    assert.equal(await rowCount(), rows, 'no row');
    await clear();
    assert.deepEqual(await filesBelow(document), before, 'no partial or temporary file');

    const again = await graphql(server, clockIn, { photo: photo(1000) });
    assert.deepEqual(again, ok);
    assert.equal(await rowCount(), rows + 1);
    assert.equal(server.exitStatus, null);
  }

  test('a full disk', async (t) => {
    const mount = `${work}/full`;
    await fs.mkdir(mount);
    try {
      await run('mount', ['-t', 'tmpfs', '-o', 'size=512k', 'tmpfs', mount]);
    } catch (error) {
      t.skip(`mounting a small tmpfs is not permitted here, so a full disk cannot be shown: ${error.message.split('\n')[0]}`);
      return;
    }
    const document = `${mount}/`;
    const server = await serverOver(document);
    // The month folder exists once a first photo is stored.
    assert.deepEqual(await graphql(server, clockIn, { photo: photo(1000) }), ok);
    const filler = `${mount}/filler`;
    await showFault(server, document, {
      async cause() {
        const handle = await fs.open(filler, 'w');
        try {
          for (;;) await handle.write(Buffer.alloc(4096));
        } catch (error) {
          assert.equal(error.code, 'ENOSPC');
        } finally {
          await handle.close();
        }
      },
      clear: () => fs.rm(filler),
      message: /^write .*\/selfie_attachment\/\d{6}\/clockin_k001_[0-9_-]+\.jpg: No space left on device$/,
    });
  });

  test('a file where the month folder should be', async () => {
    const document = `${work}/blocked/`;
    const server = await serverOver(document);
    assert.deepEqual(await graphql(server, clockIn, { photo: photo(1000) }), ok);
    const [month] = await fs.readdir(`${document}selfie_attachment`);
    const folder = `${document}selfie_attachment/${month}`;
    await showFault(server, document, {
      async cause() {
        await fs.rename(folder, `${folder}.aside`);
        await fs.writeFile(folder, 'not a folder');
      },
      async clear() {
        await fs.rm(folder);
        await fs.rename(`${folder}.aside`, folder);
      },
      message: /^open .*\/selfie_attachment\/\d{6}\/clockin_k001_[0-9_-]+\.jpg: Not a directory$/,
    });
  });
});
