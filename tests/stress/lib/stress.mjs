// Shared pieces of the stress suites: wrk runs with checked answers, the
// request bodies of the workloads, and what /proc tells of the server.
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';

import { getIntrospectionQuery } from 'graphql';

import { socketsOnPort } from '../../e2e/lib/proc_sockets.mjs';

const run = promisify(execFile);
const luaScript = path.join(import.meta.dirname, 'request.lua');

// Runs wrk against `server` for `seconds` with the request `workload`
// describes; resolves with { rps, requests, bad, errors, p99Ms }.
export async function runWrk(server, workload, { seconds = 10, connections = 64, threads = 4 } = {}) {
  const env = { ...process.env, STRESS_METHOD: workload.method ?? 'POST', STRESS_PATH: workload.path ?? '/query' };
  if (workload.bodyFile) env.STRESS_BODY = workload.bodyFile;
  if (workload.expect) env.STRESS_EXPECT = workload.expect;
  const { stdout } = await run('wrk', [`-t${threads}`, `-c${connections}`, `-d${seconds}s`, '--timeout', '10s',
    '-s', luaScript, server.url], { env, maxBuffer: 16 << 20 });
  const line = /^RESULT (.*)$/m.exec(stdout);
  if (!line) throw new Error(`no RESULT line from wrk:\n${stdout}`);
  const fields = Object.fromEntries(line[1].split(' ').map((pair) => {
    const [name, value] = pair.split('=');
    return [name, Number(value)];
  }));
  return {
    requests: fields.requests, bad: fields.bad, errors: fields.errors,
    rps: fields.requests / (fields.duration_us / 1e6), p99Ms: fields.p99_us / 1000,
  };
}

// The six workloads as request bodies written into `dir`. The clock-ins
// use staff 2 (token "tok-2"), the login staff 1, so that a login never
// replaces a token the clock-ins send.
export async function writeWorkloads(dir) {
  const photo = `data:image/jpeg;base64,${Buffer.alloc(37500, 7).toString('base64')}`;
  const clockIn = (selfie, withPhoto) => ({
    query: `mutation ($photo: String) { mutationClockInAttendance(T_TransactionM_StaffID: "2",
      T_TransactionM_CompanyID: "1", T_TransactionCurrentLatitude: "-6.2", T_TransactionCurrentLongitude: "106.8",
      T_TransactionCurrentDistance: "12", T_TransactionSelfiePhoto: $photo, token: "tok-2", isSelfie: "${selfie}") { status } }`,
    variables: withPhoto ? { photo } : {},
  });
  const bodies = {
    distance: {
      query: `query ($lat: String!) { queryCheckDistance(M_StaffID: "1", M_CompanyID: "1", CurrentLatitude: $lat,
        CurrentLongitude: "106.827153") { status selfie } }`,
      variables: { lat: '-6.1755' },
      expect: '"status":"OK"',
    },
    clockin: { ...clockIn('FALSE', false), expect: '"status":"OK"' },
    selfie: { ...clockIn('TRUE', true), expect: '"status":"OK"' },
    login: {
      query: 'mutation { loginAttendance(email: "budi@example.com", id_google_sign_in: "100000000000000000001") { token } }',
      expect: '"token":"',
    },
    introspection: { query: getIntrospectionQuery(), expect: '"__schema"' },
  };
  const workloads = {};
  for (const [name, { expect, ...body }] of Object.entries(bodies)) {
    const bodyFile = path.join(dir, `${name}.json`);
    await fs.writeFile(bodyFile, JSON.stringify(body));
    workloads[name] = { bodyFile, expect };
  }
  workloads.typename = { method: 'GET', path: '/query?query=%7B__typename%7D', expect: '"Query"' };
  return workloads;
}

// Resident memory of a process, in KiB.
export async function residentKiB(pid) {
  const status = await fs.readFile(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]);
}

export async function threadCount(pid) {
  const status = await fs.readFile(`/proc/${pid}/status`, 'utf8');
  return Number(/^Threads:\s+(\d+)/m.exec(status)[1]);
}


export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// How many of the process's descriptors are client connections: sockets
// whose local port is `port` (the listener itself excluded).
export function clientConnections(pid, port) {
  return socketsOnPort(pid, port, { listening: false });
}

// How many of the process's descriptors are not sockets (files, pipes,
// event and timer descriptors).
export async function otherDescriptors(pid) {
  let count = 0;
  for (const fd of await fs.readdir(`/proc/${pid}/fd`)) {
    const link = await fs.readlink(`/proc/${pid}/fd/${fd}`).catch(() => 'socket:');
    if (!link.startsWith('socket:')) ++count;
  }
  return count;
}

// The cost of a condition as the median, over rounds, of the throughput
// with it over the throughput measured just before without it: next to
// each other in time, the two see about the same load from the rest of the
// machine, which moves the figures by half from one minute to the next.
export function medianRatio(without, withCondition) {
  const ratios = without.map((rps, i) => withCondition[i] / rps).sort((a, b) => a - b);
  return ratios[Math.floor(ratios.length / 2)];
}
