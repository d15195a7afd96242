// What the service does with its connections: the open-file limit it runs
// with, accepting when descriptors run out, and pipelined requests.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import { promisify } from 'node:util';
import { describe, test } from 'node:test';

import { RawConnection, requestText } from './lib/raw_http.mjs';
import { startServer } from './lib/server.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function openFileLimits(pid) {
  const limits = await fs.readFile(`/proc/${pid}/limits`, 'utf8');
  const [, soft, hard] = /^Max open files\s+(\S+)\s+(\S+)/m.exec(limits);
  return { soft, hard };
}

const openDescriptors = async (pid) => (await fs.readdir(`/proc/${pid}/fd`)).length;

// User and system CPU time of the process, in clock ticks.
async function cpuTicks(pid) {
  const stat = await fs.readFile(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

const typename = requestText('GET', '/query?query=%7B__typename%7D');

describe('open files', () => {
  test('the soft limit is raised to the hard one at start', async () => {
    const server = await startServer({ launcher: ['prlimit', '--nofile=256:4096', '--'] });
    try {
      assert.deepEqual(await openFileLimits(server.child.pid), { soft: '4096', hard: '4096' });
    } finally {
      await server.stop();
    }
  });

  // The sanitizers' runtime opens descriptors of its own (a pipe to probe
  // memory when it checks a dynamic type), and takes a failure for a fault.
  const sanitized = process.env.ABSENSI_SANITIZED === '1'
    ? 'the sanitizers need descriptors of their own' : false;
  test('out of descriptors, the acceptor waits without spinning and serves once some are free', { skip: sanitized }, async () => {
    const server = await startServer();
    const connections = [];
    try {
      const pid = server.child.pid;
      // Room for a few more connections than the service holds now.
      const limit = (await openDescriptors(pid)) + 8;
      await run('prlimit', ['--pid', String(pid), `--nofile=${limit}:${limit}`]);

      const total = 40;
      const answered = new Set();
      for (let i = 0; i < total; ++i) {
        const connection = await RawConnection.open(server.port);
        connections.push(connection);
        connection.write(typename);
        connection.next().then((answer) => {
          assert.equal(answer.status, 200);
          answered.add(connection);
        }, () => {});
      }
      await server.waitForLine(/http: accept error: Too many open files; retrying/);
      await sleep(300);
      const firstRound = answered.size;
      assert.ok(firstRound > 0 && firstRound < total, `answered ${firstRound} of ${total}`);

      // Waiting for descriptors costs next to no CPU time.
      const before = await cpuTicks(pid);
      await sleep(1000);
      const spent = (await cpuTicks(pid)) - before;
      assert.ok(spent < 20, `${spent} clock ticks spent in one second of waiting`);
      assert.equal(answered.size, firstRound);

      // Closing the answered connections lets the waiting ones in, until
      // every one has its answer.
      const deadline = Date.now() + 20000;
      const done = new Set();
      while (done.size < total && Date.now() < deadline) {
        for (const connection of answered) {
          if (!done.has(connection)) {
            connection.close();
            done.add(connection);
          }
        }
        await sleep(50);
      }
      assert.equal(done.size, total);
      assert.equal(server.exitStatus, null);
      await server.waitForLine(/http: accepting again after \d+ failed attempts/);
      // One line for each run of failures, not one per attempt.
      const kinds = server.lines.filter((line) => /http: accept/.test(line))
        .map((line) => (/accept error/.test(line) ? 'error' : 'again'));
      kinds.forEach((kind, i) => assert.equal(kind, i % 2 === 0 ? 'error' : 'again', kinds.join()));
    } finally {
      for (const connection of connections) connection.close();
      await server.stop();
    }
  });
});

describe('pipelining', () => {
  test('100 requests written at once get 100 answers in order', async () => {
    const server = await startServer();
    const connection = await RawConnection.open(server.port);
    try {
      // Answered on the I/O thread (a cached meta-field query, a 404) and on
      // the workers (new documents, POST bodies), interleaved.
      const requests = [];
      for (let i = 0; i < 100; ++i) {
        const alias = `a${i}`;
        const kind = i % 4;
        if (kind === 0) {
          requests.push({ text: requestText('GET', `/query?query=%7B${alias}:__typename%7D`), alias });
        } else if (kind === 1) {
          requests.push({ text: typename, alias: '__typename' });
        } else if (kind === 2) {
          requests.push({ text: requestText('GET', `/nowhere/${i}`), status: 404 });
        } else {
          const body = JSON.stringify({ query: `{ ${alias}: __typename }` });
          requests.push({
            text: requestText('POST', '/query', { headers: { 'Content-Type': 'application/json' }, body }),
            alias,
          });
        }
      }
      connection.write(requests.map((r) => r.text).join(''));
      for (const [i, expected] of requests.entries()) {
        const answer = await connection.next();
        if (expected.status) {
          assert.equal(answer.status, expected.status, `answer ${i}`);
        } else {
          assert.equal(answer.status, 200, `answer ${i}`);
          assert.equal(answer.body.toString(), `{"data":{"${expected.alias}":"Query"}}`, `answer ${i}`);
        }
      }
    } finally {
      connection.close();
      await server.stop();
    }
  });
});
