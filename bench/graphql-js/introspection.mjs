// The reference's introspection on the documents of
// bench/micro/graphql_introspection_bench.cc, over the same schema, for
// comparison:
//
//   node bench/graphql-js/introspection.mjs
//
// The documents are parsed once; each is executed (and, as the service
// answers it, turned into JSON text) for a warm-up second, then timed for at
// least two seconds; prints operations per second. The roots of our sources
// exist only as extensions, which the reference cannot build, so their first
// extension is read as the definition.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../tests/package.json', import.meta.url));
const { buildSchema, execute, getIntrospectionQuery, parse } = require('graphql');

const sdl = ['schema', 'staff', 'transabsensi']
  .map((name) => readFileSync(new URL(`../../graphqls/${name}.graphqls`, import.meta.url), 'utf8'))
  .join('\n')
  .replace('extend type Query', 'type Query')
  .replace('extend type Mutation', 'type Mutation');
const schema = buildSchema(sdl);

const documents = {
  'introspection query': getIntrospectionQuery(),
  'type query': `{
  __type(name: "Staff") {
    name
    kind
    fields { name type { name kind ofType { name kind } } }
  }
}`,
};

function timeFor(document, seconds) {
  const until = process.hrtime.bigint() + BigInt(Math.round(seconds * 1e9));
  const start = process.hrtime.bigint();
  let ops = 0;
  let bytes = 0;
  while (process.hrtime.bigint() < until) {
    for (let i = 0; i < 10; ++i) {
      const result = execute({ schema, document });
      if (result.errors) throw new Error(result.errors[0].message);
      bytes = JSON.stringify(result).length;
    }
    ops += 10;
  }
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  return { ops, elapsed, bytes };
}

for (const [name, source] of Object.entries(documents)) {
  const document = parse(source);
  timeFor(document, 1);
  const { ops, elapsed, bytes } = timeFor(document, 2);
  const perSecond = ops / elapsed;
  console.log(`${name}: ${Math.round(perSecond)} ops/s (${(1e6 / perSecond).toFixed(2)} us/op, ${bytes} response bytes)`);
}
