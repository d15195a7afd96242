// Starts the real service binary for end-to-end suites and talks to it.
//
// `startServer` runs `${ABSENSI_BIN_DIR}/absensi-server` in a fresh temporary
// working directory holding a generated config.yaml (database keys from the
// ABSENSI_DB_* variables, plus overrides and extra keys), with a free port in
// PORT, and resolves once the start-up line was written and the port accepts
// connections. `runToExit` runs it to its end for the start failures.
// `request` sends one HTTP request with exactly the method, path and header
// lines given (node:http, since fetch normalises some of them);
// `rawExchange` writes whatever bytes a test needs on a plain socket.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { socketsOnPort } from './proc_sockets.mjs';

export const binary = path.join(process.env.ABSENSI_BIN_DIR ?? '', 'absensi-server');

export const startupLine = /connect to http:\/\/localhost:(\S*)\/ for GraphQL playground/;

// Environment variables that override settings; one left in the caller's
// environment would silently redirect the service.
const settingOverrides = [
  'DBUSER', 'DBPASS', 'DBHOST', 'DBPORT', 'DBNAME', 'SECRETKEY', 'TOKENEXPIRATION',
  'PRIVATEKEY', 'DOCUMENT', 'CLOCKINFOLDER', 'CLOCKOUTFOLDER', 'CUTIFOLDER',
  'IJINFOLDER', 'NOTFOUNDIMAGE', 'STRICTRECORDING', 'PORT',
];

// The database keys for the test database.
export function dbSettings() {
  const env = process.env;
  return {
    DBuser: env.ABSENSI_DB_USER ?? '',
    DBpass: env.ABSENSI_DB_PASS ?? '',
    DBhost: env.ABSENSI_DB_HOST ?? '127.0.0.1',
    DBport: env.ABSENSI_DB_PORT ?? '',
    DBname: env.ABSENSI_DB_NAME ?? '',
  };
}

// A settings file: every key of `settings` at the top level; texts are
// written quoted, numbers and booleans plain, null as null; `extraYaml` is
// appended as written.
export function settingsYaml(settings, extraYaml = '') {
  const lines = Object.entries(settings).map(([key, value]) => {
    if (value === null) return `${key}: null`;
    if (typeof value === 'number' || typeof value === 'boolean') return `${key}: ${value}`;
    return `${key}: ${JSON.stringify(String(value))}`;
  });
  return lines.join('\n') + '\n' + extraYaml;
}

// A TCP port that was free a moment ago.
export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// Whether something accepts connections on 127.0.0.1:port.
export function portAccepts(port, host = '127.0.0.1') {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// Whether process `pid` holds the socket that listens on `port`: a port
// that freePort handed out may be taken by another suite's process before
// the server binds it.
async function holdsListener(pid, port) {
  return (await socketsOnPort(pid, port, { listening: true })) > 0;
}

// Whether this process could listen on `port` itself right now.
export async function portIsFree(port) {
  const server = net.createServer();
  try {
    server.listen(port);
    await once(server, 'listening');
    server.close();
    await once(server, 'close');
    return true;
  } catch {
    return false;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Spawns the binary. Options:
//   settings   keys for config.yaml over dbSettings() (a key set to
//              undefined is left out)
//   extraYaml  text appended to config.yaml
//   noSettings true: no settings file at all
//   files      { name: contents } written into the working directory too
//   port       PORT's value: a number or text, null to leave PORT unset;
//              default a free port
//   env        further environment variables
//   launcher   a command and its arguments that run the binary (for
//              instance ['prlimit', '--nofile=256:4096', '--'])
//   logLimit   keep only about this many bytes of the latest log, for runs
//              that log more than a string can hold
//   stderrFile a path: standard error goes straight to this file (as an
//              operator's `2>FILE`), which the handle reads as it grows
function spawnServer(options = {}) {
  return (async () => {
    const cwd = await fs.mkdtemp(path.join(os.tmpdir(), 'absensi-e2e-'));
    if (!options.noSettings) {
      const settings = { ...dbSettings(), ...(options.settings ?? {}) };
      for (const key of Object.keys(settings)) {
        if (settings[key] === undefined) delete settings[key];
      }
      await fs.writeFile(path.join(cwd, 'config.yaml'), settingsYaml(settings, options.extraYaml));
    }
    for (const [name, contents] of Object.entries(options.files ?? {})) {
      await fs.writeFile(path.join(cwd, name), contents);
    }
    const port = options.port === undefined ? await freePort() : options.port;
    const env = { ...process.env };
    for (const name of settingOverrides) delete env[name];
    if (port !== null) env.PORT = String(port);
    Object.assign(env, options.env ?? {});

    const [command, ...args] = [...(options.launcher ?? []), binary];
    let stderr = 'pipe';
    if (options.stderrFile) stderr = await fs.open(options.stderrFile, 'w');
    const child = spawn(command, args, { cwd, env, stdio: ['ignore', 'ignore', stderr.fd ?? stderr] });
    if (stderr !== 'pipe') await stderr.close();
    return new ServerProcess(child, cwd, port, options.logLimit, options.stderrFile);
  })();
}

export class ServerProcess {
  constructor(child, cwd, port, logLimit = Infinity, stderrFile = undefined) {
    this.child = child;
    this.cwd = cwd;
    this.port = port;
    this.stderr = '';
    this.lines = [];
    this.waiters = [];
    this.exitStatus = null;
    let partial = '';
    const take = (text) => {
      this.stderr += text;
      if (this.stderr.length > 2 * logLimit) {
        this.stderr = this.stderr.slice(-logLimit);
        this.lines = this.lines.slice(-1000);
      }
      partial += text;
      const pieces = partial.split('\n');
      partial = pieces.pop();
      for (const line of pieces) this.#addLine(line);
    };
    let follow = null;
    if (stderrFile) {
      follow = fileFollower(stderrFile, take);
    } else {
      child.stderr.setEncoding('utf8');
      child.stderr.on('data', take);
    }
    this.exited = new Promise((resolve) => {
      child.on('close', async (code, signal) => {
        if (follow) await follow.stop();
        if (partial) this.#addLine(partial);
        this.exitStatus = { code, signal };
        for (const waiter of this.waiters) waiter.fail();
        this.waiters = [];
        resolve(this.exitStatus);
      });
    });
  }

  #addLine(line) {
    this.lines.push(line);
    this.waiters = this.waiters.filter((waiter) => !waiter.check(line));
  }

  // Resolves with the first stderr line (already seen or to come) matching
  // `pattern`; rejects when the process ends first or after `timeoutMs`.
  waitForLine(pattern, timeoutMs = 10000) {
    const seen = this.lines.find((line) => pattern.test(line));
    if (seen !== undefined) return Promise.resolve(seen);
    if (this.exitStatus) {
      return Promise.reject(new Error(`server ended before ${pattern}:\n${this.stderr}`));
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((waiter) => waiter !== entry);
        reject(new Error(`no line ${pattern} within ${timeoutMs} ms:\n${this.stderr}`));
      }, timeoutMs);
      const entry = {
        check: (line) => {
          if (!pattern.test(line)) return false;
          clearTimeout(timer);
          resolve(line);
          return true;
        },
        fail: () => {
          clearTimeout(timer);
          reject(new Error(`server ended before ${pattern}:\n${this.stderr}`));
        },
      };
      this.waiters.push(entry);
    });
  }

  // Waits until the port accepts connections (the start-up line comes just
  // before listening).
  async waitUntilListening(timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      if (this.exitStatus) throw new Error(`server ended while starting:\n${this.stderr}`);
      if (await portAccepts(Number(this.port)) && await holdsListener(this.child.pid, Number(this.port))) {
        return;
      }
      await sleep(20);
    }
    throw new Error(`port ${this.port} not listening within ${timeoutMs} ms:\n${this.stderr}`);
  }

  get url() {
    return `http://127.0.0.1:${this.port}`;
  }

  // Sends a request to this server (see `request`).
  request(options) {
    return request({ port: Number(this.port), ...options });
  }

  // A raw exchange with this server (see `rawExchange`).
  rawExchange(writeRequest) {
    return rawExchange(Number(this.port), writeRequest);
  }

  // Ends the process and removes its working directory.
  async stop() {
    if (!this.exitStatus) {
      this.child.kill('SIGKILL');
      await this.exited;
    }
    await fs.rm(this.cwd, { recursive: true, force: true });
  }
}

// Hands what is appended to the file at `file` to `take`, as text, every
// few milliseconds; `stop()` hands over the rest and ends.
function fileFollower(file, take) {
  let offset = 0;
  let reading = Promise.resolve();
  const decoder = new TextDecoder();
  const readMore = () => {
    reading = reading.then(async () => {
      const handle = await fs.open(file, 'r');
      try {
        for (;;) {
          const buffer = Buffer.alloc(1 << 16);
          const { bytesRead } = await handle.read(buffer, 0, buffer.length, offset);
          if (bytesRead === 0) break;
          offset += bytesRead;
          const text = decoder.decode(buffer.subarray(0, bytesRead), { stream: true });
          if (text) take(text);
        }
      } finally {
        await handle.close();
      }
    });
    return reading;
  };
  const timer = setInterval(readMore, 10);
  return {
    async stop() {
      clearInterval(timer);
      await readMore();
    },
  };
}

// Starts the service and resolves once it serves. See spawnServer for the
// options.
// A free port chosen here that another process took first is tried again
// with a new one.
export async function startServer(options = {}) {
  for (let attempt = 1; ; ++attempt) {
    const server = await spawnServer(options);
    try {
      const line = await server.waitForLine(startupLine);
      if (server.port === null || server.port === '') server.port = startupLine.exec(line)[1];
      await server.waitUntilListening();
      return server;
    } catch (error) {
      await server.stop();
      const portTaken = /address already in use/i.test(server.stderr);
      if (options.port !== undefined || !portTaken || attempt === 3) throw error;
    }
  }
}

// Runs the service until it ends by itself (a start failure) and resolves
// with the process handle, its exitStatus set. Killed after `timeoutMs`.
export async function runToExit(options = {}, timeoutMs = 15000) {
  const server = await spawnServer(options);
  const timer = setTimeout(() => server.child.kill('SIGKILL'), timeoutMs);
  await server.exited;
  clearTimeout(timer);
  await fs.rm(server.cwd, { recursive: true, force: true });
  return server;
}

// One HTTP/1.1 request. `headers` is an object (an array value sends one
// line per element); `path` is sent as given. Resolves with { status,
// headers (lower-case names, node's joining), rawHeaders ([name, value]
// pairs in order), body (text), bytes (the same as a Buffer), lines(name)
// (the values of every line of a header) }.
export function request({ port, host = '127.0.0.1', method = 'GET', path: target = '/',
                          headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host, port, method, path: target, headers, agent: false },
      (res) => {
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('end', () => {
          const rawHeaders = [];
          for (let i = 0; i < res.rawHeaders.length; i += 2) {
            rawHeaders.push([res.rawHeaders[i], res.rawHeaders[i + 1]]);
          }
          resolve({
            status: res.statusCode,
            headers: res.headers,
            rawHeaders,
            body: Buffer.concat(chunks).toString('utf8'),
            bytes: Buffer.concat(chunks),
            lines: (name) => rawHeaders
              .filter(([key]) => key.toLowerCase() === name.toLowerCase())
              .map(([, value]) => value),
          });
        });
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Writes `count` chunks of `chunk` in chunked encoding, then the last chunk,
// waiting for the socket to drain; stops early once the server answers or
// the socket closes (for a server that refuses a body midway).
export function pumpChunks(socket, answered, chunk, count) {
  const framed = Buffer.concat([Buffer.from(`${chunk.length.toString(16)}\r\n`), chunk,
    Buffer.from('\r\n')]);
  let left = count;
  const pump = () => {
    while (left > 0 && !answered() && !socket.destroyed) {
      left -= 1;
      if (!socket.write(framed)) {
        socket.once('drain', pump);
        return;
      }
    }
    if (left === 0 && !socket.destroyed) socket.end('0\r\n\r\n');
  };
  pump();
}

// Connects to 127.0.0.1:port, calls `writeRequest(socket, answered)` and
// reads until the server closes the connection. Resolves with { status, head
// (status line and header lines), body (text), answered() (whether any byte
// came back) }. A reset after the answer (a body left unread) is expected
// and ignored.
export function rawExchange(port, writeRequest) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ port, host: '127.0.0.1' });
    const chunks = [];
    let answered = false;
    socket.on('data', (chunk) => { answered = true; chunks.push(chunk); });
    socket.on('error', (error) => {
      if (!answered) reject(error);
    });
    socket.on('close', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      const [head, ...rest] = text.split('\r\n\r\n');
      const status = Number(/^HTTP\/1\.1 (\d{3})/.exec(head)?.[1]);
      resolve({ status, head, body: rest.join('\r\n\r\n'), answered: () => answered });
    });
    socket.on('connect', () => writeRequest(socket, () => answered));
  });
}
