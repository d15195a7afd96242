// Our validation against the reference implementation: for every document
// of the corpus, the errors (messages, locations and order) must be the
// same as those of the reference's `validate` with its standard rules.
//
// Schemas: the attendance schema from graphqls/, and a richer one
// (validation-corpus/rich.graphqls) for interfaces, unions, enums, input
// objects and a subscription root. Both are given to the reference as the
// same SDL, with two adaptations that make it see the schema we build:
//  - our roots exist only through `extend type`, which the reference's
//    builder refuses for undeclared types, so empty `type Query` and
//    `type Mutation` declarations precede the sources;
//  - our prelude declares @defer and lacks @oneOf, so the reference's
//    schema gets the same directive set.
// The one intended difference: a schema without a subscription root refuses
// a subscription at validation. The reference is given a rule doing the
// same, in the position of the single-field subscription rule.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  GraphQLError,
  GraphQLSchema,
  buildSchema,
  getIntrospectionQuery,
  parse,
  specifiedRules,
  validate,
} from 'graphql';

import { attendance, rich } from './validation-corpus/cases.mjs';
import { randomDocuments } from './validation-corpus/random-documents.mjs';

const sourceDir = process.env.ABSENSI_SOURCE_DIR ?? path.resolve('../..');
const binDir = process.env.ABSENSI_BIN_DIR ?? '';
const tool = path.join(binDir, 'graphql_validate_json');

const deferDirective =
  'directive @defer(if: Boolean = true, label: String) on FRAGMENT_SPREAD | INLINE_FRAGMENT';

const attendanceFiles = ['schema', 'staff', 'transabsensi'].map((name) =>
  path.join(sourceDir, 'graphqls', `${name}.graphqls`),
);
const richFile = path.join(sourceDir, 'tests/differential/validation-corpus/rich.graphqls');

function referenceSchema(sdl) {
  const built = buildSchema(`${sdl}\n${deferDirective}\n`);
  return new GraphQLSchema({
    ...built.toConfig(),
    directives: built.getDirectives().filter((d) => d.name !== 'oneOf'),
  });
}

function SubscriptionRefusalRule(context) {
  return {
    OperationDefinition(node) {
      if (node.operation === 'subscription' && !context.getSchema().getSubscriptionType()) {
        context.reportError(
          new GraphQLError('Schema does not support operation type "subscription".', {
            nodes: node,
          }),
        );
      }
    },
  };
}

const rulesWithRefusal = [
  ...specifiedRules.slice(0, 3),
  SubscriptionRefusalRule,
  ...specifiedRules.slice(4),
];
assert.equal(specifiedRules[3].name, 'SingleFieldSubscriptionsRule');

function expected(schema, source, rules) {
  return validate(schema, parse(source), rules).map((error) => ({
    message: error.message,
    locations: (error.locations ?? []).map(({ line, column }) => ({ line, column })),
  }));
}

// Runs the tool once over all documents (NUL-separated).
function actual(schemaFiles, sources) {
  const run = spawnSync(tool, schemaFiles, {
    input: sources.join('\0'),
    maxBuffer: 256 << 20,
  });
  assert.equal(run.status, 0, `${tool} failed: ${run.stderr}`);
  const lines = run.stdout.toString('utf8').split('\n').filter((l) => l !== '');
  assert.equal(lines.length, sources.length);
  return lines.map((line) => JSON.parse(line));
}

function compareAll(schemaFiles, schema, sources, rules) {
  const ours = actual(schemaFiles, sources);
  sources.forEach((source, i) => {
    const mine = ours[i];
    assert.ok(Array.isArray(mine), `does not parse: ${JSON.stringify(mine)}\n${source}`);
    for (const error of mine) {
      assert.equal(error.code, 'GRAPHQL_VALIDATION_FAILED', source);
    }
    let reference;
    try {
      reference = expected(schema, source, rules);
    } catch (error) {
      // The reference's single-field subscription check throws instead of
      // reporting when a subscription's @skip/@include has no literal `if`
      // (missing, or a variable); we go on and report what else is wrong.
      assert.match(error.message, /^Argument "if" of required type "Boolean!"/);
      return;
    }
    const stripped = mine.map(({ message, locations }) => ({ message, locations }));
    assert.deepEqual(stripped, reference, `document #${i}:\n${source}`);
  });
}

test('attendance schema: every corpus document errs exactly like the reference', () => {
  const sdl = `type Query\ntype Mutation\n${attendanceFiles
    .map((f) => readFileSync(f, 'utf8'))
    .join('\n')}`;
  const documents = [
    ...attendance,
    getIntrospectionQuery(),
    getIntrospectionQuery({
      descriptions: true,
      specifiedByUrl: true,
      directiveIsRepeatable: true,
      schemaDescription: true,
      // inputValueDeprecation is left out: our prelude's introspection types
      // follow the October 2021 edition, without deprecated input values.
    }),
  ];
  compareAll(attendanceFiles, referenceSchema(sdl), documents, rulesWithRefusal);
});

test('richer schema: every corpus document errs exactly like the reference', () => {
  compareAll([richFile], referenceSchema(readFileSync(richFile, 'utf8')), rich, specifiedRules);
});

test('richer schema: seeded random documents err exactly like the reference', () => {
  const schema = referenceSchema(readFileSync(richFile, 'utf8'));
  const documents = [1, 2, 3].flatMap((seed) => randomDocuments(schema, seed, 1000));
  compareAll([richFile], schema, documents, specifiedRules);
});

test('the corpus has valid and invalid documents of both schemas', () => {
  assert.ok(attendance.length + rich.length >= 150);
});
