// The reference executor on the schema and document of
// bench/micro/graphql_execute_bench.cc (one root field returning a
// 15-member staff record, the document parsed once), for comparison:
//
//   node bench/graphql-js/execute.mjs
//
// Executes and serialises the response for a warm-up second, then for at
// least two seconds; prints operations per second.
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../tests/package.json', import.meta.url));
const { buildSchema, execute, parse } = require('graphql');

const schema = buildSchema(`
type Staff {
  staff_id: ID!
  nip: String!
  name: String!
  email: String!
  phone_number: String
  company_id: ID!
  company_name: String
  is_active: String
  is_login: String
  token: String
  expired: String
  id_google_sign_in: String!
  display_name_google_sign_in: String
  created_at: String
  last_updated_at: String
}
type Query { staff: Staff! }
`);

const document = parse(`{
  staff {
    staff_id nip name email phone_number company_id company_name is_active
    is_login token expired id_google_sign_in display_name_google_sign_in
    created_at last_updated_at
  }
}`);

// A fresh record per call, as the C++ side's root resolver makes one.
const rootValue = {
  staff: () => ({
    staff_id: '17',
    nip: '198703112010011002',
    name: 'Budi Santoso',
    email: 'budi.santoso@example.co.id',
    phone_number: '+6281234567890',
    company_id: '3',
    company_name: 'PT Contoh Sejahtera',
    is_active: 'Y',
    is_login: 'Y',
    token:
      'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxNyIsImV4cCI6MTcwMDAwMDAwMH0.' +
      'c2lnbmF0dXJlLXBsYWNlaG9sZGVyLXRleHQ',
    expired: '2026-12-24 08:00:00',
    id_google_sign_in: '112233445566778899000',
    display_name_google_sign_in: 'Budi S.',
    created_at: '2024-01-02 03:04:05',
    last_updated_at: '2026-12-23 07:59:59',
  }),
};

function timeFor(seconds) {
  const until = process.hrtime.bigint() + BigInt(Math.round(seconds * 1e9));
  const start = process.hrtime.bigint();
  let ops = 0;
  let sink = 0;
  while (process.hrtime.bigint() < until) {
    for (let i = 0; i < 100; ++i) {
      sink += JSON.stringify(execute({ schema, document, rootValue })).length;
    }
    ops += 100;
  }
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  return { ops, elapsed, sink };
}

timeFor(1);
const { ops, elapsed } = timeFor(2);
const perSecond = ops / elapsed;
console.log(
  `staff query (15 fields): ${Math.round(perSecond)} ops/s (${(1e6 / perSecond).toFixed(2)} us/op)`,
);
