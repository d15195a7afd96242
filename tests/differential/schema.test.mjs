// Our schema checks against the reference implementation: for each SDL
// below, the messages of every problem found (positions aside) must be the
// reference's, as `buildSchema` and `validateSchema` report them.
//
// Known differences, on purpose: the reference appends "Did you mean"
// suggestions to unknown-type messages; after a second schema definition we
// report that alone, without the clashes it would cause.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { buildSchema, validateSchema } from 'graphql';

const tool = path.join(process.env.ABSENSI_BIN_DIR ?? '', 'graphql_introspect_json');

const cases = {
  'unknown type': 'type Query {\n  a: Strin\n}',
  'duplicate field across extensions': 'type Query { a: Int }\nextend type Query { a: Int }',
  'duplicate type': 'type Query { a: Int }\ntype Query { b: Int }',
  'duplicate argument': 'type Query { a(x: Int, x: Int): Int }',
  'duplicate enum value': 'enum E { A A }\ntype Query { e: E }',
  'duplicate directive argument': 'directive @d(a: Int, a: Int) on FIELD\ntype Query { a: Int }',
  'duplicate operation type': 'schema { query: Query query: Query }\ntype Query { a: Int }',
  'scalar extended as an object': 'scalar Date\nextend type Date { a: Int }\ntype Query { a: Int }',
  'object extended as an enum': 'type Query { a: Int }\nextend enum Query { A }',
  'undeclared enum extended': 'extend enum E { A }\ntype Query { a: Int }',
  'input type as a field result': 'input I { a: Int }\ntype Query { f: I }',
  'object type as an argument': 'type O { a: Int }\ntype Query { f(o: [O]): Int }',
  'object type as an input field': 'type O { a: Int }\ninput I { o: O! }\ntype Query { f(i: I): Int }',
  'object type as a directive argument': 'type O { a: Int }\ndirective @d(o: O) on FIELD\ntype Query { a: Int }',
  'unknown directive': 'type Query { a: Int @cached }',
  'directive at the wrong place': 'type Query @deprecated { a: Int }',
  'required directive argument left out': 'scalar Date @specifiedBy\ntype Query { a: Date }',
  'unknown directive argument': 'type Query { a: Int @deprecated(why: "x") }',
  'directive argument given twice': 'type Query { a: Int @deprecated(reason: "a", reason: "b") }',
  'directive repeated': 'type Query { a: Int @deprecated @deprecated }',
  'deprecation reason not a string': 'type Query { a: Int @deprecated(reason: 5) }',
  'no query root': 'type Mutation { a: Int }',
  'query root not an object': 'schema { query: Q }\nscalar Q',
  'mutation root not an object': 'type Query { a: Int }\nscalar Mutation',
  'reserved name': 'type Query { __secret: Int }',
  'object without fields': 'type Query { a: Int }\ntype Empty',
  'union without members': 'union U\ntype Query { a: Int }',
  'enum without values': 'enum E\ntype Query { a: Int }',
  'input without fields': 'input I\ntype Query { a: Int }',
  'enum value true': 'enum E { true }\ntype Query { e: E }',
  'interface field missing': 'interface Node { id: ID! }\ntype User implements Node { name: String }\ntype Query { u: User }',
  'interface field of another type': 'interface Node { id: ID! }\ntype User implements Node { id: String }\ntype Query { u: User }',
  'covariant interface field': 'interface I { f: I }\ntype Query implements I { f: Query }',
  'implementing an object': 'type A { a: Int }\ntype Query implements A { a: Int }',
  'implementing twice': 'interface I { a: Int }\ntype Query implements I & I { a: Int }',
  'implementing itself': 'interface I implements I { a: Int }\ntype Query { a: Int }',
  'transitive interface left out': 'interface A { a: Int }\ninterface B implements A { a: Int }\ntype Query implements B { a: Int }',
  'interface argument missing': 'interface I { f(x: Int): Int }\ntype Query implements I { f: Int }',
  'interface argument of another type': 'interface I { f(x: Int): Int }\ntype Query implements I { f(x: String): Int }',
  'extra required argument': 'interface I { f: Int }\ntype Query implements I { f(y: Int!): Int }',
  'union of a scalar': 'union U = Int\ntype Query { u: U }',
  'union member twice': 'type A { a: Int }\nunion U = A | A\ntype Query { u: U }',
  'input cycle': 'input I { self: I! }\ntype Query { f(i: I): Int }',
  'required argument deprecated': 'type Query { f(a: Int! @deprecated): Int }',
  'required input field deprecated': 'input I { a: Int! @deprecated }\ntype Query { f(i: I): Int }',
};

function referenceMessages(sdl) {
  try {
    return validateSchema(buildSchema(sdl)).map((error) => error.message);
  } catch (error) {
    return error.message.split('\n\n');
  }
}

const workDir = mkdtempSync(path.join(tmpdir(), 'schema-'));
after(() => rmSync(workDir, { recursive: true, force: true }));

test('schema problems are reported with the reference messages', () => {
  for (const [name, sdl] of Object.entries(cases)) {
    const file = path.join(workDir, 'case.graphqls');
    writeFileSync(file, sdl);
    const run = spawnSync(tool, [file], { input: '' });
    const ours =
      run.status === 0
        ? []
        : run.stderr
            .toString('utf8')
            .trim()
            .split('\n')
            .map((line) => line.replace(/^[^:]*(:\d+:\d+)?: /, ''));
    const expected = referenceMessages(sdl).map((m) => m.replace(/ Did you mean .*\?$/, ''));
    assert.deepEqual(ours, expected, name);
  }
});
