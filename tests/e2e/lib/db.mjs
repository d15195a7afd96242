// The test database as suites see it: a database of a suite's own, and SQL
// run against it for set-up and checks.
//
// Suites run in parallel, so one that changes rows works on a database of
// its own: `createDatabase()` makes a fresh one, named uniquely, loaded with
// db/schema.sql and db/demo.sql, and returns the settings keys that point a
// server at it (for `startServer({ settings })`) with a `query` bound to it
// and a `drop` to remove it. The test user may create databases.
//
// Statements go through the `mariadb` command-line client over TCP with the
// ABSENSI_DB_* variables; the password travels in the environment, never on
// the command line. Rows come back as arrays of texts, SQL NULL as null.
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';

import { dbSettings } from './server.mjs';

const sourceDir = process.env.ABSENSI_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../../..');

function clientArgs(database, extra = []) {
  const env = process.env;
  const args = [
    '--no-defaults', '--protocol=tcp',
    `--host=${env.ABSENSI_DB_HOST ?? '127.0.0.1'}`,
    `--port=${env.ABSENSI_DB_PORT ?? ''}`,
    `--user=${env.ABSENSI_DB_USER ?? ''}`,
    '--batch', '--skip-column-names', '--default-character-set=utf8mb4',
    ...extra,
  ];
  if (database) args.push(`--database=${database}`);
  return args;
}

function clientEnv() {
  return { ...process.env, MYSQL_PWD: process.env.ABSENSI_DB_PASS ?? '' };
}

// The client's batch output escapes tab, line feed, backslash and NUL.
function unescapeCell(cell) {
  if (cell === 'NULL') return null;
  return cell.replace(/\\([\\tn0])/g, (_, c) => ({ '\\': '\\', t: '\t', n: '\n', 0: '\0' })[c]);
}

function parseRows(stdout) {
  if (stdout === '') return [];
  return stdout.replace(/\n$/, '').split('\n').map((line) => line.split('\t').map(unescapeCell));
}

// Runs `sql` (one or more statements) in `database`; the rows of the last
// statement that returns any.
export async function query(database, sql) {
  const child = execFile('mariadb', clientArgs(database), { env: clientEnv(), maxBuffer: 64 << 20 });
  const output = new Promise((resolve, reject) => {
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (code) => {
      if (code === 0) resolve(parseRows(stdout));
      else reject(new Error(`mariadb exited with ${code}: ${stderr.trim()}`));
    });
  });
  child.stdin.end(sql);
  return output;
}

// A SQL string literal for `text`.
export function sqlString(text) {
  return `'${String(text).replace(/\\/g, '\\\\').replace(/'/g, "\\'")}'`;
}

let created = 0;

// A fresh database with the schema and the demo rows.
export async function createDatabase(label = 'suite') {
  const safe = label.replace(/[^A-Za-z0-9_]/g, '_').slice(0, 24);
  const name = `absensi_t_${safe}_${process.pid}_${++created}`;
  await query(null, `DROP DATABASE IF EXISTS \`${name}\`;
CREATE DATABASE \`${name}\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;`);
  for (const file of ['db/schema.sql', 'db/demo.sql']) {
    const sql = await fs.readFile(path.join(sourceDir, file), 'utf8');
    await query(name, sql);
  }
  return {
    name,
    settings: { ...dbSettings(), DBname: name },
    query: (sql) => query(name, sql),
    drop: () => query(null, `DROP DATABASE IF EXISTS \`${name}\``),
  };
}
