// A server for the stress suites over a database of the suite's own, with
// a key file for logins, staff 2 holding the token "tok-2" for clock-ins,
// photo folders in a temporary directory, and the workloads' request
// bodies written there.
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { createDatabase } from '../../e2e/lib/db.mjs';
import { startServer } from '../../e2e/lib/server.mjs';
import { writeWorkloads } from './stress.mjs';

export async function stressServer(label) {
  const db = await createDatabase(label);
  await db.query("UPDATE m_staff SET M_StaffToken = 'tok-2' WHERE M_StaffID = 2");
  const work = await fs.mkdtemp(path.join(os.tmpdir(), `absensi-stress-${label}-`));
  const { privateKey } = crypto.generateKeyPairSync('rsa', {
    modulusLength: 2048, privateKeyEncoding: { type: 'pkcs1', format: 'pem' },
    publicKeyEncoding: { type: 'spki', format: 'pem' },
  });
  const document = `${work}/doc/`;
  const pictures = `${document}selfie_attachment/`;
  await fs.mkdir(pictures, { recursive: true });
  await fs.writeFile(`${work}/notfound.jpg`, 'not found');
  const server = await startServer({
    settings: {
      ...db.settings, secretkey: 'stress-secret', tokenExpiration: 60, privatekey: 'key.pem',
      document, clockInFolder: pictures, clockOutFolder: pictures,
      cutiFolder: `${work}/cuti/`, ijinFolder: `${work}/ijin/`, notFoundImage: `${work}/notfound.jpg`,
    },
    files: { 'key.pem': privateKey },
    // Three log lines a request: far more than a string holds over a soak.
    logLimit: 1 << 20,
  });
  return {
    db, server, work, pictures, workloads: await writeWorkloads(work),
    async close() {
      await server.stop();
      await db.drop();
      await fs.rm(work, { recursive: true, force: true });
    },
  };
}
