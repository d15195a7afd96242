// The GraphQL-over-HTTP audit suite of the graphql-http package, run against
// /query of the real binary. Every audit passes except the few whose
// expectation contradicts the answers this service is bound to give; those
// are listed below with the reason, and must keep failing for that reason
// (one that starts passing means the list is stale or the answers changed).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { serverAudits } from 'graphql-http';

import { startServer } from './lib/server.mjs';

// id -> [why the service answers otherwise, the audit's own failure text].
const always422 = 'parse, validation and variable coercion failures are answered 422';
const noQuery = 'a request without a query is answered 422 "no operation provided"';
const dataAlways = 'every answer carries "data", null when nothing was executed';
const not200 = 'Response status code is not 200';
const not400 = 'Response status code is not 400';
const contradicting = new Map([
  ['22EB', ['every JSON answer is labelled application/json, whatever the Accept header',
    'Response header content-type does not contain application/graphql-response+json']],
  ['423L', [noQuery, not400]],
  ['3E3A', [noQuery, not400]],
  ['572B', [always422, not200]],
  ['FDE2', [always422, not200]],
  ['7B9B', [always422, not200]],
  ['556A', [always422, not400]],
  ['74FF', [always422, not400]],
  ['86EE', [always422, not400]],
  ['D586', [dataAlways, 'Response body execution result data is not "undefined"']],
  ['5E5B', [dataAlways, 'Response body execution result data is not "undefined"']],
]);

let server;
before(async () => { server = await startServer(); });
after(async () => { await server?.stop(); });

describe('graphql-http server audits', () => {
  for (const audit of serverAudits({ url: () => `${server.url}/query` })) {
    const listed = contradicting.get(audit.id);
    test(`${audit.id} ${audit.name}`, async () => {
      const result = await audit.fn();
      if (listed === undefined) {
        assert.equal(result.status, 'ok', `${result.reason ?? ''} ${JSON.stringify(result.response ?? {})}`);
      } else {
        const [why, failure] = listed;
        assert.notEqual(result.status, 'ok', `listed as contradicting (${why}) but passes`);
        assert.equal(result.reason, failure, `fails for another reason than: ${why}`);
      }
    });
  }

  test('every listed contradiction names an existing audit', () => {
    const ids = new Set(serverAudits({ url: 'http://unused/' }).map((audit) => audit.id));
    for (const id of contradicting.keys()) assert.ok(ids.has(id), id);
  });
});
