// The explorer page on "/": its HTTP answers for every method, and the page
// itself in a real headless Chromium. The browser's requests to the CDN are
// answered from the pinned npm packages in tests/node_modules, so the
// page's integrity hashes are checked by the browser against the very files
// those versions publish.
//
// Chromium is found in CHROMIUM_PATH or on PATH (scripts/setup installs
// Debian's). With EXPLORER_SCREENSHOT set to a file name, the rendered
// explorer is saved there as a PNG.
import assert from 'node:assert/strict';
import { accessSync, constants } from 'node:fs';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { chromium } from 'playwright-core';

import { startServer } from './lib/server.mjs';

const nodeModules = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../node_modules');
const CDN = 'https://cdn.jsdelivr.net/npm/';
// What the page may load from the CDN, and the package file that answers it.
const cdnFiles = {
  'react@18.2.0/umd/react.production.min.js': ['react/umd/react.production.min.js', 'text/javascript'],
  'react-dom@18.2.0/umd/react-dom.production.min.js':
    ['react-dom/umd/react-dom.production.min.js', 'text/javascript'],
  'graphiql@3.0.6/graphiql.min.js': ['graphiql/graphiql.min.js', 'text/javascript'],
  'graphiql@3.0.6/graphiql.min.css': ['graphiql/graphiql.min.css', 'text/css'],
};
const METHODS = ['CONNECT', 'DELETE', 'GET', 'HEAD', 'OPTIONS', 'PATCH', 'POST', 'PUT', 'TRACE'];
const QUERY_FIELDS = ['searchStaffByEmail', 'staffGetByStaffId', 'staffListBySearch', 'queryCheckDistance'];

function findChromium() {
  const candidates = process.env.CHROMIUM_PATH
    ? [process.env.CHROMIUM_PATH]
    : (process.env.PATH ?? '').split(path.delimiter).flatMap((dir) =>
      ['chromium', 'chromium-browser'].map((name) => path.join(dir, name)));
  for (const candidate of candidates) {
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch { /* next */ }
  }
  throw new Error('no chromium on PATH (scripts/setup installs it) and no CHROMIUM_PATH');
}

let server;
before(async () => { server = await startServer(); });
after(async () => { await server?.stop(); });

describe('the page over HTTP', () => {
  test('every method on / gets the page as HTML; HEAD without its body', async () => {
    // Raw requests, since node:http treats CONNECT as a tunnel.
    const answers = {};
    for (const method of METHODS) {
      answers[method] = await server.rawExchange((socket) =>
        socket.write(`${method} / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`));
    }
    const page = answers.GET.body;
    assert.match(page, /^<!DOCTYPE html>/);
    assert.match(page, /<title>GraphQL playground<\/title>/);
    assert.match(page, /<div id="graphiql">Loading\.\.\.<\/div>/);
    for (const method of METHODS) {
      const { status, head, body } = answers[method];
      assert.equal(status, 200, method);
      assert.match(head, /\r\nContent-Type: text\/html; charset=UTF-8\r\n/, method);
      assert.match(head, new RegExp(`\r\nContent-Length: ${Buffer.byteLength(page)}\r\n`), method);
      assert.equal(body, method === 'HEAD' ? '' : page, method);
    }
  });

  test('every CDN file carries the SHA-256 of the published file and loads anonymously', async () => {
    const { body } = await server.request({ path: '/' });
    const tags = [...body.matchAll(/<(?:script|link)\b[^>]*>/g)].map(([tag]) => tag)
      .filter((tag) => tag.includes(CDN));
    assert.equal(tags.length, Object.keys(cdnFiles).length);
    for (const [file, [local]] of Object.entries(cdnFiles)) {
      const tag = tags.find((t) => t.includes(`"${CDN}${file}"`));
      assert.ok(tag, `no tag loads ${file}`);
      const digest = (await import('node:crypto')).createHash('sha256')
        .update(await fs.readFile(path.join(nodeModules, local))).digest('base64');
      assert.match(tag, new RegExp(`integrity="sha256-${digest.replace(/[+/]/g, '\\$&')}"`), file);
      assert.match(tag, /crossorigin="anonymous"/, file);
    }
  });
});

describe('the page in Chromium', () => {
  let context;
  let userDataDir;
  const cdnRequests = [];
  const strayRequests = [];
  let tamper = null;  // a CDN file whose bytes are changed on the way

  before(async () => {
    userDataDir = await fs.mkdtemp(path.join(os.tmpdir(), 'absensi-chromium-'));
    const asRoot = process.getuid?.() === 0;
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: findChromium(),
      headless: true,
      // Chromium refuses to start as root with its sandbox on.
      chromiumSandbox: !asRoot,
      args: ['--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--disable-quic'],
      viewport: { width: 1280, height: 800 },
    });
    // Nothing leaves the machine: the CDN is answered from node_modules,
    // the service is reached directly, everything else is refused.
    await context.route('**/*', async (route) => {
      const url = route.request().url();
      if (url.startsWith(server.url)) return route.continue();
      const file = url.startsWith(CDN) ? cdnFiles[url.slice(CDN.length)] : undefined;
      if (!file) {
        strayRequests.push(url);
        return route.abort();
      }
      cdnRequests.push(url);
      let body = await fs.readFile(path.join(nodeModules, file[0]));
      if (tamper && url.endsWith(tamper)) body = Buffer.concat([body, Buffer.from('\n;')]);
      return route.fulfill({
        status: 200, body, contentType: file[1], headers: { 'Access-Control-Allow-Origin': '*' },
      });
    });
  });

  after(async () => {
    await context?.close();
    if (userDataDir) await fs.rm(userDataDir, { recursive: true, force: true });
  });

  // Opens the page and collects the errors it reports.
  async function open() {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    page.on('console', (message) => {
      if (message.type() === 'error') errors.push(message.text());
    });
    await page.goto(`${server.url}/`);
    return { page, errors };
  }

  // The text of the CodeMirror editor inside `selector`, and setting it.
  const editorText = (page, selector) => page.locator(selector).evaluate(
    (element) => element.querySelector('.CodeMirror').CodeMirror.getValue());
  const setEditorText = (page, selector, text) => page.locator(selector).evaluate(
    (element, value) => element.querySelector('.CodeMirror').CodeMirror.setValue(value), text);
  const HEADERS_EDITOR = '.graphiql-editor-tool .graphiql-editor:not(.hidden)';

  async function runTypename(page) {
    await setEditorText(page, '.graphiql-query-editor', '{ __typename }');
    await page.getByRole('button', { name: /Execute query/ }).click();
    await page.locator('.result-window').getByText('"Query"').waitFor();
    assert.match(await editorText(page, '.result-window'), /"__typename": "Query"/);
  }

  test('renders GraphiQL, whose introspection fills the documentation explorer, and runs { __typename }',
    async () => {
      const { page, errors } = await open();
      try {
        assert.equal(await page.title(), 'GraphQL playground');
        await page.locator('.graphiql-container').waitFor();
        assert.equal(await page.getByText('Loading...').count(), 0);

        await page.getByRole('button', { name: 'Show Documentation Explorer' }).click();
        const docs = page.locator('.graphiql-doc-explorer');
        await docs.getByText('Query', { exact: true }).click();
        for (const field of QUERY_FIELDS) await docs.getByText(field, { exact: true }).waitFor();

        await runTypename(page);
        assert.deepEqual(errors, []);
        assert.deepEqual(strayRequests, []);
        assert.deepEqual([...new Set(cdnRequests)].sort(),
          Object.keys(cdnFiles).map((f) => CDN + f).sort());
        if (process.env.EXPLORER_SCREENSHOT) {
          await page.screenshot({ path: process.env.EXPLORER_SCREENSHOT });
        }
      } finally {
        await page.close();
      }
    });

  test('sends no headers of its own; headers entered in its editor are sent and kept', async () => {
    const { page, errors } = await open();
    try {
      await page.locator('.graphiql-container').waitFor();
      const sent = [];
      page.on('request', (req) => {
        if (req.url() === `${server.url}/query` && req.postData()?.includes('__typename')) {
          sent.push(req.headers());
        }
      });
      await runTypename(page);
      assert.equal(sent.length, 1);
      assert.deepEqual(Object.keys(sent[0]).filter((name) => name.startsWith('x-')), []);

      await page.getByRole('button', { name: 'Headers' }).click();
      await setEditorText(page, HEADERS_EDITOR, '{"X-Staff": "7"}');
      await runTypename(page);
      assert.equal(sent.length, 2);
      assert.equal(sent[1]['x-staff'], '7');

      // Kept in the browser's storage (written a moment after the edit),
      // and back in the editor after a reload.
      await page.waitForFunction(() => Object.keys(localStorage)
        .some((key) => localStorage.getItem(key)?.includes('X-Staff')));
      await page.reload();
      await page.locator('.graphiql-container').waitFor();
      await page.getByRole('button', { name: 'Headers' }).click();
      assert.equal(await editorText(page, HEADERS_EDITOR), '{"X-Staff": "7"}');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  test('a CDN file that does not match its hash is refused', async () => {
    tamper = 'react-dom.production.min.js';
    const { page, errors } = await open();
    try {
      await page.waitForLoadState('load');
      assert.equal(await page.locator('.graphiql-container').count(), 0);
      assert.ok(await page.getByText('Loading...').isVisible());
      assert.ok(errors.some((e) => /integrity/i.test(e)), errors.join('\n'));
    } finally {
      tamper = null;
      await page.close();
    }
  });
});
