// The reference's parse + validate throughput on the documents and schema of
// bench/micro/graphql_validate_bench.cc, for comparison:
//
//   node bench/graphql-js/validate.mjs
//
// The schema is the attendance schema as the differential suite gives it to
// the reference (empty root declarations before the sources, our prelude's
// directives). Each document is run for a warm-up second, then timed for at
// least two seconds; prints operations per second for parse + validate and
// for validate alone.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../tests/package.json', import.meta.url));
const { GraphQLSchema, buildSchema, getIntrospectionQuery, parse, validate } = require('graphql');

const root = new URL('../../', import.meta.url);
const sdl = [
  'type Query',
  'type Mutation',
  ...['schema', 'staff', 'transabsensi'].map((name) =>
    readFileSync(new URL(`graphqls/${name}.graphqls`, root), 'utf8'),
  ),
  'directive @defer(if: Boolean = true, label: String) on FRAGMENT_SPREAD | INLINE_FRAGMENT',
].join('\n');
const built = buildSchema(sdl);
const schema = new GraphQLSchema({
  ...built.toConfig(),
  directives: built.getDirectives().filter((d) => d.name !== 'oneOf'),
});

const documents = {
  'introspection query': getIntrospectionQuery(),
  'clock-in mutation': readFileSync(new URL('./clock-in-mutation.graphql', import.meta.url), 'utf8'),
};

function timeFor(run, seconds) {
  const until = process.hrtime.bigint() + BigInt(Math.round(seconds * 1e9));
  const start = process.hrtime.bigint();
  let ops = 0;
  let sink = 0;
  while (process.hrtime.bigint() < until) {
    for (let i = 0; i < 100; ++i) sink += run();
    ops += 100;
  }
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  return { perSecond: ops / elapsed, sink };
}

function report(label, run) {
  timeFor(run, 1);
  const { perSecond } = timeFor(run, 2);
  console.log(`${label}: ${Math.round(perSecond)} ops/s (${(1e6 / perSecond).toFixed(2)} us/op)`);
}

for (const [name, source] of Object.entries(documents)) {
  const errors = validate(schema, parse(source));
  if (errors.length !== 0) throw new Error(`${name}: ${errors[0].message}`);
  report(`${name}, parse + validate`, () => validate(schema, parse(source)).length + 1);
  const document = parse(source);
  report(`${name}, validate`, () => validate(schema, document).length + 1);
}
