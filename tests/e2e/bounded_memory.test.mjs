// What one client can make the service hold in memory, measured as the
// resident memory of the real process: answers queued for a WebSocket
// client that never reads, and large documents and persisted-query texts
// sent to fill the caches. Sizes are cut down from a real attack, yet each
// case would leave about a hundred MiB or more resident without its bound.
// Under the address sanitizer freed memory is held back on purpose
// (quarantine), so there only what is answered is checked.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs/promises';
import { createHash } from 'node:crypto';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { getIntrospectionQuery } from 'graphql';
import WebSocket from 'ws';

import { startServer } from './lib/server.mjs';

async function residentMiB(pid) {
  const status = await fs.readFile(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) / 1024;
}

// Waits until the resident memory has settled (no change over 1 MiB for two
// seconds: the allocator hands unused pages back about a second after they
// were freed, so a burst's peak may hold that long) and resolves with the
// growth over `startMiB`; a server still busy after `timeoutMs` counts as
// settled.
async function settledGrowthMiB(pid, startMiB, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  let last = await residentMiB(pid);
  let stableSince = Date.now();
  while (Date.now() < deadline) {
    await sleep(100);
    const now = await residentMiB(pid);
    if (Math.abs(now - last) > 1) {
      last = now;
      stableSince = Date.now();
    } else if (Date.now() - stableSince >= 2000) {
      break;
    }
  }
  return (await residentMiB(pid)) - startMiB;
}

const sanitized = process.env.ABSENSI_SANITIZED === '1';
const introspection = getIntrospectionQuery();

describe('a WebSocket client that sends operations and never reads', () => {
  const subscribeType = { 'graphql-ws': 'start', 'graphql-transport-ws': 'subscribe' };
  for (const protocol of Object.keys(subscribeType)) {
    test(`${protocol}: bounded memory while it does not read, every answer once it does`, { timeout: 60000 }, async (t) => {
      const server = await startServer();
      try {
        const ws = new WebSocket(`ws://127.0.0.1:${server.port}/query`, protocol);
        await once(ws, 'open');
        const messages = [];
        ws.on('message', (data) => messages.push(JSON.parse(String(data))));
        ws.send(JSON.stringify({ type: 'connection_init' }));
        while (messages.length === 0) await sleep(10);

        // The socket is no longer read: what the server writes piles up in
        // the kernel's buffers, then in the server unless it stops reading.
        ws._socket.pause();
        const start = await residentMiB(server.child.pid);
        const count = sanitized ? 300 : 2000;  // each answer is about 60 KB
        for (let i = 0; i < count; i++) {
          ws.send(JSON.stringify({ type: subscribeType[protocol], id: `${i}`, payload: { query: introspection } }));
        }
        const growth = await settledGrowthMiB(server.child.pid, start);
        t.diagnostic(`resident memory grew by ${growth.toFixed(1)} MiB`);
        if (!sanitized) assert.ok(growth < 48, `resident memory grew by ${growth.toFixed(1)} MiB`);

        // A client beside it is served meanwhile.
        const other = await fetch(`${server.url}/query?query=%7B__typename%7D`);
        assert.equal(await other.text(), '{"data":{"__typename":"Query"}}');

        // Once read again, every operation gets its answer and its complete.
        ws._socket.resume();
        const deadline = Date.now() + 30000;
        const ack = protocol === 'graphql-ws' ? 2 : 1;  // ack and maybe a ka
        while (messages.filter((m) => m.type === 'complete').length < count && Date.now() < deadline) {
          await sleep(50);
        }
        const answers = messages.slice(ack).filter((m) => m.type !== 'ka');
        const completes = new Set(answers.filter((m) => m.type === 'complete').map((m) => m.id));
        assert.equal(completes.size, count);
        assert.equal(answers.length, 2 * count);
        ws.close();
      } finally {
        await server.stop();
      }
    });
  }
});

describe('the caches', () => {
  // Distinct valid documents: a long comment, then a query.
  const padded = (n, bytes) => `# ${'x'.repeat(bytes)}\n{ a${n}: __typename }`;
  const sha256 = (text) => createHash('sha256').update(text).digest('hex');
  const cases = [
    { name: 'documents of 600 KB each', body: (n) => ({ query: padded(n, 600 << 10) }) },
    {
      name: 'persisted-query registrations of invalid 600 KB texts',
      body: (n) => {
        const query = `{ nope${n} } ${'#'.repeat(600 << 10)}`;
        return { query, extensions: { persistedQuery: { version: 1, sha256Hash: sha256(query) } } };
      },
    },
  ];
  for (const { name, body } of cases) {
    test(`100 ${name} leave little resident`, { timeout: 60000, skip: sanitized && 'no resident bound under the sanitizer' }, async (t) => {
      const server = await startServer();
      try {
        const post = (n) => fetch(`${server.url}/query`, {
          method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body(n)),
        }).then((answer) => answer.text());
        await post(-1);  // the first request's one-off allocations
        const start = await residentMiB(server.child.pid);
        for (let n = 0; n < 100; n += 4) await Promise.all([0, 1, 2, 3].map((i) => post(n + i)));
        const growth = await settledGrowthMiB(server.child.pid, start);
        t.diagnostic(`resident memory grew by ${growth.toFixed(1)} MiB`);
        assert.ok(growth < 32, `resident memory grew by ${growth.toFixed(1)} MiB`);
      } finally {
        await server.stop();
      }
    });
  }
});
