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

// Small random edits of the corpus documents, mostly broken ones: the first
// error found must still be the reference's. Edits work on code points so
// that no surrogate pair is split. The generator is seeded: runs repeat.
function edits(docs, perDocument) {
  let state = 0x2545f491;
  const random = (n) => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) % n;
  };
  const pieces = ['{', '}', '(', ')', '[', ']', ':', '=', '@', '$', '!', '&', '|', '...', '.', ',', ' ', '\n', '\r',
    '"', '"""', '\\', '\\u', '\\u{', '#', '-', '0', '1.5', 'e', 'on', 'query', 'fragment', 'extend', 'type', 'null',
    'é', '😀', '\u0000', "'", '?'];
  const out = [];
  for (const [name, source] of docs) {
    const chars = Array.from(source);
    for (let i = 0; i < perDocument; ++i) {
      const edited = chars.slice();
      for (let n = 1 + random(3); n > 0; --n) {
        const at = random(edited.length + 1);
        switch (random(3)) {
          case 0: edited.splice(at, 1 + random(3)); break;
          case 1: edited.splice(at, 0, pieces[random(pieces.length)]); break;
          default: edited.splice(at, 1, pieces[random(pieces.length)]); break;
        }
      }
      out.push([`${name} (edit ${i})`, edited.join('')]);
    }
  }
  return out;
}

test('edited documents parse or fail like the reference', { skip: !binDir && 'ABSENSI_BIN_DIR not set' }, () => {
  const edited = edits(corpus(), 40);
  const ours = parseAll(edited.map(([, source]) => source));
  const mismatches = [];
  let errors = 0;
  for (const [i, [name, source]] of edited.entries()) {
    const expected = reference(source);
    if (expected.errors) ++errors;
    // The one deliberate difference: documents without definitions.
    const empty = expected.errors?.[0].message === 'Syntax Error: Unexpected <EOF>.' &&
      ours[i].document?.definitions.length === 0;
    if (empty) continue;
    try {
      assert.deepEqual(ours[i], expected);
    } catch {
      mismatches.push({ name, source, ours: ours[i], expected });
    }
  }
  assert.deepEqual(mismatches.slice(0, 3), [], `${mismatches.length} of ${edited.length} edited documents differ`);
  assert.ok(errors > edited.length / 4, `only ${errors} of ${edited.length} edits broke their document`);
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
