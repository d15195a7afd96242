// Helpers of the cluster runs (scripts/cluster must be up): SQL on one node,
// service instances of a run's own pointed at a node or at HAProxy, staff
// members of a run's own, and the two calls a phone makes.
//
// Runs as root, as scripts/cluster does: the nodes' administrator signs in
// over each node's socket, and the service's password is read from the
// cluster's secrets file, never passed on a command line.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { startServer } from '../e2e/lib/server.mjs';

export const root = path.resolve(import.meta.dirname, '../..');
export const base = path.join(root, '.local/cluster');
export const portBase = Number(process.env.ABSENSI_CLUSTER_PORT_BASE ?? 23300);
export const front = `http://127.0.0.1:${portBase + 80}`;
export const haproxy = { single: portBase + 6, multi: portBase + 16 };

// The network the cluster was started with (scripts/cluster writes it to its
// state file): each node in a namespace of its own with the standard port,
// or all three on 127.0.0.1 with ports of their own.
function netMode() {
  try {
    const state = fs.readFileSync(path.join(base, 'state'), 'utf8');
    return /^net=loopback$/m.test(state) ? 'loopback' : 'netns';
  } catch {
    return 'netns';
  }
}
export const loopback = netMode() === 'loopback';
const loopbackBase = Number(process.env.ABSENSI_CLUSTER_LOOPBACK_BASE ?? 23400);
export const nodeAddress = (n) => (loopback ? '127.0.0.1' : `198.18.26.${10 + n}`);
export const nodePort = (n) => (loopback ? loopbackBase + 10 * n + 1 : 3306);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export { sleep };

// Rows of a statement run on node `n` as its administrator: arrays of texts.
export function sql(n, statement, database = 'absensi') {
  const args = [
    '--no-defaults', '--protocol=socket', `--socket=${base}/db/${n}/mysqld.sock`,
    '--user=root', '--batch', '--skip-column-names', `--database=${database}`,
  ];
  return new Promise((resolve, reject) => {
    const child = execFile('mariadb', args, { maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`node ${n}: ${stderr || error.message}`));
      else resolve(stdout.split('\n').filter((line) => line !== '').map((line) => line.split('\t')));
    });
    child.stdin.end(statement);
  });
}

function secrets() {
  const text = fs.readFileSync(path.join(base, 'secrets'), 'utf8');
  return Object.fromEntries(text.trim().split('\n').map((line) => line.split(/=(.*)/s).slice(0, 2)));
}

// A service instance of the run's own, over node `n`'s own address and port
// (as a multi-writer deployment would reach it) or over a HAProxy port.
export async function startInstance({ node, haproxyPort }) {
  const s = secrets();
  const photos = path.join(base, 'photos/');
  return startServer({
    settings: {
      DBuser: 'absensi',
      DBpass: s.db_password,
      DBhost: node ? nodeAddress(node) : '127.0.0.1',
      DBport: node ? nodePort(node) : haproxyPort,
      DBname: 'absensi',
      secretkey: s.secret_key,
      tokenExpiration: 1440,
      privatekey: path.join(base, 'keys/private.pem'),
      document: photos,
      clockInFolder: `${photos}selfie_attachment/`,
      clockOutFolder: `${photos}selfie_attachment/`,
      notFoundImage: path.join(base, 'images/notfound.png'),
    },
    logLimit: 1 << 20,
  });
}

// `count` active staff members of a company of the run's own, made on node
// 1; resolves with { company, staff: [{ id, email, gid }] }.
export async function makeStaff(tag, count) {
  const name = `Run ${tag} ${Date.now()}`;
  await sql(1, `INSERT INTO m_company (M_CompanyName, M_CompanyLatitude, M_CompanyLongitude,
      M_CompanyMaxDistance, M_CompanyIsActive) VALUES ('${name}', '-6.175392', '106.827153', 100, 'Y')`);
  const [[company]] = await sql(1, `SELECT M_CompanyID FROM m_company WHERE M_CompanyName = '${name}'`);
  const rows = [];
  for (let i = 0; i < count; i++) {
    const email = `${tag}-${company}-${i}@run.example`;
    rows.push(`('R${company}-${i}', 'Run ${i}', '${email}', 'g-${company}-${i}', ${company}, 'Y')`);
  }
  await sql(1, `INSERT INTO m_staff (M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffIDGoogleSignIn,
      M_StaffM_CompanyID, M_StaffIsActive) VALUES ${rows.join(',')}`);
  const staff = (await sql(1, `SELECT M_StaffID, M_StaffEmail, M_StaffIDGoogleSignIn FROM m_staff
      WHERE M_StaffM_CompanyID = ${company} ORDER BY M_StaffID`))
    .map(([id, email, gid]) => ({ id, email, gid }));
  return { company, staff };
}

// One POST /query; resolves with { status, body } or { cut: error } when
// the connection broke before an answer came.
export async function post(url, query, variables, { timeoutMs = 10000, agent } = {}) {
  try {
    const response = await fetch(`${url}/query`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ query, variables }),
      signal: AbortSignal.timeout(timeoutMs),
      dispatcher: agent,
    });
    const text = await response.text();
    let body;
    try {
      body = JSON.parse(text);
    } catch {
      body = { text };
    }
    return { status: response.status, body };
  } catch (error) {
    return { cut: error };
  }
}

export const loginQuery = `mutation($email: String!, $gid: String!) {
  loginAttendance(email: $email, id_google_sign_in: $gid) { staff_id token } }`;

export const clockInQuery = `mutation($staff: String!, $company: String!, $marker: String!, $token: String!) {
  mutationClockInAttendance(T_TransactionM_StaffID: $staff, T_TransactionM_CompanyID: $company,
    T_TransactionCurrentLatitude: "-6.175392", T_TransactionCurrentLongitude: "106.827153",
    T_TransactionCurrentDistance: $marker, token: $token, isSelfie: "FALSE") { status message } }`;

export const distanceQuery = `query($staff: String!, $company: String!) {
  queryCheckDistance(M_StaffID: $staff, M_CompanyID: $company,
    CurrentLatitude: "-6.175500", CurrentLongitude: "106.827200") { status selfie current_distance } }`;

export const login = (url, member, options) =>
  post(url, loginQuery, { email: member.email, gid: member.gid }, options);

export const clockIn = (url, member, company, marker, token, options) =>
  post(url, clockInQuery, { staff: member.id, company: String(company), marker, token }, options);

// The error messages of an answer, or [] when it has none.
export const errorsOf = (answer) => (answer.body?.errors ?? []).map((e) => e.message);

// Runs `body(i)` for i = 0..count-1 on `workers` at a time.
export async function inParallel(count, workers, body) {
  let next = 0;
  await Promise.all(Array.from({ length: workers }, async () => {
    while (next < count) await body(next++);
  }));
}
