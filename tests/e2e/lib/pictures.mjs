// Picture folders for the image route's suites, the table of conditional
// and range requests they send, and a reader for multipart/byteranges.
//
// `makePictureFolders()` builds, in a fresh temporary folder:
//   clockin/202401/photo.jpg      the photograph (`photo`, 5000 bytes that
//                                  start like a JPEG), modified at
//                                  `lastModified`
//   clockout/, cuti/, ijin/        one picture each in 202401/
//   clockin/202401/big.bin         600 KB, larger than what is answered
//                                  from memory, so it is streamed
//   placeholder.png                the placeholder (`placeholder`)
// and returns { root, photo, big, placeholder, folderSettings } where
// folderSettings are the settings keys that point the service at them.
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

export const photoTime = new Date('2024-01-15T08:30:00Z');
export const lastModified = 'Mon, 15 Jan 2024 08:30:00 GMT';
const before = 'Mon, 15 Jan 2024 08:29:59 GMT';
const after = 'Mon, 15 Jan 2024 08:30:01 GMT';

export const photoPath = '/202401/photo.jpg';

function jpegLike(size) {
  return Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), crypto.randomBytes(size - 4)]);
}

export async function makePictureFolders() {
  const root = await fs.mkdtemp(path.join(os.tmpdir(), 'absensi-pictures-'));
  // nginx's workers may run as another user; everything stays readable.
  await fs.chmod(root, 0o755);
  const photo = jpegLike(5000);
  const big = crypto.randomBytes(600 * 1024);
  const placeholder = Buffer.concat([
    Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.from('placeholder image'),
  ]);
  const files = {
    'clockin/202401/photo.jpg': photo,
    'clockin/202401/big.bin': big,
    'clockout/202401/out.jpg': jpegLike(100),
    'cuti/202401/leave.jpg': jpegLike(200),
    'ijin/202401/permit.jpg': jpegLike(300),
    'placeholder.png': placeholder,
  };
  for (const [name, contents] of Object.entries(files)) {
    const file = path.join(root, name);
    await fs.mkdir(path.dirname(file), { recursive: true, mode: 0o755 });
    await fs.writeFile(file, contents, { mode: 0o644 });
    await fs.utimes(file, photoTime, photoTime);
  }
  const folderSettings = {
    clockInFolder: `${root}/clockin/`,
    clockOutFolder: `${root}/clockout/`,
    cutiFolder: `${root}/cuti/`,
    ijinFolder: `${root}/ijin/`,
    notFoundImage: `${root}/placeholder.png`,
  };
  return { root, photo, big, placeholder, files, folderSettings };
}

// The parts of a multipart/byteranges answer: [{ range, type, bytes }].
export function parseByteranges(contentType, body) {
  const match = /^multipart\/byteranges; *boundary=("?)([^";]+)\1$/.exec(contentType ?? '');
  if (!match) throw new Error(`not multipart/byteranges: ${contentType}`);
  const delimiter = Buffer.from(`--${match[2]}`);
  const parts = [];
  let at = body.indexOf(delimiter);
  while (at >= 0) {
    at += delimiter.length;
    if (body.subarray(at, at + 2).toString() === '--') break;
    const headerEnd = body.indexOf('\r\n\r\n', at);
    const headers = body.subarray(at, headerEnd).toString().trim().split('\r\n');
    const next = body.indexOf(delimiter, headerEnd);
    // The line break before the next delimiter belongs to it.
    const bytes = body.subarray(headerEnd + 4, next - 2);
    const field = (name) => headers.find((line) => line.toLowerCase().startsWith(`${name}:`))
      ?.slice(name.length + 1).trim();
    parts.push({ range: field('content-range'), type: field('content-type'), bytes });
    at = next;
  }
  return parts;
}

// The conditional and range requests for the photograph, each with what it
// must answer: `status`, and `ranges` ([first, last] pairs) for a 206;
// a 200 carries the whole file, 304 and 412 no content.
export function conditionalCases(size) {
  return [
    { name: 'first 100 bytes', headers: { Range: 'bytes=0-99' }, status: 206, ranges: [[0, 99]] },
    { name: 'suffix', headers: { Range: 'bytes=-100' }, status: 206, ranges: [[size - 100, size - 1]] },
    { name: 'suffix longer than the file', headers: { Range: `bytes=-${size + 10}` }, status: 206,
      ranges: [[0, size - 1]] },
    { name: 'open-ended', headers: { Range: `bytes=${size - 10}-` }, status: 206, ranges: [[size - 10, size - 1]] },
    { name: 'end past the file', headers: { Range: 'bytes=4990-99999' }, status: 206,
      ranges: [[4990, size - 1]] },
    { name: 'several ranges', headers: { Range: 'bytes=0-9,100-199,-5' }, status: 206,
      ranges: [[0, 9], [100, 199], [size - 5, size - 1]] },
    { name: 'several, one unsatisfiable', headers: { Range: `bytes=0-9,${size}-` }, status: 206,
      ranges: [[0, 9]] },
    { name: 'unsatisfiable', headers: { Range: `bytes=${size}-` }, status: 416 },
    { name: 'malformed', headers: { Range: 'bytes=9-1' }, status: 416 },
    { name: 'overlapping beyond the size', headers: { Range: 'bytes=0-,0-' }, status: 200 },
    { name: 'another unit', headers: { Range: 'items=0-1' }, status: 200 },
    { name: 'If-Range at Last-Modified', headers: { Range: 'bytes=0-99', 'If-Range': lastModified },
      status: 206, ranges: [[0, 99]] },
    { name: 'If-Range at another date', headers: { Range: 'bytes=0-99', 'If-Range': before }, status: 200 },
    { name: 'If-Range with an entity tag', headers: { Range: 'bytes=0-99', 'If-Range': '"abc"' },
      status: 200 },
    { name: 'If-Modified-Since equal', headers: { 'If-Modified-Since': lastModified }, status: 304 },
    { name: 'If-Modified-Since earlier', headers: { 'If-Modified-Since': before }, status: 200 },
    { name: 'If-Modified-Since later', headers: { 'If-Modified-Since': after }, status: 304 },
    { name: 'If-Modified-Since not a date', headers: { 'If-Modified-Since': 'yesterday' }, status: 200 },
    { name: 'If-Unmodified-Since earlier', headers: { 'If-Unmodified-Since': before }, status: 412 },
    { name: 'If-Unmodified-Since equal', headers: { 'If-Unmodified-Since': lastModified }, status: 200 },
    { name: 'If-Match *', headers: { 'If-Match': '*' }, status: 200 },
    { name: 'If-Match with a tag', headers: { 'If-Match': '"abc"' }, status: 412 },
    { name: 'If-None-Match *', headers: { 'If-None-Match': '*' }, status: 304 },
    { name: 'If-None-Match with a tag hides If-Modified-Since',
      headers: { 'If-None-Match': '"abc"', 'If-Modified-Since': lastModified }, status: 200 },
    { name: 'range under a matching If-Modified-Since',
      headers: { Range: 'bytes=0-99', 'If-Modified-Since': lastModified }, status: 304 },
  ];
}
