// The attendance picture route over real HTTP: the folder table, the
// placeholder, the path checks, conditional and range requests, and the
// answers when the placeholder itself is missing.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startServer } from './lib/server.mjs';
import {
  conditionalCases, lastModified, makePictureFolders, parseByteranges, photoPath,
} from './lib/pictures.mjs';

let pictures;
before(async () => {
  pictures = await makePictureFolders();
  const day = path.join(pictures.root, 'clockin/202401');
  await fs.mkdir(path.join(day, 'folder'));
  await fs.symlink('photo.jpg', path.join(day, 'link.jpg'));
  await fs.symlink('folder', path.join(day, 'folderlink'));
  await fs.symlink('nowhere.jpg', path.join(day, 'dangling.jpg'));
  execFileSync('mkfifo', [path.join(day, 'fifo.jpg')]);
  // What an encoded slash must not reach: clockin/2024/01/photo.jpg.
  await fs.mkdir(path.join(pictures.root, 'clockin/2024/01'), { recursive: true });
  await fs.writeFile(path.join(pictures.root, 'clockin/2024/01/photo.jpg'), 'not this one');
  await fs.writeFile(path.join(day, 'page'), '  <html><p>hello</p>');
  await fs.writeFile(path.join(day, 'notes'), 'plain words\n');
  await fs.writeFile(path.join(day, 'blob'), Buffer.from([1, 2, 3, 0, 5]));
  await fs.writeFile(path.join(day, 'k{1}|2^.jpg'), 'braces and bars');
});
after(async () => {
  if (pictures) await fs.rm(pictures.root, { recursive: true, force: true });
});

const assertPlaceholder = (res, what) => {
  assert.equal(res.status, 200, what);
  assert.equal(res.headers['content-type'], 'image/png', what);
  assert.ok(res.bytes.equals(pictures.placeholder), `${what}: placeholder bytes`);
};

describe('pictures', () => {
  let server;
  before(async () => { server = await startServer({ settings: pictures.folderSettings }); });
  after(async () => { await server?.stop(); });

  test('a stored photograph is served whole with its headers', async () => {
    const res = await server.request({ path: `/img/clockin${photoPath}` });
    assert.equal(res.status, 200);
    assert.ok(res.bytes.equals(pictures.photo));
    assert.equal(res.headers['content-type'], 'image/jpeg');
    assert.equal(res.headers['last-modified'], lastModified);
    assert.equal(res.headers['accept-ranges'], 'bytes');
    assert.equal(res.headers['content-length'], String(pictures.photo.length));
  });

  test('each type reads its own folder', async () => {
    for (const [type, name] of [['clockout', 'out.jpg'], ['cuti', 'leave.jpg'], ['ijin', 'permit.jpg']]) {
      const res = await server.request({ path: `/img/${type}/202401/${name}` });
      assert.equal(res.status, 200, type);
      assert.ok(res.bytes.equals(pictures.files[`${type}/202401/${name}`]), type);
    }
  });

  test('a symlink inside the folder is followed to its file', async () => {
    const res = await server.request({ path: '/img/clockin/202401/link.jpg' });
    assert.equal(res.status, 200);
    assert.ok(res.bytes.equals(pictures.photo));
  });

  const placeholderPaths = [
    ['a name that does not exist', '/img/clockin/202401/missing.jpg'],
    ['the type sakit', '/img/sakit/202401/photo.jpg'],
    ['the type CLOCKIN', '/img/CLOCKIN/202401/photo.jpg'],
    ['the type Clockin', '/img/Clockin/202401/photo.jpg'],
    ['a folder as the name', '/img/clockin/202401/folder'],
    ['a symlink to a folder', '/img/clockin/202401/folderlink'],
    ['a dangling symlink', '/img/clockin/202401/dangling.jpg'],
    ['a FIFO', '/img/clockin/202401/fifo.jpg'],
    ['an encoded slash in the subfolder', '/img/clockin/2024%2F01/photo.jpg'],
    ['a lower-case encoded slash', '/img/clockin/2024%2f01/photo.jpg'],
    ['a needless escape, kept as sent', '/img/clockin/202401/%70hoto.jpg'],
    ['a NUL byte in the name', '/img/clockin/202401/photo.jpg%00.png'],
    ['dots inside a name', '/img/clockin/202401/a..b.jpg'],
    ['three dots', '/img/clockin/.../photo.jpg'],
  ];
  for (const [what, target] of placeholderPaths) {
    test(`${what} gives the placeholder`, async () => {
      assertPlaceholder(await server.request({ path: target }), what);
    });
  }

  test('an empty type or subfolder is answered with a text', async () => {
    for (const [target, text] of [['/img//202401/a.jpg', 'Invalid typeAbsensi'],
      ['/img/clockin//a.jpg', 'Invalid subfolder']]) {
      const res = await server.request({ path: target });
      assert.equal(res.status, 200, target);
      assert.equal(res.body, text, target);
      assert.equal(res.headers['content-type'], 'text/plain; charset=utf-8', target);
    }
  });

  for (const target of [
    '/img/clockin/../config.yaml',
    '/img/clockin/%2e%2e/config.yaml',
    '/img/clockin/%2E%2E/config.yaml',
    '/img/clockin/202401/..%5C..%5Cconfig.yaml',
    '/img/clockin/..%5C/photo.jpg',
    '/img/clockin/..%2F202401/photo.jpg',
    '/img/../202401/photo.jpg',
    '/img/clockin/..\\202401/photo.jpg',
  ]) {
    test(`${target} is refused as an invalid path`, async () => {
      const res = await server.request({ path: target });
      assert.equal(res.status, 400);
      assert.equal(res.body, 'invalid URL path\n');
      assert.equal(res.headers['content-type'], 'text/plain; charset=utf-8');
      assert.equal(res.headers['x-content-type-options'], 'nosniff');
    });
  }

  test('a name with characters clients leave unescaped is served', async () => {
    for (const name of ['k{1}|2^.jpg', 'k%7B1%7D%7C2%5E.jpg']) {
      const res = await server.request({ path: `/img/clockin/202401/${name}` });
      assert.equal(res.status, 200, name);
      assert.equal(res.body, 'braces and bars', name);
    }
  });

  test('a name index.html is redirected to ./, the query kept', async () => {
    for (const [target, location] of [['/img/clockin/202401/index.html', './'],
      ['/img/clockin/202401/index.html?a=1&b', './?a=1&b'], ['/img/nosuch/x/index.html', './']]) {
      const res = await server.request({ path: target });
      assert.equal(res.status, 301, target);
      assert.equal(res.headers.location, location, target);
    }
    // A query longer than a Location field holds cannot be kept.
    const res = await server.request({ path: `/img/clockin/202401/index.html?${'a'.repeat(70000)}` });
    assert.equal(res.status, 414);
    assert.equal(res.body, '414 URI Too Long\n');
  });

  test('only GET reaches the route', async () => {
    for (const method of ['HEAD', 'POST', 'PUT', 'DELETE']) {
      const res = await server.request({ method, path: `/img/clockin${photoPath}` });
      assert.equal(res.status, 405, method);
      assert.equal(res.body, '', method);
    }
    assert.equal((await server.request({ path: '/img/clockin/202401/' })).status, 404);
  });

  test('a name without a known extension is typed by its first bytes', async () => {
    for (const [name, type] of [['page', 'text/html'], ['notes', 'text/plain'],
      ['blob', 'application/octet-stream']]) {
      const res = await server.request({ path: `/img/clockin/202401/${name}` });
      assert.equal(res.status, 200, name);
      assert.equal(res.headers['content-type'], type, name);
    }
  });

  for (const c of conditionalCases(5000)) {
    test(`conditional: ${c.name} answers ${c.status}`, async () => {
      const res = await server.request({ path: `/img/clockin${photoPath}`, headers: c.headers });
      assert.equal(res.status, c.status);
      const photo = pictures.photo;
      if (c.status === 200) assert.ok(res.bytes.equals(photo), 'the whole photograph');
      if (c.status === 304 || c.status === 412) assert.equal(res.bytes.length, 0);
      if (c.status === 304) assert.equal(res.headers['last-modified'], lastModified);
      if (c.status === 416) assert.equal(res.headers['content-range'], `bytes */${photo.length}`);
      if (c.status !== 206) return;
      const slice = ([first, last]) => photo.subarray(first, last + 1);
      if (c.ranges.length === 1) {
        const [first, last] = c.ranges[0];
        assert.equal(res.headers['content-range'], `bytes ${first}-${last}/${photo.length}`);
        assert.equal(res.headers['content-type'], 'image/jpeg');
        assert.ok(res.bytes.equals(slice(c.ranges[0])));
        return;
      }
      const parts = parseByteranges(res.headers['content-type'], res.bytes);
      assert.equal(res.headers['content-length'], String(res.bytes.length));
      assert.deepEqual(parts.map((part) => part.range),
        c.ranges.map(([first, last]) => `bytes ${first}-${last}/${photo.length}`));
      parts.forEach((part, i) => {
        assert.equal(part.type, 'image/jpeg');
        assert.ok(part.bytes.equals(slice(c.ranges[i])), `part ${i}`);
      });
    });
  }

  test('multipart boundaries differ between answers', async () => {
    const headers = { Range: 'bytes=0-0,2-2' };
    const [a, b] = await Promise.all([1, 2].map(() =>
      server.request({ path: `/img/clockin${photoPath}`, headers })));
    assert.notEqual(a.headers['content-type'], b.headers['content-type']);
  });

  test('a file larger than an in-memory answer is streamed whole and in ranges', async () => {
    const big = pictures.big;
    const whole = await server.request({ path: '/img/clockin/202401/big.bin' });
    assert.equal(whole.status, 200);
    assert.ok(whole.bytes.equals(big));
    const tail = await server.request({ path: '/img/clockin/202401/big.bin',
      headers: { Range: 'bytes=1000-' } });
    assert.equal(tail.status, 206);
    assert.ok(tail.bytes.equals(big.subarray(1000)));
    const parts = await server.request({ path: '/img/clockin/202401/big.bin',
      headers: { Range: 'bytes=0-99999,300000-' } });
    assert.equal(parts.status, 206);
    const read = parseByteranges(parts.headers['content-type'], parts.bytes);
    assert.equal(read.length, 2);
    assert.ok(read[0].bytes.equals(big.subarray(0, 100000)));
    assert.ok(read[1].bytes.equals(big.subarray(300000)));
  });

  test('ranges that meet are merged; over 100 of them, or parts larger than the file, get the whole file', async () => {
    const big = pictures.big;
    const ask = (name, ranges) => server.request({ path: `/img/clockin/202401/${name}`,
      headers: { Range: `bytes=${ranges.join(',')}` } });
    const apart = (count) => Array.from({ length: count }, (_, i) => `${2 * i}-${2 * i}`);

    // 20,000 times the last byte, in a 60 KB header: one part of one byte;
    // of a file smaller than the 20,000 bytes asked, the whole file.
    const last = await ask('big.bin', Array(20000).fill('-1'));
    assert.equal(last.status, 206);
    assert.equal(last.headers['content-range'], `bytes ${big.length - 1}-${big.length - 1}/${big.length}`);
    assert.ok(last.bytes.equals(big.subarray(big.length - 1)));
    const photo = await ask('photo.jpg', Array(20000).fill('-1'));
    assert.equal(photo.status, 200);
    assert.ok(photo.bytes.equals(pictures.photo));

    const touching = await ask('big.bin', Array.from({ length: 1000 }, (_, i) => `${i}-${i}`));
    assert.equal(touching.status, 206);
    assert.equal(touching.headers['content-range'], `bytes 0-999/${big.length}`);

    const hundred = await ask('big.bin', apart(100));
    assert.equal(hundred.status, 206);
    assert.equal(parseByteranges(hundred.headers['content-type'], hundred.bytes).length, 100);

    const tooMany = await ask('big.bin', apart(101));
    assert.equal(tooMany.status, 200);
    assert.ok(tooMany.bytes.equals(big));

    // Two parts of a 12-byte file would take more than the file itself.
    const small = await ask('notes', ['0-0', '2-2']);
    assert.equal(small.status, 200);
    assert.equal(small.body, 'plain words\n');
  });
});

describe('the placeholder itself', () => {
  // Each case on a service of its own, started side by side.
  const cases = [
    { name: 'naming no file', placeholder: (root) => `${root}/none.png`, status: 404,
      body: '404 page not found\n' },
    { name: 'empty', placeholder: () => '', status: 404, body: '404 page not found\n' },
    { name: 'naming a folder (never listed)', placeholder: (root) => `${root}/clockin/`, status: 404,
      body: '404 page not found\n' },
    { name: 'a symlink loop', placeholder: (root) => `${root}/loop.png`, status: 500,
      body: '500 Internal Server Error\n' },
    { name: 'unreadable', placeholder: (root) => `${root}/locked.png`, status: 403,
      body: '403 Forbidden\n', needsNonRoot: true },
  ];
  let servers = [];
  before(async () => {
    await fs.symlink('loop.png', path.join(pictures.root, 'loop.png'));
    await fs.writeFile(path.join(pictures.root, 'locked.png'), 'x', { mode: 0o000 });
    servers = await Promise.all(cases.map((c) => startServer({
      settings: { ...pictures.folderSettings, notFoundImage: c.placeholder(pictures.root) },
    })));
  });
  after(async () => { await Promise.all(servers.map((server) => server.stop())); });

  cases.forEach((c, i) => {
    test(`${c.name}: a missing picture answers ${c.status}`, async (t) => {
      if (c.needsNonRoot && process.getuid?.() === 0) {
        t.skip('root reads every file, so permission cannot be refused');
        return;
      }
      const res = await servers[i].request({ path: '/img/clockin/202401/missing.jpg' });
      assert.equal(res.status, c.status);
      assert.equal(res.body, c.body);
      assert.equal(res.headers['content-type'], 'text/plain; charset=utf-8');
      assert.equal(res.headers['x-content-type-options'], 'nosniff');
      // A stored photograph is still served.
      assert.equal((await servers[i].request({ path: `/img/clockin${photoPath}` })).status, 200);
    });
  });
});

test('the folder settings are read at every request', async () => {
  const server = await startServer({ settings: pictures.folderSettings });
  try {
    const target = '/img/clockin/202401/out.jpg';
    assertPlaceholder(await server.request({ path: target }), 'before the change');
    // Point clockInFolder at the clock-out folder by rewriting the settings file.
    const file = path.join(server.cwd, 'config.yaml');
    const text = await fs.readFile(file, 'utf8');
    await fs.writeFile(file, text.replace(`${pictures.root}/clockin/`, `${pictures.root}/clockout/`));
    const deadline = Date.now() + 10000;
    let res;
    do {
      await new Promise((resolve) => setTimeout(resolve, 50));
      res = await server.request({ path: target });
    } while (res.status === 200 && res.headers['content-type'] === 'image/png' && Date.now() < deadline);
    assert.ok(res.bytes.equals(pictures.files['clockout/202401/out.jpg']), 'served from the new folder');
  } finally {
    await server.stop();
  }
});
