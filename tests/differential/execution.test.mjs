// Our executor against the reference implementation, over the executor
// tests' schema (its SDL is read from tests/unit/graphql_execution) with
// resolvers that behave alike on both sides: the same data, and the same
// error messages and paths, for null propagation, error paths, field
// collection and argument and variable coercion.
//
// Known differences, all on purpose, each pinned by a test below:
// - a null in a non-null position reads "must not be null" (no value at
//   all) or "the requested element is null which the schema does not
//   allow" (an absent record or list element) where the reference writes
//   "Cannot return null for non-nullable field T.f.";
// - a fault (an exception in a resolver) reads "internal system error"; its
//   text goes to standard error, never to the client;
// - field errors carry no locations;
// - every sibling of a failed non-null field and every element of a list
//   still runs and records its own error, where the reference stops at the
//   first;
// - a JSON number given through a variable to a String or ID argument is
//   accepted as its text exactly as sent, where the reference refuses it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { buildSchema, execute, getVariableValues, parse } from 'graphql';

const sourceDir = process.env.ABSENSI_SOURCE_DIR ?? '../..';
const tool = path.join(process.env.ABSENSI_BIN_DIR ?? '', 'graphql_execute_json');

const header = readFileSync(
  path.join(sourceDir, 'tests/unit/graphql_execution/test_schema.h'),
  'utf8',
);
const sdl = header.match(/kSdl\[\] = R"\(([\s\S]*?)\)";/)[1];
const schema = buildSchema(sdl);

const rec = (id, name, child) => ({
  __typename: 'Rec',
  id,
  name,
  note: null,
  child: child ?? null,
  brokenName: () => undefined,
  greet: ({ word }) => `${word} ${name}`,
});
const tag = (id, label) => ({ __typename: 'Tag', id, label });
const fail = () => {
  throw new Error('boom failed');
};
const echo = (args) => JSON.stringify(args);
const rootValue = {
  hello: 'world',
  echo,
  ints: echo,
  record: () => rec('1', 'first', rec('2', 'second')),
  maybeRecord: () => rec('3', 'third'),
  node: () => rec('4', 'fourth'),
  nodes: () => [rec('5', 'fifth'), tag('t1', 'one'), null, rec('6', 'sixth'), tag('t2', 'two')],
  records: () => [rec('a', 'A'), rec('b', 'B')],
  emptyRecords: () => [],
  badRecords: () => [rec('a', 'A'), null],
  maybeBadRecords: () => [null, rec('b', 'B')],
  fail,
  failNonNull: fail,
  nothing: () => undefined,
  nullRecord: () => null,
  fault: () => {
    throw new Error('not implemented: Fault - fault');
  },
  waitA: 'met',
  waitB: 'met',
  append: ({ name }) => {
    if (name === 'bad') throw new Error(`append refused ${name}`);
    return name;
  },
};

function reference(query, variables = {}) {
  const document = parse(query);
  const result = execute({ schema, document, rootValue, variableValues: variables });
  return JSON.parse(JSON.stringify(result));
}

function ours(query, variables = {}) {
  const run = spawnSync(tool, [query, JSON.stringify(variables)], {
    encoding: 'utf8',
  });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

const NULL_IN_NON_NULL = '<null in a non-null position>';
function normalise(response, { keepLocations = false } = {}) {
  const errors = (response.errors ?? []).map((e) => {
    let message = e.message;
    if (
      message === 'must not be null' ||
      message === 'the requested element is null which the schema does not allow' ||
      message.startsWith('Cannot return null for non-nullable field ')
    ) {
      message = NULL_IN_NON_NULL;
    }
    const entry = { message, path: e.path };
    if (keepLocations) entry.locations = e.locations;
    return entry;
  });
  return { data: response.data ?? null, errors };
}

const sameAsReference = [
  ['root typename', '{ __typename hello }'],
  ['mutation typename', 'mutation { __typename }'],
  ['aliases in document order', '{ b: hello a: hello record { name id } }'],
  ['merged fields', '{ record { id } hello record { name child { id } id } }'],
  [
    'fragments and type conditions',
    '{ node { ...F ...F ... on Node { id } ... on Rec { name } __typename } } fragment F on Rec { id note }',
  ],
  [
    'skip and include',
    '{ a: hello @skip(if: true) b: hello @include(if: false) c: hello @skip(if: false) @include(if: true) }',
  ],
  ['list order and empty list', '{ records { id } emptyRecords { id } }'],
  [
    'objects of several types in one list',
    '{ nodes { __typename id ... on Rec { name } ... on Tag { label } } }',
  ],
  ['arguments in every element of a list', '{ records { greet(word: "hi") } }'],
  ['error in nullable field', '{ hello fail }'],
  ['error in non-null root field', '{ hello x: failNonNull }'],
  ['nothing in non-null field', '{ nothing }'],
  ['absent record', '{ nullRecord { id } }'],
  ['null climbs to nullable parent', '{ m: maybeRecord { id b: brokenName } hello }'],
  ['nested nullable child', '{ record { id child { brokenName } } }'],
  ['absent element of non-null list', '{ badRecords { id } }'],
  ['absent element of nullable list', '{ l: maybeBadRecords { id } hello }'],
  ['unknown __type', '{ __type(name: "Nope") { name } t: __type(name: "Rec") { name } }'],
  ['mutation order with failure', 'mutation { a: append(name: "1") b: append(name: "bad") }'],
  ['argument defaults and absent vs null', '{ a: echo(text: "x") b: echo(text: "x", opt: null, n: -3, flag: true) }'],
  ['ID from integer literal', '{ echo(text: "x", id: 42) }'],
  ['list argument, single value as list', '{ a: ints(values: 1) b: ints(values: [1, 2]) }'],
];

test('executes like the reference', () => {
  for (const [name, query] of sameAsReference) {
    assert.deepEqual(normalise(ours(query)), normalise(reference(query)), name);
  }
});

test('variables: coerced values and defaults like the reference', () => {
  const cases = [
    ['query($n: Int) { echo(text: "a", n: $n) }', { n: 1.0 }],
    ['query($o: String = "d", $f: Boolean) { echo(text: "a", opt: $o, flag: $f) }', {}],
    ['query($x: Int!) { ints(values: [1, $x]) }', { x: 2 }],
    ['query($s: Boolean!) { a: hello @skip(if: $s) b: hello }', { s: true }],
    ['query($o: String) { echo(text: "a", opt: $o) }', { o: null }],
    ['query($l: [Int!]! = [3, 4]) { ints(values: $l) }', {}],
  ];
  for (const [query, variables] of cases) {
    assert.deepEqual(normalise(ours(query, variables)), normalise(reference(query, variables)), query);
  }
});

test('variable coercion errors: messages and locations like the reference', () => {
  const cases = [
    ['query($t: String!) { echo(text: $t) }', {}],
    ['query($t: String!) { echo(text: $t) }', { t: null }],
    ['query($t: String!) { echo(text: $t) }', { t: true }],
    ['query($t: String!) { echo(text: $t) }', { t: { a: 1 } }],
    ['query($n: Int) { echo(text: "a", n: $n) }', { n: 1.5 }],
    ['query($n: Int) { echo(text: "a", n: $n) }', { n: '7' }],
    ['query($n: Int) { echo(text: "a", n: $n) }', { n: 3000000000 }],
    ['query($f: Boolean) { echo(text: "a", flag: $f) }', { f: 1 }],
    ['query($f: Boolean) { echo(text: "a", flag: $f) }', { f: 'true' }],
    ['query($i: ID) { echo(text: "a", id: $i) }', { i: [1] }],
    ['query($l: [Int!]) { ints(values: $l) }', { l: [1, 'x'] }],
    ['query($l: [Int!]) { ints(values: $l) }', { l: [1, null] }],
    ['query($x: Float) { echo(text: "a", f: $x) }', { x: '1' }],
    ['query($a: String!, $b: Int!) { echo(text: $a, n: $b) }', {}],
  ];
  for (const [query, variables] of cases) {
    const mine = ours(query, variables);
    const ref = getVariableValues(
      schema,
      parse(query).definitions[0].variableDefinitions,
      variables,
    );
    assert.ok(ref.errors, `reference accepts ${query}`);
    assert.deepEqual(
      mine.errors.map((e) => ({ message: e.message, locations: e.locations })),
      ref.errors.map((e) => ({ message: e.message, locations: e.locations })),
      `${query} ${JSON.stringify(variables)}`,
    );
    assert.equal(mine.data, null);
    for (const e of mine.errors) assert.equal(e.extensions.code, 'GRAPHQL_VALIDATION_FAILED');
  }
});

test('known difference: a number variable for String or ID is its text as sent', () => {
  const query = 'query($t: String!, $i: ID) { echo(text: $t, id: $i) }';
  // Sent as raw JSON text, so that the lexemes reach the tool untouched.
  const run = spawnSync(tool, [query, '{"t": -6.2000, "i": 1.50}'], { encoding: 'utf8' });
  assert.deepEqual(JSON.parse(run.stdout), {
    data: { echo: '{"text":"-6.2000","flag":false,"id":"1.50"}' },
  });
  assert.ok(reference(query, { t: -6.2, i: 1.5 }).errors.length > 0);
});

test('known difference: a fault reads "internal system error"', () => {
  const query = '{ hello f: fault }';
  const run = spawnSync(tool, [query], { encoding: 'utf8' });
  assert.deepEqual(JSON.parse(run.stdout), {
    errors: [{ message: 'internal system error', path: ['f'] }],
    data: null,
  });
  assert.match(run.stderr, /^not implemented: Fault - fault\n\n/);
  assert.deepEqual(normalise(reference(query)).errors, [
    { message: 'not implemented: Fault - fault', path: ['f'] },
  ]);
});

test('known difference: every failing element records its error', () => {
  const query = '{ records { id brokenName } }';
  const mine = normalise(ours(query));
  const ref = normalise(reference(query));
  assert.equal(mine.data, ref.data);
  assert.deepEqual(
    mine.errors.map((e) => e.path),
    [
      ['records', 0, 'brokenName'],
      ['records', 1, 'brokenName'],
    ],
  );
  assert.deepEqual(ref.errors.map((e) => e.path), [['records', 0, 'brokenName']]);
});
