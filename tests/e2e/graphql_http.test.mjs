// The GraphQL endpoint /query over plain HTTP, against the real binary and
// database: which requests each transport takes, the status, body and
// content type of every kind of answer, persisted queries, operation
// selection, contained faults and introspection.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';

import { pumpChunks, startServer } from './lib/server.mjs';

const JSON_TYPE = 'application/json';
const TEXT_TYPE = 'text/plain; charset=utf-8';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server?.stop(); });

// The answer body for request-level errors, as the server writes it.
const errorsBody = (...messages) =>
  JSON.stringify({ errors: messages.map((message) => ({ message })), data: null });

const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');

function get(params) {
  const query = typeof params === 'string' ? params : new URLSearchParams(params).toString();
  return server.request({ path: `/query?${query}` });
}

function post(body, contentType = JSON_TYPE) {
  const headers = contentType === undefined ? {} : { 'Content-Type': contentType };
  return server.request({
    method: 'POST', path: '/query', headers,
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
}

function assertAnswer(response, status, body, contentType = JSON_TYPE) {
  assert.equal(response.status, status, response.body);
  assert.equal(response.body, body);
  assert.equal(response.headers['content-type'], contentType);
}

describe('choosing the transport', () => {
  test('requests no transport takes are 400 "transport not supported" as plain text', async () => {
    const cases = [
      { method: 'PUT', body: '{"query":"{__typename}"}', headers: { 'Content-Type': JSON_TYPE } },
      { method: 'DELETE' },
      { method: 'PATCH', body: '{}', headers: { 'Content-Type': JSON_TYPE } },
      { method: 'POST', body: '{"query":"{__typename}"}', headers: { 'Content-Type': 'text/plain' } },
      { method: 'POST', body: 'query=%7B__typename%7D',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' } },
      { method: 'POST', body: '{"query":"{__typename}"}' },
    ];
    for (const c of cases) {
      const response = await server.request({ path: '/query', ...c });
      assertAnswer(response, 400, errorsBody('transport not supported'), TEXT_TYPE);
    }
  });

  test('OPTIONS that is no preflight lists the methods; HEAD is 405; both empty', async () => {
    const options = await server.request({ method: 'OPTIONS', path: '/query' });
    assert.equal(options.status, 200);
    assert.equal(options.body, '');
    assert.deepEqual(options.lines('Allow'), ['OPTIONS, GET, POST']);

    const head = await server.request({ method: 'HEAD', path: '/query?query=%7B__typename%7D' });
    assert.equal(head.status, 405);
    assert.equal(head.body, '');
    assert.equal(head.headers['content-length'] ?? '0', '0');
  });

  test('the JSON media type is matched without its parameters and case', async () => {
    for (const type of ['application/json; charset=utf-8', 'Application/JSON', ' application/json ;q=1']) {
      assertAnswer(await post({ query: '{__typename}' }, type), 200, '{"data":{"__typename":"Query"}}');
    }
  });
});

describe('GET parameters', () => {
  test('an executed query answers 200 with data alone', async () => {
    assertAnswer(await get({ query: '{ __typename }' }), 200, '{"data":{"__typename":"Query"}}');
    // "+" is a blank, and the first of a repeated parameter counts.
    assertAnswer(await get('query=%7B+a:__typename+%7D&query=%7Bnope%7D'), 200, '{"data":{"a":"Query"}}');
  });

  test('a query string that cannot be parsed is 400 with the failure, as plain text', async () => {
    for (const [query, escape] of [['query=%zz', '%zz'], ['query=%7B__typename%7D&x=%4', '%4'], ['q%=1', '%']]) {
      assertAnswer(await get(query), 400, errorsBody(`invalid URL escape "${escape}"`), TEXT_TYPE);
    }
  });

  test('characters clients leave unescaped in the query string are read as sent', async () => {
    assertAnswer(await get('query={__typename}'), 200, '{"data":{"__typename":"Query"}}');
    assertAnswer(await get('query={a:__type(name:"Query"){name}}&variables={}'), 200,
      '{"data":{"a":{"name":"Query"}}}');
  });

  test('variables and extensions that are no JSON object are 400 JSON answers', async () => {
    for (const text of ['nope', '[1]', '1', '"x"', '{"a":', '{} {}', 'true']) {
      assertAnswer(await get({ query: '{__typename}', variables: text }), 400,
        errorsBody('variables could not be decoded'));
      assertAnswer(await get({ query: '{__typename}', extensions: text }), 400,
        errorsBody('extensions could not be decoded'));
    }
    // Null or empty means none was sent.
    for (const text of ['null', '', '{}']) {
      assertAnswer(await get({ query: '{__typename}', variables: text, extensions: text }), 200,
        '{"data":{"__typename":"Query"}}');
    }
  });

  test('a mutation over GET is 406; a query beside it may still be chosen', async () => {
    assertAnswer(await get({ query: 'mutation { __typename }' }), 406,
      errorsBody('GET requests only allow query operations'));
    const document = 'query Q { __typename } mutation M { __typename }';
    assertAnswer(await get({ query: document, operationName: 'M' }), 406,
      errorsBody('GET requests only allow query operations'));
    assertAnswer(await get({ query: document, operationName: 'Q' }), 200, '{"data":{"__typename":"Query"}}');
  });
});

describe('POST bodies', () => {
  test('a body that is no JSON object of the parameters is 400 and quotes the body', async () => {
    const bodies = ['', 'nope', '{', '[]', 'null', '"x"', '{"query":1}', '{"query":"{a}"} x',
      '{"variables":"x"}', '{"operationName":{}}', '{"extensions":[1]}', '{"a":nope}'];
    const prefix = 'json request body could not be decoded: ';
    for (const body of bodies) {
      const response = await post(body);
      assert.equal(response.status, 400, body);
      assert.equal(response.headers['content-type'], JSON_TYPE);
      const answer = JSON.parse(response.body);
      assert.deepEqual(Object.keys(answer), ['errors', 'data'], body);
      assert.equal(answer.data, null);
      assert.equal(answer.errors.length, 1);
      const { message } = answer.errors[0];
      assert.ok(message.startsWith(prefix) && message.endsWith(` body:${body}`), message);
      assert.ok(message.length > prefix.length + ' body:'.length + body.length, `names the failure: ${message}`);
    }
  });

  test('a mutation over POST runs, and null parameters count as absent', async () => {
    assertAnswer(await post({ query: 'mutation { __typename }', operationName: null, variables: null, extensions: null }),
      200, '{"data":{"__typename":"Mutation"}}');
  });
});

describe('the quoted body of an undecodable POST', () => {
  // A server of its own: the large bodies would count in the peak memory
  // that the body limit tests measure.
  let own;
  before(async () => { own = await startServer(); });
  after(async () => { await own?.stop(); });

  test('the 400 quotes a body up to 64 KiB whole and cuts a longer one there, noting its length', async () => {
    const limit = 64 * 1024;
    const cases = [
      { body: 'x'.repeat(limit), quoted: 'x'.repeat(limit) },
      { body: 'x'.repeat(limit + 1), quoted: `${'x'.repeat(limit)}... [cut at ${limit} of ${limit + 1} bytes]` },
      // The cut never splits a character.
      { body: `a${'é'.repeat(40000)}`, quoted: `a${'é'.repeat(32767)}... [cut at ${limit - 1} of 80001 bytes]` },
      { body: '\x01'.repeat(8 * limit), quoted: `${'\x01'.repeat(limit)}... [cut at ${limit} of ${8 * limit} bytes]` },
    ];
    for (const c of cases) {
      const response = await own.request({ method: 'POST', path: '/query',
        headers: { 'Content-Type': JSON_TYPE }, body: c.body });
      assert.equal(response.status, 400);
      const { message } = JSON.parse(response.body).errors[0];
      assert.ok(message.startsWith('json request body could not be decoded: '), message.slice(0, 100));
      assert.ok(message.endsWith(` body:${c.quoted}`), `${message.slice(0, 100)} ... ${message.slice(-100)}`);
      // \x01 is written as \u0001: six bytes for each quoted one.
      assert.ok(response.bytes.length < 6 * limit + 1000, `${response.bytes.length} bytes`);
    }
  });
});

const rawExchange = (writeRequest) => server.rawExchange(writeRequest);

async function peakMemoryKiB(pid) {
  const status = await fs.readFile(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]);
}

describe('request bodies over the 32 MiB limit', () => {
  const tooLarge = errorsBody('could not get json request body: unable to get Request Body body limit exceeded');

  test('a declared length over the limit is answered 200 without reading the body', async () => {
    const answer = await rawExchange((socket) => {
      socket.write('POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n'
        + `Content-Length: ${32 * 1024 * 1024 + 1}\r\n\r\n{"query":"`);
    });
    assert.equal(answer.status, 200, answer.head);
    assert.match(answer.head, /\r\nContent-Type: application\/json\r\n/i);
    assert.equal(answer.body, tooLarge);
  });

  test('a chunked body is cut off at the limit, with memory bounded', async () => {
    const chunk = Buffer.alloc(1024 * 1024, 'a');
    const answer = await rawExchange((socket, answered) => {
      socket.write('POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n'
        + 'Transfer-Encoding: chunked\r\n\r\n');
      // Far more than the limit; a server that kept reading would hold it all.
      pumpChunks(socket, answered, chunk, 512);
    });
    assert.equal(answer.status, 200, answer.head);
    assert.equal(answer.body, tooLarge);
    const peak = await peakMemoryKiB(server.child.pid);
    assert.ok(peak < 192 * 1024, `peak resident memory ${peak} KiB`);
    // Still serving.
    assertAnswer(await get({ query: '{__typename}' }), 200, '{"data":{"__typename":"Query"}}');
  });
});

describe('preparing the operation', () => {
  const parseFailure = JSON.stringify({
    errors: [{ message: 'Syntax Error: Expected Name, found <EOF>.', locations: [{ line: 1, column: 2 }],
      extensions: { code: 'GRAPHQL_PARSE_FAILED' } }],
    data: null,
  });
  const validation = (message, locations) => ({
    message, ...(locations ? { locations } : {}), extensions: { code: 'GRAPHQL_VALIDATION_FAILED' },
  });

  test('parse and validation failures are 422 with locations and codes, over GET and POST', async () => {
    assertAnswer(await get({ query: '{' }), 422, parseFailure);
    assertAnswer(await post({ query: '{' }), 422, parseFailure);

    // Every validation error is reported, in document order.
    const invalid = '{ nope __type { name } }';
    const expected = JSON.stringify({
      errors: [
        validation('Cannot query field "nope" on type "Query".', [{ line: 1, column: 3 }]),
        validation('Field "__type" argument "name" of type "String!" is required, but it was not provided.',
          [{ line: 1, column: 8 }]),
      ],
      data: null,
    });
    assertAnswer(await get({ query: invalid }), 422, expected);
    assertAnswer(await post({ query: invalid }), 422, expected);
  });

  test('a document without an operation is 422 "no operation provided"', async () => {
    const noOperation = JSON.stringify({ errors: [validation('no operation provided')], data: null });
    assertAnswer(await get(''), 422, noOperation);
    assertAnswer(await post({}), 422, noOperation);
    assertAnswer(await post({ query: 'fragment F on Query { __typename }' }), 422, noOperation);
  });

  test('operationName picks the operation; a name the document lacks is 422', async () => {
    const document = 'query A { a: __typename } query B { b: __typename }';
    assertAnswer(await post({ query: document, operationName: 'B' }), 200, '{"data":{"b":"Query"}}');
    assertAnswer(await get({ query: document, operationName: 'A' }), 200, '{"data":{"a":"Query"}}');
    for (const [query, name] of [[document, 'C'], [document, ''], ['{ __typename }', 'X']]) {
      assertAnswer(await post({ query, operationName: name }), 422,
        JSON.stringify({ errors: [validation(`operation ${name} not found`)], data: null }));
    }
  });

  test('variables that do not coerce are 422', async () => {
    const query = 'query ($e: String!) { __type(name: $e) { name } }';
    assertAnswer(await post({ query, variables: {} }), 422, JSON.stringify({
      errors: [validation('Variable "$e" of required type "String!" was not provided.', [{ line: 1, column: 8 }])],
      data: null,
    }));
    assertAnswer(await post({ query, variables: { e: 'Query' } }), 200, '{"data":{"__type":{"name":"Query"}}}');
  });

  test('a document answers the same when it comes from the query cache', async () => {
    // The first request of each text parses it, the second finds it cached.
    const requests = [
      () => get({ query: 'mutation Cached1 { __typename }' }),
      () => get({ query: 'query Cached2 { __typename }', operationName: 'Other' }),
      () => post({ query: 'query Cached3($n: String!) { __type(name: $n) { name } }', variables: { n: 1 } }),
      () => post({ query: 'query Cached4($n: String!) { __type(name: $n) { name } }' }),
      () => post({ query: '{ ...F } fragment F on Query { c5: __typename s: staffGetByStaffId(staff_id: "1") { name } }' }),
      () => get({ query: '{ c6: __schema { queryType { name } } }' }),
    ];
    for (const send of requests) {
      const first = await send();
      const second = await send();
      assert.equal(second.status, first.status, first.body);
      assert.equal(second.body, first.body);
      assert.equal(second.headers['content-type'], JSON_TYPE);
    }
  });

  test('automatic persisted queries: miss, register, hit, and the extension errors', async () => {
    const query = '{ apq: __typename }';
    const hash = sha256(query);
    const persisted = (extra) => ({ persistedQuery: { version: 1, sha256Hash: hash, ...extra } });
    const notFound = JSON.stringify({
      errors: [{ message: 'PersistedQueryNotFound', extensions: { code: 'PERSISTED_QUERY_NOT_FOUND' } }],
      data: null,
    });
    const data = '{"data":{"apq":"Query"}}';

    assertAnswer(await get({ extensions: JSON.stringify(persisted()) }), 200, notFound);
    assertAnswer(await post({ extensions: persisted() }), 200, notFound);
    assertAnswer(await post({ query, extensions: persisted() }), 200, data);
    assertAnswer(await post({ extensions: persisted() }), 200, data);
    assertAnswer(await get({ extensions: JSON.stringify(persisted()) }), 200, data);

    const cases = [
      [{ query: '{ other: __typename }', extensions: persisted() }, 'provided APQ hash does not match query'],
      [{ query, extensions: { persistedQuery: { version: 1, sha256Hash: hash.toUpperCase() } } },
        'provided APQ hash does not match query'],
      [{ extensions: persisted({ version: 2 }) }, 'unsupported APQ version'],
      [{ extensions: { persistedQuery: { sha256Hash: hash } } }, 'unsupported APQ version'],
      [{ extensions: { persistedQuery: 'x' } }, 'invalid APQ extension data'],
      [{ extensions: persisted({ version: '1' }) }, 'invalid APQ extension data'],
      [{ extensions: persisted({ sha256Hash: 7 }) }, 'invalid APQ extension data'],
    ];
    for (const [body, message] of cases) {
      assertAnswer(await post(body), 200, errorsBody(message));
    }
    // A null persistedQuery is no persisted query at all.
    assertAnswer(await post({ query, extensions: { persistedQuery: null } }), 200, data);
  });
});

describe('executing', () => {
  test('a fault in a field is "internal system error" at its path; its text and trace go to stderr', async () => {
    const before = server.stderr.length;
    const response = await post({ query: '{ s: searchStaffByEmail(email: "a@b.c") { name } }' });
    assertAnswer(response, 200, '{"errors":[{"message":"internal system error","path":["s"]}],"data":null}');

    const deadline = Date.now() + 5000;
    let logged = '';
    while (Date.now() < deadline) {
      logged = server.stderr.slice(before);
      if (/\n\n.+\n/.test(logged)) break;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    // The fault's text on one line, an empty line, then the stack trace.
    const [faultLine, rest] = [logged.slice(0, logged.indexOf('\n')), logged.slice(logged.indexOf('\n\n') + 2)];
    assert.match(faultLine, /searchStaffByEmail/i, logged);
    assert.ok(rest.trim().split('\n').length >= 2, `a stack trace follows:\n${logged}`);
    assert.ok(!response.body.includes(faultLine), 'the fault text stays on the server');
  });

  test('errors come only when there are some, before data', async () => {
    const ok = JSON.parse((await post({ query: '{ __typename }' })).body);
    assert.deepEqual(Object.keys(ok), ['data']);
    const failed = JSON.parse((await post({ query: '{ __typename staffGetByStaffId(staff_id: "1") { name } }' })).body);
    assert.deepEqual(Object.keys(failed), ['errors', 'data']);
    assert.deepEqual(Object.keys(failed.errors[0]), ['message', 'path']);
    assert.equal(failed.data, null);
  });
});

describe('introspection', () => {
  const introspect = async (query) => {
    const response = await post({ query });
    assert.equal(response.status, 200, response.body);
    assert.equal(response.headers['content-type'], JSON_TYPE);
    const answer = JSON.parse(response.body);
    assert.equal(answer.errors, undefined, response.body);
    return answer.data;
  };

  test('the schema roots, with no subscription type and no description', async () => {
    const data = await introspect(
      '{ __schema { description queryType { name } mutationType { name } subscriptionType { name } } }');
    assert.deepEqual(data.__schema, {
      description: null, queryType: { name: 'Query' }, mutationType: { name: 'Mutation' }, subscriptionType: null,
    });
  });

  test('Query and Mutation list their root fields in source order, without descriptions', async () => {
    const data = await introspect(`{
      q: __type(name: "Query") { kind description fields { name description } }
      m: __type(name: "Mutation") { fields { name } }
    }`);
    assert.deepEqual(data.q, {
      kind: 'OBJECT',
      description: null,
      fields: ['searchStaffByEmail', 'staffGetByStaffId', 'staffListBySearch', 'queryCheckDistance']
        .map((name) => ({ name, description: null })),
    });
    assert.deepEqual(data.m.fields.map((field) => field.name),
      ['loginAttendance', 'mutationClockInAttendance', 'mutationClockOutAttendance']);
  });

  test('TokenResponse is in the schema though no field returns it; unknown types are null', async () => {
    const data = await introspect(`{
      t: __type(name: "TokenResponse") { kind name description fields { name type { kind name } } }
      none: __type(name: "NoSuchType") { name }
    }`);
    assert.deepEqual(data.t, {
      kind: 'OBJECT', name: 'TokenResponse', description: null,
      fields: ['token', 'message'].map((name) => ({ name, type: { kind: 'SCALAR', name: 'String' } })),
    });
    assert.equal(data.none, null);
  });

  test('the full introspection query answers over GET as over POST', async () => {
    const { getIntrospectionQuery } = await import('graphql');
    const query = getIntrospectionQuery();
    const viaPost = await post({ query });
    const viaGet = await get({ query });
    assert.equal(viaPost.status, 200);
    assert.equal(viaGet.body, viaPost.body);
    const { data } = JSON.parse(viaPost.body);
    const names = data.__schema.types.map((type) => type.name);
    for (const name of ['Query', 'Mutation', 'Staff', 'TokenResponse', 'TransAbsensiResponse',
      'TransAbsensiCheckDistanceResponse', '__Schema', 'String']) {
      assert.ok(names.includes(name), name);
    }
  });
});
