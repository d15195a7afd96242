// The picture route beside nginx (Debian's, `etag off`, otherwise its
// defaults) serving the same folder: for the same conditional and range
// requests, the same statuses and the same content. Multipart answers are
// compared part by part (boundaries are random, and nginx writes a line
// break before the first one). Where the two answer differently on
// purpose, the case is listed in `differences` with the reason, and both
// answers are checked to be the ones described.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { freePort, portAccepts, request, startServer } from './lib/server.mjs';
import {
  conditionalCases, lastModified, makePictureFolders, parseByteranges, photoPath,
} from './lib/pictures.mjs';

const nginxBinary = ['/usr/sbin/nginx', '/usr/bin/nginx'].find((file) => fs.existsSync(file));

const before1s = 'Mon, 15 Jan 2024 08:29:59 GMT';
const after1s = 'Mon, 15 Jan 2024 08:30:01 GMT';

// Requests whose answers differ, each with both statuses and why.
const differences = [
  { name: 'If-Modified-Since later than Last-Modified',
    headers: { 'If-Modified-Since': after1s }, ours: 304, nginx: 200,
    why: 'nginx defaults to "if_modified_since exact"; the RFC asks for 304 whenever the file is not newer' },
  { name: 'If-Match * with a failing If-Unmodified-Since',
    headers: { 'If-Match': '*', 'If-Unmodified-Since': before1s }, ours: 200, nginx: 412,
    why: 'the RFC consults If-Unmodified-Since only without If-Match; nginx checks both' },
  { name: 'If-None-Match * on a file modified since If-Modified-Since',
    headers: { 'If-None-Match': '*', 'If-Modified-Since': before1s }, ours: 304, nginx: 200,
    why: 'the RFC skips If-Modified-Since when If-None-Match is present; nginx needs both to agree' },
  { name: 'overlapping ranges within the size',
    headers: { Range: 'bytes=0-9,5-14' }, ours: 206, nginx: 206,
    why: 'the RFC lets a server merge ranges that overlap or touch; ours sends one part 0-14, nginx two parts' },
];

// Same statuses, different bodies: nginx sends its HTML error pages.
const errorPageStatuses = new Set([412, 416]);

async function startNginx(root) {
  const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'absensi-nginx-'));
  const port = await freePort();
  const conf = path.join(dir, 'nginx.conf');
  await fsp.writeFile(conf, `daemon off;
master_process off;
pid ${dir}/nginx.pid;
error_log stderr;
events { worker_connections 64; }
http {
  access_log off;
  etag off;
  types { image/jpeg jpg; image/png png; }
  default_type application/octet-stream;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  server { listen 127.0.0.1:${port}; root ${root}/clockin; }
}
`);
  const child = spawn(nginxBinary, ['-e', 'stderr', '-p', dir, '-c', conf],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const deadline = Date.now() + 10000;
  while (!(await portAccepts(port))) {
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`nginx did not start:\n${stderr}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return {
    port,
    async stop() {
      child.kill('SIGKILL');
      await fsp.rm(dir, { recursive: true, force: true });
    },
  };
}

// What a client keeps of an answer: status, content, and the validator of
// a 200, 206 or 304 (error pages differ in their headers as in their
// bodies).
function content(res) {
  const type = res.headers['content-type'] ?? '';
  const out = { status: res.status };
  if (res.status === 206 && type.startsWith('multipart/byteranges')) {
    out.parts = parseByteranges(type, res.bytes)
      .map((part) => ({ range: part.range, type: part.type, hex: part.bytes.toString('hex') }));
  } else if (res.status === 416) {
    out.contentRange = res.headers['content-range'];
  } else if (!errorPageStatuses.has(res.status)) {
    out.lastModified = res.headers['last-modified'];
    out.type = type;
    out.contentRange = res.headers['content-range'];
    out.hex = res.bytes.toString('hex');
  }
  return out;
}

describe('beside nginx', { skip: nginxBinary ? false : 'nginx is not installed (scripts/setup installs it)' }, () => {
  let pictures;
  let ours;
  let nginx;
  before(async () => {
    pictures = await makePictureFolders();
    [ours, nginx] = await Promise.all([
      startServer({ settings: pictures.folderSettings }), startNginx(pictures.root)]);
  });
  after(async () => {
    await Promise.all([ours?.stop(), nginx?.stop()]);
    if (pictures) await fsp.rm(pictures.root, { recursive: true, force: true });
  });

  const differing = new Set(differences.map((d) => JSON.stringify(d.headers)));
  const bigCases = [
    { name: 'streamed file, whole', headers: {} },
    { name: 'streamed file, tail', headers: { Range: 'bytes=1000-' } },
    { name: 'streamed file, two parts', headers: { Range: 'bytes=0-99999,300000-' } },
    { name: 'streamed file, If-Range matching', headers: { Range: 'bytes=5-9', 'If-Range': lastModified } },
  ];
  const cases = [
    ...conditionalCases(5000).map((c) => ({ ...c, file: photoPath })),
    ...bigCases.map((c) => ({ ...c, file: '/202401/big.bin' })),
    { name: 'empty range set', file: photoPath, headers: { Range: 'bytes=' } },
    { name: 'blanks around the numbers', file: photoPath, headers: { Range: 'bytes=1 - 2' } },
    { name: 'unit in capitals', file: photoPath, headers: { Range: 'BYTES=0-1' } },
    { name: 'zero-length suffix', file: photoPath, headers: { Range: 'bytes=-0' } },
  ].filter((c) => !differing.has(JSON.stringify(c.headers)));

  for (const c of cases) {
    test(`same answer: ${c.name}`, async () => {
      const [a, b] = await Promise.all([
        ours.request({ path: `/img/clockin${c.file}`, headers: c.headers }),
        request({ port: nginx.port, path: c.file, headers: c.headers }),
      ]);
      assert.deepEqual(content(a), content(b));
    });
  }

  for (const d of differences) {
    test(`known difference: ${d.name}`, async () => {
      const [a, b] = await Promise.all([
        ours.request({ path: `/img/clockin${photoPath}`, headers: d.headers }),
        request({ port: nginx.port, path: photoPath, headers: d.headers }),
      ]);
      assert.equal(a.status, d.ours, d.why);
      assert.equal(b.status, d.nginx, d.why);
    });
  }
});
