// Our introspection against the reference implementation: the standard
// introspection query and a set of __type queries, over the service's own
// schema and over a fixture schema that uses every kind of type, must give
// the same JSON once the known differences are taken out.
//
// Known differences, all on purpose: the reference's introspection types
// carry members added after the October 2021 edition (isOneOf, deprecation
// of input values and directives, includeDeprecated on args, inputFields
// and directives) and the @oneOf directive, while ours carry @defer; and
// the order of types, directives and possible types is the reference's
// traversal order, ours is declaration order; and the reference lists only
// the standard scalars that the schema refers to, ours all five.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { buildSchema, getIntrospectionQuery, graphqlSync } from 'graphql';

const sourceDir = process.env.ABSENSI_SOURCE_DIR ?? '../..';
const tool = path.join(process.env.ABSENSI_BIN_DIR ?? '', 'graphql_introspect_json');

const programFiles = ['schema', 'staff', 'transabsensi'].map((name) =>
  path.join(sourceDir, 'graphqls', `${name}.graphqls`),
);

const fixtureSdl = `
"""Anything with an identity."""
interface Node { id: ID! }
interface Named implements Node {
  id: ID!
  "How it is called."
  name(upper: Boolean = false): String
}
type Person implements Node & Named {
  id: ID!
  name(upper: Boolean = false): String
  age: Int @deprecated(reason: "Ask instead.")
  nickname: String @deprecated
  pets(first: Int = 2, kinds: [String!] = "dog"): [Pet!]
}
type Dog implements Node { id: ID! barks: Boolean! }
type Cat implements Node { id: ID! lives: Int }
union Pet = Dog | Cat
"""
Colours, as "seen".
"""
enum Color { RED "The green one." GREEN BLUE @deprecated(reason: "Too dark.") }
scalar Date @specifiedBy(url: "https://tools.ietf.org/html/rfc3339")
scalar Json
input Filter {
  color: Color = RED
  after: Date
  ids: [ID!] = ["1", "x", 20]
  nested: Filter
  limit: Int! = 10
  ratio: Float = 2.50
  text: String = "tab\\there \\"quoted\\" \\u00e9"
}
"Caches a result."
directive @cached(ttl: Int = 60, scope: Color) repeatable on FIELD_DEFINITION | OBJECT
type Query {
  node(id: ID!): Node
  search(filter: Filter = {color: GREEN, ids: "7"}, first: Int = 10, blob: Json = "raw"): [Named] @cached(ttl: 5)
  old: String @deprecated
  color(c: Color = BLUE): Color
  when: Date
}
type Mutation { touch(id: ID!): Node }
type Subscription { ticks: Int }
`;

// The reference cannot extend a type that no definition declares; our
// sources declare the roots by extension only. The first extension of such
// a name becomes its definition, which keeps the field order.
function declareExtendedRoots(sdl) {
  let out = sdl;
  for (const [, name] of sdl.matchAll(/extend type (\w+)/g)) {
    if (!new RegExp(`(^|\\n)\\s*type ${name}\\b`).test(out)) {
      out = out.replace(`extend type ${name}`, `type ${name}`);
    }
  }
  return out;
}

const workDir = mkdtempSync(path.join(tmpdir(), 'introspection-'));
after(() => rmSync(workDir, { recursive: true, force: true }));
const fixtureFile = path.join(workDir, 'fixture.graphqls');
writeFileSync(fixtureFile, fixtureSdl);

const schemas = {
  program: {
    files: programFiles,
    reference: buildSchema(
      declareExtendedRoots(programFiles.map((file) => readFileSync(file, 'utf8')).join('\n')),
    ),
  },
  fixture: { files: [fixtureFile], reference: buildSchema(fixtureSdl) },
};

function ours(files, queries) {
  const run = spawnSync(tool, files, {
    input: queries.join('\0'),
    maxBuffer: 256 << 20,
  });
  assert.equal(run.status, 0, `${tool} failed: ${run.stderr}`);
  const lines = run.stdout.toString('utf8').split('\n').filter((line) => line !== '');
  assert.equal(lines.length, queries.length);
  return lines.map((line) => JSON.parse(line));
}

function reference(schema, query) {
  return JSON.parse(JSON.stringify(graphqlSync({ schema, source: query })));
}

const referenceOnlyDirectives = new Set(['oneOf']);
const ourOnlyDirectives = new Set(['defer']);
const referenceOnlyFields = {
  __Type: ['isOneOf'],
  __InputValue: ['isDeprecated', 'deprecationReason'],
  __Directive: ['isDeprecated', 'deprecationReason'],
};
const referenceOnlyArgs = {
  __Schema: { directives: ['includeDeprecated'] },
  __Type: { inputFields: ['includeDeprecated'] },
  __Field: { args: ['includeDeprecated'] },
  __Directive: { args: ['includeDeprecated'] },
};

const standardScalars = new Set(['Int', 'Float', 'String', 'Boolean', 'ID']);

const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

// Takes the known differences out of an answer, wherever in it an
// introspection type or a directive list appears.
function normalise(value, side) {
  if (Array.isArray(value)) return value.map((item) => normalise(item, side));
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const [key, member] of Object.entries(value)) out[key] = normalise(member, side);
  if (Array.isArray(out.directives)) {
    const drop = side === 'reference' ? referenceOnlyDirectives : ourOnlyDirectives;
    out.directives = out.directives.filter((d) => !drop.has(d.name)).sort(byName);
  }
  if (Array.isArray(out.types)) out.types = [...out.types].sort(byName);
  if (Array.isArray(out.possibleTypes)) out.possibleTypes = [...out.possibleTypes].sort(byName);
  // `current` is the queries' alias for the fields without deprecated ones.
  for (const key of ['fields', 'current']) {
    if (side !== 'reference' || typeof out.name !== 'string' || !Array.isArray(out[key])) continue;
    const fields = referenceOnlyFields[out.name] ?? [];
    const args = referenceOnlyArgs[out.name] ?? {};
    out[key] = out[key]
      .filter((field) => !fields.includes(field.name))
      .map((field) =>
        Array.isArray(field.args) && args[field.name]
          ? { ...field, args: field.args.filter((arg) => !args[field.name].includes(arg.name)) }
          : field,
      );
  }
  return out;
}

const fullQuery = getIntrospectionQuery({
  descriptions: true,
  specifiedByUrl: true,
  directiveIsRepeatable: true,
  schemaDescription: true,
});

const typeRef = 'kind name ofType { kind name ofType { kind name ofType { kind name } } }';
const inputValue = `name description defaultValue type { ${typeRef} }`;
const typeDetail = `
  kind name description specifiedByURL
  fields(includeDeprecated: true) {
    name description isDeprecated deprecationReason
    args { ${inputValue} } type { ${typeRef} }
  }
  current: fields { name }
  interfaces { name } possibleTypes { name }
  enumValues(includeDeprecated: true) { name description isDeprecated deprecationReason }
  currentValues: enumValues { name }
  inputFields { ${inputValue} }
  ofType { name }`;

const typeQuery = (name) => `{ __type(name: ${JSON.stringify(name)}) { ${typeDetail} } }`;

const queries = {
  program: [
    fullQuery,
    ...['Query', 'Mutation', 'Staff', 'TokenResponse', 'TransAbsensiResponse',
      'TransAbsensiCheckDistanceResponse', 'String', 'ID', '__Type', '__Directive',
      '__DirectiveLocation', 'Subscription', 'Nope'].map(typeQuery),
    '{ __schema { description subscriptionType { name } mutationType { name } queryType { name } } }',
    '{ a: __type(name: "Staff") { __typename n: name } b: __schema { __typename } __typename }',
    '{ __schema { directives { name isRepeatable locations args { name defaultValue } } } }',
  ],
  fixture: [
    fullQuery,
    ...['Query', 'Person', 'Named', 'Node', 'Pet', 'Color', 'Date', 'Filter', 'Subscription']
      .map(typeQuery),
    '{ __schema { subscriptionType { name } mutationType { fields { name } } } }',
  ],
};

for (const [schemaName, { files, reference: referenceSchema }] of Object.entries(schemas)) {
  test(`introspection of the ${schemaName} schema matches the reference`, () => {
    const answers = ours(files, queries[schemaName]);
    const listed = new Set(Object.keys(referenceSchema.getTypeMap()));
    const unlisted = (type) => standardScalars.has(type?.name) && !listed.has(type.name);
    queries[schemaName].forEach((query, i) => {
      const expected = reference(referenceSchema, query);
      assert.equal(expected.errors, undefined, `reference rejected ${query}`);
      const types = answers[i].data?.__schema?.types;
      if (types) answers[i].data.__schema.types = types.filter((type) => !unlisted(type));
      assert.deepEqual(
        normalise(answers[i], 'ours'),
        normalise(expected, 'reference'),
        `answers differ for ${query}`,
      );
    });
  });
}

test('the program schema answers as the service publishes it', () => {
  const [full, token, nope, query] = ours(programFiles, [
    fullQuery,
    typeQuery('TokenResponse'),
    typeQuery('Nope'),
    '{ __type(name: "Query") { fields { name } } }',
  ]);
  assert.equal(full.errors, undefined);
  const schema = full.data.__schema;
  assert.equal(schema.subscriptionType, null);
  assert.equal(schema.description, null);
  for (const type of schema.types.filter((t) => !t.name.startsWith('__'))) {
    if (type.kind === 'SCALAR') continue;
    assert.equal(type.description, null, type.name);
    for (const field of type.fields) {
      assert.equal(field.description, null, `${type.name}.${field.name}`);
      for (const arg of field.args) assert.equal(arg.description, null);
    }
  }
  assert.deepEqual(
    schema.directives.map((d) => d.name),
    ['include', 'skip', 'deprecated', 'specifiedBy', 'defer'],
  );
  assert.deepEqual(token.data.__type.kind, 'OBJECT');
  assert.deepEqual(token.data.__type.fields.map((f) => f.name), ['token', 'message']);
  assert.deepEqual(nope, { data: { __type: null } });
  assert.deepEqual(query.data.__type.fields.map((f) => f.name), [
    'searchStaffByEmail', 'staffGetByStaffId', 'staffListBySearch', 'queryCheckDistance',
  ]);
});
