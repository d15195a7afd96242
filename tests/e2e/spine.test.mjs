// The service's start sequence, its start failures, and the answers its HTTP
// front gives on every path, against the real binary and database.
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import net from 'node:net';
import { once } from 'node:events';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  freePort, portAccepts, portIsFree, request, runToExit, startServer, startupLine,
} from './lib/server.mjs';

// A log line without its "YYYY/MM/DD HH:MM:SS " prefix.
const datePrefix = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /;
const text = (line) => line.replace(datePrefix, '');

describe('start', () => {
  test('listens on the port in PORT, on IPv4 and IPv6', async () => {
    const server = await startServer();
    try {
      assert.equal(server.lines.filter((line) => startupLine.test(line)).length, 1);
      assert.match(server.lines.find((line) => startupLine.test(line)),
        new RegExp(`^${datePrefix.source}connect to http://localhost:${server.port}/ for GraphQL playground$`));
      assert.equal((await server.request({ path: '/nowhere' })).status, 404);
      const v6 = await request({ host: '::1', port: server.port, path: '/nowhere' }).catch(() => null);
      if (v6) assert.equal(v6.status, 404);
    } finally {
      await server.stop();
    }
  });

  test('SIGINT and SIGTERM end it as those signals do, once its log is written', async () => {
    for (const signal of ['SIGINT', 'SIGTERM']) {
      const server = await startServer();
      try {
        // A token that does not parse is logged.
        const answer = await server.request({ path: '/nowhere', headers: { Authorization: 'Bearer abc' } });
        assert.equal(answer.status, 404);
        server.child.kill(signal);
        assert.deepEqual(await server.exited, { code: null, signal });
        assert.ok(server.lines.some((line) => text(line) === 'ParseToken: TOKEN_INVALID'), server.stderr);
      } finally {
        await server.stop();
      }
    }
  });

  test('listens on 8080 when PORT is unset or empty', async (t) => {
    if (!(await portIsFree(8080))) {
      t.skip('port 8080 is in use on this machine, so the default port cannot be checked');
      return;
    }
    for (const port of [null, '']) {
      const server = await startServer({ port });
      try {
        assert.equal(server.port, '8080');
        assert.equal((await request({ port: 8080, path: '/nowhere' })).status, 404);
      } finally {
        await server.stop();
      }
    }
  });

  test('without a settings file ends with status 1 before listening', async () => {
    const port = await freePort();
    const run = await runToExit({ noSettings: true, port });
    assert.equal(run.exitStatus.code, 1);
    assert.ok(!run.lines.some((line) => startupLine.test(line)), run.stderr);
    assert.match(run.stderr, /config/);
    assert.ok(run.stderr.includes(run.cwd), `names the working directory:\n${run.stderr}`);
  });

  test('with the database unreachable ends with status 2 before listening', async () => {
    const deadPort = await freePort();
    const run = await runToExit({ settings: { DBhost: '127.0.0.1', DBport: String(deadPort) } });
    assert.equal(run.exitStatus.code, 2, run.stderr);
    assert.ok(!run.lines.some((line) => startupLine.test(line)), run.stderr);
    // The message as a log entry, then once more with a stack trace after it.
    const message = text(run.lines[0]);
    assert.ok(message.length > 0, run.stderr);
    const again = run.stderr.indexOf(message, run.stderr.indexOf(message) + message.length);
    assert.ok(again > 0, `message written twice:\n${run.stderr}`);
    const rest = run.stderr.slice(again + message.length).trim();
    assert.ok(rest.split('\n').length >= 2, `a stack trace follows:\n${run.stderr}`);
  });

  for (const [name, occupy, portText, failure] of [
    ['the port is taken', true, null, /address already in use/i],
    ['PORT is not a port', false, 'notaport', /^\S+ \S+ listen tcp :notaport: /],
  ]) {
    test(`when ${name}, the start-up line comes and then the fatal line, status 1`, async () => {
      let blocker = null;
      let port = portText;
      if (occupy) {
        blocker = net.createServer();
        blocker.listen(0);
        await once(blocker, 'listening');
        port = blocker.address().port;
      }
      try {
        const run = await runToExit({ port });
        assert.equal(run.exitStatus.code, 1, run.stderr);
        const startup = run.lines.findIndex((line) => startupLine.test(line));
        assert.ok(startup >= 0, run.stderr);
        const fatal = run.lines.findIndex((line) => failure.test(line));
        assert.ok(fatal > startup, run.stderr);
        assert.match(run.lines[fatal], datePrefix);
      } finally {
        blocker?.close();
      }
    });
  }
});

describe('answers on every path', () => {
  let server;
  before(async () => { server = await startServer(); });
  after(async () => { await server?.stop(); });

  const notFound = (res) => {
    assert.equal(res.status, 404);
    assert.equal(res.body, '404 page not found\n');
    assert.equal(res.headers['content-type'], 'text/plain; charset=utf-8');
    assert.equal(res.headers['x-content-type-options'], 'nosniff');
  };

  for (const target of ['/nowhere', '/query/', '/img/clockin/202401/', '/img/clockin/202401/a.jpg/',
    '/img/clockin%2F202401/a.jpg', '//']) {
    test(`GET ${target} is 404`, async () => {
      notFound(await server.request({ path: target }));
    });
  }

  for (const [method, target] of [['PROPFIND', '/'], ['PROPFIND', '/nowhere'], ['MKCOL', '/query']]) {
    test(`${method} ${target} is 405 with an empty body`, async () => {
      const res = await server.request({ method, path: target });
      assert.equal(res.status, 405);
      assert.equal(res.body, '');
    });
  }

  test('HEAD of a missing path is 404 without a body', async () => {
    const res = await server.request({ method: 'HEAD', path: '/nowhere' });
    assert.equal(res.status, 404);
    assert.equal(res.body, '');
  });

  test('a malformed request is refused with 400 and the connection closed', async () => {
    const socket = net.connect({ port: Number(server.port), host: '127.0.0.1' });
    await once(socket, 'connect');
    socket.end('GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n');
    let answer = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => { answer += chunk; });
    await once(socket, 'close');
    assert.match(answer, /^HTTP\/1\.1 400 Bad Request\r\n/);
    assert.match(answer, /\r\n\r\n400 Bad Request$/);
  });
});

describe('requests whose framing is in doubt', () => {
  let server;
  before(async () => { server = await startServer(); });
  after(async () => { await server?.stop(); });

  const query = '{"query":"{__typename}"}';
  const chunked = `${query.length.toString(16)}\r\n${query}\r\n0\r\n\r\n`;
  const post = (fields, body) => 'POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n'
    + `${fields.map((field) => `${field}\r\n`).join('')}\r\n${body}`;
  const next = 'GET /query?query=%7B__typename%7D HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n';
  // Everything the service sends until it closes, for `bytes` and then the
  // end of what the client sends.
  const exchange = (bytes) => server.rawExchange((socket) => socket.end(bytes));
  const statusLines = (answer) => (answer.head + answer.body).match(/HTTP\/1\.1 \d{3}/g) ?? [];

  test('a header field too long to hold is 431 and the service goes on', async () => {
    for (const request of [
      `GET /query?query=%7B__typename%7D HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat(70000)}\r\n\r\n`,
      `GET / HTTP/1.1\r\nHost: x\r\n${'X'.repeat(70000)}: 1\r\n\r\n`,
    ]) {
      const answer = await exchange(request + next);
      assert.equal(answer.status, 431, answer.head);
      assert.deepEqual(statusLines(answer), ['HTTP/1.1 431']);
    }
    assert.equal((await server.request({ path: '/query?query=%7B__typename%7D' })).status, 200);
    assert.ok(!server.lines.some((line) => /fault/.test(line)), server.lines.join('\n'));
  });

  test('transfer codings other than one final chunked are refused and nothing after them is read', async () => {
    const cases = [
      { name: 'an unknown coding beside a length', status: 400,
        request: post(['Transfer-Encoding: foo', `Content-Length: ${query.length}`], query) },
      { name: 'a coding that only looks like chunked', status: 400,
        request: post(['Transfer-Encoding: xchunked', `Content-Length: ${query.length}`], query) },
      { name: 'chunked before another coding', status: 400,
        request: post(['Transfer-Encoding: chunked, gzip'], chunked) },
      { name: 'a coding not implemented', status: 501,
        request: post(['Transfer-Encoding: gzip, chunked'], chunked) },
      // Kept as before: a length beside chunked is refused by the parser.
      { name: 'chunked beside a length', status: 400,
        request: post(['Transfer-Encoding: chunked', `Content-Length: ${chunked.length}`], chunked) },
    ];
    for (const c of cases) {
      const answer = await exchange(c.request + next);
      assert.equal(answer.status, c.status, `${c.name}: ${answer.head}`);
      assert.deepEqual(statusLines(answer), [`HTTP/1.1 ${c.status}`], c.name);
      assert.match(answer.head, /\r\nConnection: close(\r\n|$)/i, c.name);
    }
    // A chunked body alone is read as ever, and the next request after it.
    const answer = await exchange(post(['Transfer-Encoding: chunked'], chunked) + next);
    assert.deepEqual(statusLines(answer), ['HTTP/1.1 200', 'HTTP/1.1 200']);
  });

  test('HTTP/1.1 needs one Host; HTTP/1.0 does without', async () => {
    for (const request of [
      'GET /query?query=%7B__typename%7D HTTP/1.1\r\n\r\n',
      'GET /query?query=%7B__typename%7D HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n',
    ]) {
      const answer = await exchange(request);
      assert.equal(answer.status, 400, request);
      assert.equal(answer.body, '400 Bad Request');
    }
    const answer = await exchange('GET /query?query=%7B__typename%7D HTTP/1.0\r\n\r\n');
    assert.match(answer.head, /^HTTP\/1\.0 200 /);
    assert.equal(answer.body, '{"data":{"__typename":"Query"}}');
  });
});

describe('cross-origin answers', () => {
  let server;
  before(async () => { server = await startServer(); });
  after(async () => { await server?.stop(); });

  const preflightVary = 'Origin, Access-Control-Request-Method, Access-Control-Request-Headers';
  const corsHeaders = (res) => res.rawHeaders
    .filter(([name]) => /^(vary|access-control-)/i.test(name));

  const cases = [
    {
      name: 'a preflight for POST on an unrouted path is answered',
      method: 'OPTIONS',
      headers: { Origin: 'https://app.example', 'Access-Control-Request-Method': 'POST' },
      status: 204,
      cors: [['Vary', preflightVary], ['Access-Control-Allow-Origin', '*'],
        ['Access-Control-Allow-Methods', 'POST'], ['Access-Control-Allow-Credentials', 'true']],
    },
    {
      name: 'a preflight for PUT gets Vary alone',
      method: 'OPTIONS',
      headers: { Origin: 'https://app.example', 'Access-Control-Request-Method': 'PUT' },
      status: 204,
      cors: [['Vary', preflightVary]],
    },
    {
      name: 'a preflight for lower-case post gets Vary alone',
      method: 'OPTIONS',
      headers: { Origin: 'https://app.example', 'Access-Control-Request-Method': 'post' },
      status: 204,
      cors: [['Vary', preflightVary]],
    },
    {
      name: 'a preflight without Origin gets Vary alone',
      method: 'OPTIONS',
      headers: { 'Access-Control-Request-Method': 'POST' },
      status: 204,
      cors: [['Vary', preflightVary]],
    },
    {
      name: 'requested headers are canonicalised and joined',
      method: 'OPTIONS',
      headers: { Origin: 'x', 'Access-Control-Request-Method': 'GET',
        'Access-Control-Request-Headers': 'content-type, authorization' },
      status: 204,
      cors: [['Vary', preflightVary], ['Access-Control-Allow-Origin', '*'],
        ['Access-Control-Allow-Methods', 'GET'],
        ['Access-Control-Allow-Headers', 'Content-Type, Authorization'],
        ['Access-Control-Allow-Credentials', 'true']],
    },
    {
      name: 'canonical requested header lines are echoed',
      method: 'OPTIONS',
      headers: { Origin: 'x', 'Access-Control-Request-Method': 'GET',
        'Access-Control-Request-Headers': ['Content-Type', 'X-Token'] },
      status: 204,
      cors: [['Vary', preflightVary], ['Access-Control-Allow-Origin', '*'],
        ['Access-Control-Allow-Methods', 'GET'],
        ['Access-Control-Allow-Headers', 'Content-Type'], ['Access-Control-Allow-Headers', 'X-Token'],
        ['Access-Control-Allow-Credentials', 'true']],
    },
    {
      name: 'a GET with Origin passes on with the allow headers',
      method: 'GET',
      headers: { Origin: 'https://app.example' },
      status: 404,
      cors: [['Vary', 'Origin'], ['Access-Control-Allow-Origin', '*'],
        ['Access-Control-Allow-Credentials', 'true']],
    },
    {
      name: 'a GET without Origin passes on with Vary alone',
      method: 'GET',
      headers: {},
      status: 404,
      cors: [['Vary', 'Origin']],
    },
    {
      name: 'an OPTIONS without a requested method is no preflight',
      method: 'OPTIONS',
      headers: { Origin: 'x' },
      status: 404,
      cors: [['Vary', 'Origin'], ['Access-Control-Allow-Origin', '*'],
        ['Access-Control-Allow-Credentials', 'true']],
    },
    {
      name: 'a PUT with Origin passes on with Vary alone',
      method: 'PUT',
      headers: { Origin: 'x' },
      status: 404,
      cors: [['Vary', 'Origin']],
    },
  ];
  test('an OPTIONS for /query without a requested method reaches the endpoint', async () => {
    const res = await server.request({ method: 'OPTIONS', path: '/query', headers: { Origin: 'x' } });
    assert.equal(res.status, 200);
    assert.equal(res.headers.allow, 'OPTIONS, GET, POST');
    assert.deepEqual(corsHeaders(res), [['Vary', 'Origin'], ['Access-Control-Allow-Origin', '*'],
      ['Access-Control-Allow-Credentials', 'true']]);
  });

  test('a preflight for /query never reaches the endpoint', async () => {
    const res = await server.request({ method: 'OPTIONS', path: '/query',
      headers: { Origin: 'x', 'Access-Control-Request-Method': 'POST' } });
    assert.equal(res.status, 204);
    assert.equal(res.headers.allow, undefined);
  });

  for (const c of cases) {
    test(c.name, async () => {
      const res = await server.request({ method: c.method, path: '/nowhere', headers: c.headers });
      assert.equal(res.status, c.status);
      assert.deepEqual(corsHeaders(res), c.cors);
      assert.equal(res.headers['access-control-max-age'], undefined);
      if (c.status === 204) assert.equal(res.body, '');
    });
  }
});

describe('settings', () => {
  test('rewriting config.yaml is noticed and logged', async () => {
    const server = await startServer();
    try {
      const file = path.join(server.cwd, 'config.yaml');
      const contents = await fs.readFile(file, 'utf8');
      await fs.writeFile(file, contents + 'notFoundImage: "changed.png"\n');
      const line = await server.waitForLine(/config file changed/);
      assert.match(text(line), /^config file changed \S*config\.yaml$/);
      // Still serving afterwards.
      assert.equal((await server.request({ path: '/nowhere' })).status, 404);
      assert.ok(await portAccepts(Number(server.port)));
    } finally {
      await server.stop();
    }
  });
});
