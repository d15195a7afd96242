// The reference parser's throughput on the documents of
// bench/micro/graphql_parse_bench.cc, for comparison:
//
//   node bench/graphql-js/parse.mjs
//
// Each document is parsed for a warm-up second, then timed for at least two
// seconds; prints operations per second.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../tests/package.json', import.meta.url));
const { getIntrospectionQuery, parse } = require('graphql');

const documents = {
  'introspection query': getIntrospectionQuery(),
  'clock-in mutation': readFileSync(new URL('./clock-in-mutation.graphql', import.meta.url), 'utf8'),
};

function timeFor(source, seconds) {
  const until = process.hrtime.bigint() + BigInt(Math.round(seconds * 1e9));
  const start = process.hrtime.bigint();
  let ops = 0;
  let sink = 0;
  while (process.hrtime.bigint() < until) {
    for (let i = 0; i < 100; ++i) sink += parse(source).definitions.length;
    ops += 100;
  }
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  return { ops, elapsed, sink };
}

for (const [name, source] of Object.entries(documents)) {
  timeFor(source, 1);
  const { ops, elapsed } = timeFor(source, 2);
  const perSecond = ops / elapsed;
  console.log(`${name}: ${Math.round(perSecond)} ops/s (${(1e6 / perSecond).toFixed(2)} us/op, ${source.length} chars)`);
}
