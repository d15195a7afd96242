// What the cluster's front must keep of a single service: WebSocket upgrades
// through nginx in a real browser, with the origin check still in force; a
// photo stored by one instance and served by another; persisted queries on
// instances that each keep their own cache. Run by hand against a running
// cluster with two instances or more (scripts/cluster start), as root:
//
//   node --test tests/cluster/front.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';

import { front, login, makeStaff, portBase, post, sql } from './lib.mjs';

const instance = (n) => `http://127.0.0.1:${portBase + 80 + n}`;

let context;
let userDataDir;
before(async () => {
  userDataDir = await fs.mkdtemp(path.join(os.tmpdir(), 'absensi-cluster-chromium-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM_PATH ??
      execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).toString().trim(),
    headless: true,
    // Chromium refuses to start as root with its sandbox on.
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-quic'],
  });
  // Only the cluster's own addresses; the explorer's CDN files are not needed
  // here, and nothing may leave the machine.
  await context.route('**/*', (route) =>
    (route.request().url().startsWith('http://127.0.0.1:') ? route.continue() : route.abort()));
});
after(async () => {
  await context?.close();
  if (userDataDir) await fs.rm(userDataDir, { recursive: true, force: true });
});

// From a page loaded from `pageUrl`, opens the browser's own WebSocket to the
// front and runs { __typename } over "graphql-transport-ws".
async function typenameOverWebSocket(pageUrl) {
  const page = await context.newPage();
  try {
    await page.goto(`${pageUrl}/`);
    return await page.evaluate((host) => new Promise((resolve) => {
      const ws = new WebSocket(`ws://${host}/query`, 'graphql-transport-ws');
      ws.onopen = () => ws.send(JSON.stringify({ type: 'connection_init' }));
      ws.onerror = () => resolve('refused');
      ws.onmessage = ({ data }) => {
        const message = JSON.parse(data);
        if (message.type === 'connection_ack') {
          ws.send(JSON.stringify({ id: '1', type: 'subscribe', payload: { query: '{ __typename }' } }));
        } else if (message.type === 'next') {
          resolve(JSON.stringify(message.payload));
          ws.close();
        }
      };
    }), new URL(front).host);
  } finally {
    await page.close();
  }
}

test('the explorer page from the front opens its WebSocket through nginx; a page of another origin is refused', async () => {
  assert.equal(await typenameOverWebSocket(front), '{"data":{"__typename":"Query"}}');
  // An instance's own address is another origin than the front's Host.
  assert.equal(await typenameOverWebSocket(instance(1)), 'refused');
});

test('a photo stored through one instance is served by the other', async () => {
  const { company, staff: [member] } = await makeStaff('photo', 1);
  const { body } = await login(instance(1), member);
  const token = body.data.loginAttendance.token;
  const photo = Buffer.from(`cluster photo ${Date.now()}`);
  const clocked = await post(instance(1), `mutation($staff: String!, $company: String!, $token: String!, $photo: String!) {
    mutationClockInAttendance(T_TransactionM_StaffID: $staff, T_TransactionM_CompanyID: $company,
      T_TransactionCurrentLatitude: "-6.2", T_TransactionCurrentLongitude: "106.8",
      T_TransactionCurrentDistance: "500", T_TransactionSelfiePhoto: $photo, token: $token,
      isSelfie: "TRUE") { status } }`,
  { staff: member.id, company: String(company), token, photo: `data:image/jpeg;base64,${photo.toString('base64')}` });
  assert.equal(clocked.body.data?.mutationClockInAttendance.status, 'OK', JSON.stringify(clocked.body));
  const [[photoPath]] = await sql(1, `SELECT T_TransactionSelfiePhotoPath FROM t_transaction
    WHERE T_TransactionM_StaffID = ${member.id}`);
  const [, month, name] = photoPath.split('/');
  const served = await fetch(`${instance(2)}/img/clockin/${month}/${name}`);
  assert.equal(served.status, 200);
  assert.deepEqual(Buffer.from(await served.arrayBuffer()), photo);
});

test('a persisted query stored on one instance is found on another once the client sends its text there', async () => {
  const query = `query PersistedOnCluster${Date.now()} { __typename }`;
  const sha256Hash = createHash('sha256').update(query).digest('hex');
  const persisted = { persistedQuery: { version: 1, sha256Hash } };
  const send = (url, withText) => fetch(`${url}/query`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ ...(withText ? { query } : {}), extensions: persisted }),
  }).then((response) => response.json());

  assert.deepEqual(await send(instance(1), true), { data: { __typename: 'Query' } });
  assert.deepEqual(await send(instance(1), false), { data: { __typename: 'Query' } });
  // The other instance's cache has not seen it: the client is told so and,
  // as the protocol has it, sends the text once more.
  const missing = await send(instance(2), false);
  assert.equal(missing.errors[0].message, 'PersistedQueryNotFound');
  assert.deepEqual(await send(instance(2), true), { data: { __typename: 'Query' } });
  assert.deepEqual(await send(instance(2), false), { data: { __typename: 'Query' } });
});
