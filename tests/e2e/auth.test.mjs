// Request authentication on every route: bearer tokens that verify, that
// have expired, that are forged or malformed, and headers that carry no
// bearer token at all. The only trace is the log; every answer stays what
// it is without a token.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { withLog } from './lib/attendance.mjs';
import { settingsYaml, dbSettings, startServer } from './lib/server.mjs';

const secret = 'e2e-auth-secret';
const b64url = (text) => Buffer.from(text).toString('base64url');
const now = () => Math.floor(Date.now() / 1000);

// A token of the given header and claims, signed with HMAC under `key`.
function sign(claims, { key = secret, header = { alg: 'HS256', typ: 'JWT' }, hash = 'sha256' } = {}) {
  const input = `${b64url(JSON.stringify(header))}.${b64url(JSON.stringify(claims))}`;
  return `${input}.${crypto.createHmac(hash, key).update(input).digest('base64url')}`;
}
const identity = { M_StaffEmail: 'budi@example.com', M_StaffIDGoogleSignIn: '100000000000000000001' };

const expiredLines = ['parse token 1: Token is expired', 'ParseToken: TOKEN_EXPIRED'];
const invalid = (why) => [`parse token 2: ${why}`, 'ParseToken: TOKEN_INVALID'];
const noBearer = invalid('token contains an invalid number of segments');

// Header cases: the Authorization line(s) sent and the entries they log.
function headerCases() {
  const valid = sign({ ...identity, exp: now() + 600 });
  const forged = sign({ ...identity, exp: now() + 600 }, { key: 'another key' });
  return [
    { name: 'no header', authorization: undefined, log: [] },
    { name: 'empty header', authorization: '', log: [] },
    { name: 'valid token', authorization: `Bearer ${valid}`, log: [] },
    { name: 'valid HS512 token', authorization: `Bearer ${sign({ ...identity }, { header: { alg: 'HS512' }, hash: 'sha512' })}`, log: [] },
    { name: 'blanks around the value', authorization: `  Bearer ${valid}  `, log: [] },
    { name: 'expired token', authorization: `Bearer ${sign({ ...identity, exp: now() - 60 })}`, log: expiredLines },
    { name: 'forged token', authorization: `Bearer ${forged}`, log: invalid('signature is invalid') },
    { name: 'expired and forged', authorization: `Bearer ${sign({ ...identity, exp: now() - 60 }, { key: 'x' })}`,
      log: invalid('signature is invalid') },
    { name: "alg 'none'", authorization: `Bearer ${b64url('{"alg":"none"}')}.${b64url(JSON.stringify(identity))}.`,
      log: invalid("'none' signature type is not allowed") },
    { name: 'no e-mail claim', authorization: `Bearer ${sign({ M_StaffIDGoogleSignIn: 'g' })}`,
      log: ['ParseToken: TOKEN_INVALID'] },
    { name: 'malformed token', authorization: 'Bearer abc', log: noBearer },
    { name: 'Basic credentials', authorization: 'Basic dXNlcjpwYXNz', log: noBearer },
    { name: 'scheme in lower case', authorization: `bearer ${valid}`, log: noBearer },
    { name: 'scheme alone', authorization: 'Bearer', log: noBearer },
    { name: 'two blanks', authorization: `Bearer  ${valid}`, log: noBearer },
    { name: 'a third piece', authorization: `Bearer ${valid} x`, log: noBearer },
    { name: 'first of two headers counts (valid)', authorization: [`Bearer ${valid}`, `Bearer ${forged}`], log: [] },
    { name: 'first of two headers counts (forged)', authorization: [`Bearer ${forged}`, `Bearer ${valid}`],
      log: invalid('signature is invalid') },
  ];
}

const routes = [
  { name: 'GraphQL GET', method: 'GET', path: '/query?query=%7B__typename%7D' },
  { name: 'GraphQL POST', method: 'POST', path: '/query', headers: { 'Content-Type': 'application/json' },
    body: '{"query":"{ __typename }"}' },
  { name: 'explorer page', method: 'GET', path: '/' },
  { name: 'image', method: 'GET', path: '/img/clockin/2024-01/missing.jpg' },
  { name: 'unmatched path', method: 'GET', path: '/no/such/path' },
  { name: 'preflight', method: 'OPTIONS', path: '/query',
    headers: { Origin: 'http://example.com', 'Access-Control-Request-Method': 'POST' } },
  { name: 'unknown method', method: 'FOO', path: '/query' },
];

// What a client sees of an answer, the date aside.
async function send(server, route, authorization) {
  const headers = { ...(route.headers ?? {}) };
  if (authorization !== undefined) headers.Authorization = authorization;
  const response = await server.request({ method: route.method, path: route.path, headers, body: route.body });
  return {
    status: response.status,
    headers: response.rawHeaders.filter(([name]) => name.toLowerCase() !== 'date'),
    body: response.body,
  };
}

describe('with a secret key', () => {
  let server;
  before(async () => {
    server = await startServer({ settings: { secretkey: secret } });
  });
  after(async () => { await server?.stop(); });

  test('every route answers as without a token and logs only failed verifications', async () => {
    const cases = headerCases();
    for (const route of routes) {
      const plain = await send(server, route, undefined);
      for (const c of cases) {
        const { result, log } = await withLog(server, () => send(server, route, c.authorization));
        assert.deepEqual(result, plain, `${route.name}, ${c.name}`);
        assert.deepEqual(log, c.log, `${route.name}, ${c.name}`);
      }
    }
  });

  test('the key is read at every verification', async () => {
    const route = routes[0];
    const oldToken = `Bearer ${sign({ ...identity })}`;
    const newToken = `Bearer ${sign({ ...identity }, { key: 'rotated' })}`;
    const changed = server.lines.filter((line) => line.includes('config file changed')).length;
    await fs.writeFile(path.join(server.cwd, 'config.yaml'), settingsYaml({ ...dbSettings(), secretkey: 'rotated' }));
    while (server.lines.filter((line) => line.includes('config file changed')).length === changed) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.deepEqual((await withLog(server, () => send(server, route, oldToken))).log, invalid('signature is invalid'));
    assert.deepEqual((await withLog(server, () => send(server, route, newToken))).log, []);
  });
});

test('with an empty secret key every bearer token is refused', async () => {
  const server = await startServer({ settings: { secretkey: '' } });
  try {
    const signedWithEmptyKey = sign({ ...identity }, { key: '' });
    for (const [authorization, log] of [
      [undefined, []],
      [`Bearer ${signedWithEmptyKey}`, invalid('secretkey is empty')],
      ['Bearer abc', invalid('secretkey is empty')],
    ]) {
      const { result, log: seen } = await withLog(server, () => send(server, routes[0], authorization));
      assert.equal(result.status, 200);
      assert.deepEqual(seen, log, String(authorization));
    }
  } finally {
    await server.stop();
  }
});
