// Our parser against the reference implementation: for every document of the
// corpus, the tree (as JSON without locations) or the syntax error (message
// and locations) must be the same, and so must the printed form of every
// argument and default value.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { getIntrospectionQuery, parse, print } from 'graphql';

import { empty, invalid, valid } from './parse-corpus/cases.mjs';

const binDir = process.env.ABSENSI_BIN_DIR;
const tool = path.join(binDir ?? '', 'graphql_parse_json');
const corpusDir = new URL('./parse-corpus/', import.meta.url);

function corpus() {
  const docs = [];
  for (const file of readdirSync(corpusDir).sort()) {
    if (file.endsWith('.graphql')) {
      docs.push([`file ${file}`, readFileSync(new URL(file, corpusDir), 'utf8')]);
    }
  }
  docs.push(['introspection query', getIntrospectionQuery()]);
  docs.push([
    'introspection query with every option',
    getIntrospectionQuery({
      descriptions: true,
      specifiedByUrl: true,
      directiveIsRepeatable: true,
      schemaDescription: true,
      inputValueDeprecation: true,
      oneOf: true,
    }),
  ]);
  for (const [name, source] of Object.entries(valid)) docs.push([name, source]);
  for (const [name, source] of Object.entries(invalid)) docs.push([name, source]);
  return docs;
}

// Runs the tool once over all documents ("<length>\n<bytes>" frames).
function parseAll(sources) {
  const frames = sources.map((source) => {
    const bytes = Buffer.from(source, 'utf8');
    return Buffer.concat([Buffer.from(`${bytes.length}\n`), bytes]);
  });
  const run = spawnSync(tool, ['--framed'], {
    input: Buffer.concat(frames),
    maxBuffer: 256 << 20,
  });
  assert.equal(run.status, 0, `${tool} failed: ${run.stderr}`);
  const lines = run.stdout.toString('utf8').split('\n').filter((l) => l !== '');
  assert.equal(lines.length, sources.length);
  return lines.map((line) => JSON.parse(line));
}

// The printed form of every argument value and default value, in document
// order, as the tool lists them.
function printedValues(node, out = []) {
  if (Array.isArray(node)) {
    for (const item of node) printedValues(item, out);
  } else if (node !== null && typeof node === 'object') {
    for (const [key, child] of Object.entries(node)) {
      if ((key === 'value' && node.kind === 'Argument') || key === 'defaultValue') {
        out.push(print(child));
      }
      printedValues(child, out);
    }
  }
  return out;
}

function reference(source) {
  try {
    const document = JSON.parse(JSON.stringify(parse(source, { noLocation: true })));
    return { document, printed: printedValues(document) };
  } catch (error) {
    if (!error.locations) throw error;
    return { errors: [{ message: error.message, locations: error.locations }] };
  }
}

test('parses like the reference', { skip: !binDir && 'ABSENSI_BIN_DIR not set' }, async (t) => {
  const docs = corpus();
  assert.ok(docs.length >= 100, `corpus has ${docs.length} documents`);
  const ours = parseAll(docs.map(([, source]) => source));
  let validCount = 0;
  let errorCount = 0;
  for (const [i, [name, source]] of docs.entries()) {
    await t.test(name, () => {
      const expected = reference(source);
      if (expected.errors) ++errorCount;
      else ++validCount;
      assert.deepEqual(ours[i], expected);
    });
  }
  // The corpus is meant to hold both: a broken corpus must not pass quietly.
  assert.ok(validCount > 20 && errorCount > 20, `${validCount} valid, ${errorCount} errors`);
});

test('documents without definitions parse to an empty document', { skip: !binDir && 'ABSENSI_BIN_DIR not set' }, () => {
  const sources = Object.values(empty);
  const ours = parseAll(sources);
  for (const [i, source] of sources.entries()) {
    assert.deepEqual(ours[i].document, { kind: 'Document', definitions: [] }, JSON.stringify(source));
    // The one deliberate difference from the reference.
    assert.throws(() => parse(source), /Syntax Error: Unexpected <EOF>\./);
  }
});
