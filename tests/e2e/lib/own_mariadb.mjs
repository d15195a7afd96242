// A MariaDB server of a suite's own, for tests that stop, restart or pause
// the database: the shared test instance must not feel that, since other
// suites use it at the same time.
//
// `startOwnMariadb()` creates a data folder in a temporary directory, starts
// mariadbd on a free loopback port, and loads a database with db/schema.sql
// and db/demo.sql under an account of its own. The handle's `settings` point
// a server at it; `query` runs SQL there as the administrator (over the
// socket); `stop`, `start`, `pause` and `resume` are the faults; `destroy`
// kills it and removes its folder.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { freePort } from './server.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const sourceDir = process.env.ABSENSI_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../../..');

export class OwnMariadb {
  constructor(dir, port) {
    this.dir = dir;
    this.port = port;
    this.socket = path.join(dir, 'mysqld.sock');
    this.child = null;
    this.database = 'absensi_own';
    this.settings = {
      DBuser: 'absensi_own', DBpass: 'own-pass', DBhost: '127.0.0.1',
      DBport: String(port), DBname: this.database,
    };
  }

  // Runs `sql` as the administrator; the rows of the last statement that
  // returns any, as arrays of texts (NULL as null).
  async query(sql, database = this.database) {
    const args = ['--no-defaults', `--socket=${this.socket}`, '--user=root', '--batch',
      '--skip-column-names', '--default-character-set=utf8mb4'];
    if (database) args.push(`--database=${database}`);
    const child = execFile('mariadb', args, { maxBuffer: 64 << 20 });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
    child.stdin.end(sql);
    const [code] = await once(child, 'close');
    if (code !== 0) throw new Error(`mariadb exited with ${code}: ${stderr.trim()}`);
    if (stdout === '') return [];
    return stdout.replace(/\n$/, '').split('\n')
      .map((line) => line.split('\t').map((cell) => (cell === 'NULL' ? null : cell)));
  }

  async #answers() {
    try {
      await run('mariadb-admin', ['--no-defaults', `--socket=${this.socket}`, '--user=root',
        '--connect-timeout=2', 'ping']);
      return true;
    } catch {
      return false;
    }
  }

  // Starts mariadbd over the data folder and waits until it answers.
  async start() {
    const args = ['--no-defaults', `--datadir=${path.join(this.dir, 'data')}`,
      `--tmpdir=${path.join(this.dir, 'tmp')}`,
      `--socket=${this.socket}`, `--pid-file=${path.join(this.dir, 'mysqld.pid')}`,
      `--log-error=${path.join(this.dir, 'error.log')}`, `--port=${this.port}`,
      '--bind-address=127.0.0.1', '--skip-networking=0', '--skip-name-resolve',
      '--character-set-server=utf8mb4', '--collation-server=utf8mb4_general_ci',
      '--max-connections=500', '--innodb-buffer-pool-size=32M', '--skip-log-bin'];
    if (process.getuid?.() === 0) args.push('--user=root');
    this.child = spawn(mariadbd(), args, { stdio: 'ignore' });
    const child = this.child;
    const deadline = Date.now() + 60000;
    while (!(await this.#answers())) {
      if (child.exitCode !== null) throw new Error(`mariadbd ended during start: ${await this.log()}`);
      if (Date.now() > deadline) throw new Error('mariadbd does not answer after 60 s');
      await sleep(50);
    }
  }

  // Stops it as an administrator would (SIGTERM) and waits until it is gone.
  async stop() {
    const child = this.child;
    if (!child || child.exitCode !== null) return;
    child.kill('SIGTERM');
    await once(child, 'exit');
  }

  pause() {
    this.child.kill('SIGSTOP');
  }

  resume() {
    this.child.kill('SIGCONT');
  }

  log() {
    return fs.readFile(path.join(this.dir, 'error.log'), 'utf8').catch(() => '');
  }

  async destroy() {
    if (this.child && this.child.exitCode === null) {
      this.child.kill('SIGCONT');
      this.child.kill('SIGKILL');
      await once(this.child, 'exit');
    }
    await fs.rm(this.dir, { recursive: true, force: true });
  }
}

function mariadbd() {
  return process.env.ABSENSI_MARIADBD ?? '/usr/sbin/mariadbd';
}

export async function startOwnMariadb() {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'absensi-own-db-'));
  const db = new OwnMariadb(dir, await freePort());
  try {
    // A temporary folder of its own: a server starting up removes every
    // temporary table file it finds in its folder, another server's too.
    await fs.mkdir(path.join(dir, 'tmp'));
    const install = ['--no-defaults', `--datadir=${path.join(dir, 'data')}`,
      `--tmpdir=${path.join(dir, 'tmp')}`,
      '--auth-root-authentication-method=socket', '--skip-test-db'];
    if (process.getuid?.() === 0) install.push('--user=root');
    await run('mariadb-install-db', install);
    await db.start();
    // Accounts without a name, matched before named ones, would shadow ours.
    for (const [host] of await db.query("SELECT Host FROM mysql.user WHERE User = ''", null)) {
      await db.query(`DROP USER ''@'${host}'`, null);
    }
    const { DBuser: user, DBpass: pass } = db.settings;
    await db.query(`
CREATE DATABASE ${db.database} CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER '${user}'@'127.0.0.1' IDENTIFIED BY '${pass}';
GRANT ALL PRIVILEGES ON ${db.database}.* TO '${user}'@'127.0.0.1';`, null);
    for (const file of ['db/schema.sql', 'db/demo.sql']) {
      await db.query(await fs.readFile(path.join(sourceDir, file), 'utf8'));
    }
  } catch (error) {
    await db.destroy();
    throw error;
  }
  return db;
}
