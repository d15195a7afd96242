// Multipart form requests on /query (operations, map, then the file parts),
// their size limits and temporary files, and request bodies that end before
// their declared length, against the real binary.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { pumpChunks, startServer } from './lib/server.mjs';

const LIMIT = 32 * 1024 * 1024;
const BOUNDARY = 'xYzZY-7e1';
const FORM_TYPE = `multipart/form-data; boundary=${BOUNDARY}`;

// A server whose temporary folder is a folder of this suite's own, watched
// for the files that come and go in it.
let server;
let tmpdir;
let watcher;
const tmpEvents = [];
before(async () => {
  tmpdir = await fsp.mkdtemp(path.join(os.tmpdir(), 'absensi-uploads-'));
  watcher = fs.watch(tmpdir, (event, name) => tmpEvents.push(name));
  server = await startServer({ env: { TMPDIR: tmpdir } });
});
after(async () => {
  watcher?.close();
  await server?.stop();
  if (tmpdir) await fsp.rm(tmpdir, { recursive: true, force: true });
});

const errorsBody = (message) => JSON.stringify({ errors: [{ message }], data: null });

// A multipart body. Each part is { name, filename, type, body } or a raw
// string holding the part's header, its empty line and its body; `close`
// false leaves out the closing delimiter.
function formBody(parts, { close = true } = {}) {
  const chunks = [];
  for (const part of parts) {
    chunks.push(`--${BOUNDARY}\r\n`);
    if (typeof part === 'string') {
      chunks.push(part);
    } else {
      let head = `Content-Disposition: form-data; name="${part.name}"`;
      if (part.filename) head += `; filename="${part.filename}"`;
      head += '\r\n';
      if (part.type) head += `Content-Type: ${part.type}\r\n`;
      chunks.push(`${head}\r\n`, part.body);
    }
    chunks.push('\r\n');
  }
  if (close) chunks.push(`--${BOUNDARY}--\r\n`);
  return Buffer.concat(chunks.map((c) => (Buffer.isBuffer(c) ? c : Buffer.from(c))));
}

const operations = (params) => ({ name: 'operations', body: JSON.stringify(params) });
const map = (entries) => ({ name: 'map', body: JSON.stringify(entries) });
const file = (name, body = 'hello') => ({ name, filename: 'a.txt', type: 'text/plain', body });
const typename = operations({ query: '{ __typename }', variables: { f: null } });

function postForm(body, contentType = FORM_TYPE) {
  return server.request({ method: 'POST', path: '/query', headers: { 'Content-Type': contentType }, body });
}

function assertJson(response, status, body) {
  assert.equal(response.status, status, response.body);
  assert.equal(response.headers['content-type'], 'application/json');
  assert.equal(response.body, body);
}

describe('well-formed forms', () => {
  test('a form from a real client runs its operation; files it maps stay unused', async () => {
    const form = new FormData();
    form.append('operations',
      JSON.stringify({ query: 'query { __typename }', variables: { f: null, more: [null] } }));
    form.append('map', JSON.stringify({ 0: ['variables.f'], 1: ['variables.more.0'] }));
    form.append('0', new Blob(['selfie bytes'], { type: 'image/jpeg' }), 'selfie.jpg');
    form.append('1', new Blob(['second']), 'b.bin');
    const response = await fetch(`${server.url}/query`, { method: 'POST', body: form });
    assert.equal(response.headers.get('content-type'), 'application/json');
    assert.equal(await response.text(), '{"data":{"__typename":"Query"}}');
    assert.equal(response.status, 200);
  });

  test('a form without files, with a preamble, LF line breaks or a quoted boundary', async () => {
    const plain = formBody([typename, map({})]);
    const cases = [
      [plain, FORM_TYPE],
      [Buffer.concat([Buffer.from('a preamble line\r\n'), plain]), FORM_TYPE],
      [Buffer.from(plain.toString().replaceAll('\r\n', '\n')), FORM_TYPE],
      [plain, `Multipart/Form-Data; charset=utf-8; boundary="${BOUNDARY}"`],
    ];
    for (const [body, type] of cases) {
      assertJson(await postForm(body, type), 200, '{"data":{"__typename":"Query"}}');
    }
  });

  test('an operation that uses a file fails validation: the schema has no upload type', async () => {
    const unknownType = await postForm(formBody([
      operations({ query: 'query($f: Upload!) { __type(name: "Query") { name } }', variables: { f: null } }),
      map({ 0: ['variables.f'] }), file('0')]));
    assert.equal(unknownType.status, 422);
    const { errors, data } = JSON.parse(unknownType.body);
    assert.equal(data, null);
    assert.equal(errors[0].message, 'Unknown type "Upload". Did you mean "Float"?');
    assert.equal(errors[0].extensions.code, 'GRAPHQL_VALIDATION_FAILED');

    // A file in a String variable is no string.
    const asString = await postForm(formBody([
      operations({ query: 'query($f: String!) { __type(name: $f) { name } }', variables: { f: 'x' } }),
      map({ 0: ['variables.f'] }), file('0', 'Query')]));
    assert.equal(asString.status, 422);
    const coerced = JSON.parse(asString.body).errors;
    assert.equal(coerced.length, 1);
    assert.match(coerced[0].message,
      /^Variable "\$f" got invalid value \{ filename: "a\.txt", contentType: "text\/plain", size: 5 \}; String cannot represent a non string value/);
    assert.equal(coerced[0].extensions.code, 'GRAPHQL_VALIDATION_FAILED');
  });
});

describe('malformed forms', () => {
  test('each is answered 422 with the message of the first fault met', async () => {
    const cases = [
      ['no boundary', formBody([typename, map({})]), 'multipart/form-data', 'failed to parse multipart form'],
      ['an unparseable Content-Type', formBody([typename, map({})]), 'multipart/form-data; boundary="x',
        'failed to parse multipart form'],
      ['no delimiter', Buffer.from('just text'), FORM_TYPE, 'first part must be operations'],
      ['no parts at all', Buffer.from(`--${BOUNDARY}--\r\n`), FORM_TYPE, 'first part must be operations'],
      ['map first', formBody([map({}), typename]), FORM_TYPE, 'first part must be operations'],
      ['operations no JSON', formBody([{ name: 'operations', body: '{"query":' }, map({})]), FORM_TYPE,
        'operations form field could not be decoded'],
      ['operations no object', formBody([{ name: 'operations', body: '[1]' }, map({})]), FORM_TYPE,
        'operations form field could not be decoded'],
      ['no map', formBody([typename]), FORM_TYPE, 'second part must be map'],
      ['a file second', formBody([typename, file('0'), map({})]), FORM_TYPE, 'second part must be map'],
      ['map no JSON', formBody([typename, { name: 'map', body: '{' }]), FORM_TYPE,
        'map form field could not be decoded'],
      ['map paths no list', formBody([typename, map({ 0: 'variables.f' }), file('0')]), FORM_TYPE,
        'map form field could not be decoded'],
      ['a malformed part header', formBody([typename, map({ 0: ['variables.f'] }), 'no colon here\r\n\r\nx']),
        FORM_TYPE, 'failed to parse part'],
      ['a file the map does not name', formBody([typename, map({ 0: ['variables.f'] }), file('1')]), FORM_TYPE,
        'invalid empty operations paths list for key 1'],
      ['a file with no paths', formBody([typename, map({ 0: [] }), file('0')]), FORM_TYPE,
        'invalid empty operations paths list for key 0'],
      ['the same file twice', formBody([typename, map({ 0: ['variables.f'] }), file('0'), file('0')]), FORM_TYPE,
        'invalid empty operations paths list for key 0'],
      ['a mapped file missing', formBody([typename, map({ 0: ['variables.f'], 1: ['variables.f'] }), file('0')]),
        FORM_TYPE, 'failed to get key 1 from form'],
      ['a file cut short', formBody([typename, map({ 0: ['variables.f'] }), file('0')], { close: false })
        .subarray(0, -2), FORM_TYPE, 'failed to read file for key 0'],
      ['a path outside variables', formBody([typename, map({ 0: ['query'] }), file('0')]), FORM_TYPE,
        'invalid operations paths for key 0'],
      ['a path through a missing member', formBody([typename, map({ 0: ['variables.a.b'] }), file('0')]),
        FORM_TYPE, 'invalid operations paths for key 0'],
    ];
    for (const [name, body, type, message] of cases) {
      const response = await postForm(body, type);
      assert.equal(response.status, 422, name);
      assert.equal(response.headers['content-type'], 'application/json', name);
      assert.equal(response.body, errorsBody(message), name);
    }
  });
});

describe('size limits and temporary files', () => {
  const tooLarge = errorsBody('failed to parse multipart form, request body too large');

  test('a declared length over 32 MiB is answered 200 without reading the body', async () => {
    const answer = await server.rawExchange((socket) => {
      socket.write(`POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: ${FORM_TYPE}\r\n`
        + `Content-Length: ${LIMIT + 1}\r\n\r\n--${BOUNDARY}\r\n`);
    });
    assert.equal(answer.status, 200, answer.head);
    assert.match(answer.head, /\r\nContent-Type: application\/json\r\n/);
    assert.equal(answer.body, tooLarge);
  });

  test('a chunked body is read no further than 32 MiB', async () => {
    const chunk = Buffer.alloc(1024 * 1024, 'a');
    const answer = await server.rawExchange((socket, answered) => {
      socket.write(`POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: ${FORM_TYPE}\r\n`
        + 'Transfer-Encoding: chunked\r\n\r\n');
      pumpChunks(socket, answered, chunk, 64);  // twice the limit
    });
    assert.equal(answer.status, 200, answer.head);
    assert.equal(answer.body, tooLarge);
  });

  test('a body of exactly 32 MiB puts its files in temporary files, gone when the request ends', async () => {
    // A form of exactly `LIMIT` bytes whose file part fills what is left.
    const sized = (parts) => {
      const overhead = formBody(parts('')).length;
      return formBody(parts(Buffer.alloc(LIMIT - overhead, 'z')));
    };
    const cases = [
      ['the operation runs', 200, '{"data":{"__typename":"Query"}}',
        (bytes) => [typename, map({ 0: ['variables.f'] }), file('0', bytes)]],
      ['the operation fails validation', 422, null,
        (bytes) => [operations({ query: 'query($f: Upload) { __typename }' }), map({ 0: ['variables.f'] }),
          file('0', bytes)]],
      ['a later part is malformed', 422, errorsBody('invalid empty operations paths list for key 1'),
        (bytes) => [typename, map({ 0: ['variables.f'] }), file('0', bytes), file('1', '')]],
    ];
    for (const [name, status, body, parts] of cases) {
      tmpEvents.length = 0;
      const form = sized(parts);
      assert.equal(form.length, LIMIT);
      const response = await postForm(form);
      assert.equal(response.status, status, `${name}: ${response.body}`);
      if (body !== null) assert.equal(response.body, body, name);
      // The file came and went before the answer.
      assert.deepEqual(await fsp.readdir(tmpdir), [], name);
      await new Promise((resolve) => setTimeout(resolve, 50));
      assert.ok(tmpEvents.some((entry) => entry?.startsWith('upload-')), `${name}: ${tmpEvents}`);
    }
    // One byte less stays in memory.
    tmpEvents.length = 0;
    const smaller = formBody([typename, map({ 0: ['variables.f'] }), file('0', Buffer.alloc(1000))]);
    assertJson(await postForm(smaller), 200, '{"data":{"__typename":"Query"}}');
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.deepEqual(tmpEvents, []);
  });
});

describe('bodies that end before their declared length', () => {
  // Sends the header with `declared` as Content-Length and `sent` as the
  // body, then shuts the sending side.
  const shortBody = (contentType, declared, sent) => server.rawExchange((socket) => {
    socket.write(`POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: ${contentType}\r\n`
      + `Content-Length: ${declared}\r\n\r\n`);
    socket.end(sent);
  });

  test('after a half-close the request is still answered, and the connection closed', async () => {
    const json = await shortBody('application/json', 100, '{"query":"{ __typ');
    assert.equal(json.status, 200, json.head);
    assert.match(json.head, /\r\nContent-Type: application\/json\r\n/);
    assert.match(json.head, /\r\nConnection: close(\r\n|$)/);
    assert.equal(json.body,
      errorsBody('could not get json request body: unable to get Request Body partial message'));

    // With no body byte at all, too.
    const empty = await shortBody('application/json', 10, '');
    assert.equal(empty.body,
      errorsBody('could not get json request body: unable to get Request Body partial message'));

    // A form is read as far as it goes: the part it ends in fails.
    const form = formBody([typename, map({ 0: ['variables.f'] }), file('0')]);
    const multipart = await shortBody(FORM_TYPE, form.length, form.subarray(0, form.length - 20));
    assert.equal(multipart.status, 422, multipart.head);
    assert.equal(multipart.body, errorsBody('failed to read file for key 0'));
  });

  test('a client that drops the connection mid-body leaves the server serving', async () => {
    await server.rawExchange((socket) => {
      socket.write('POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n'
        + 'Content-Length: 100\r\n\r\n{"query"', () => socket.destroy());
    });
    const response = await server.request({ path: '/query?query=%7B__typename%7D' });
    assert.equal(response.body, '{"data":{"__typename":"Query"}}');
  });
});
