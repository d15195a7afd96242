// A raw HTTP/1.1 client connection for tests that control exactly what is
// written and when: pipelined requests, many connections held open, slow
// readers. Answers are parsed in order from the byte stream; the service
// always sends Content-Length, so no chunked decoding is needed.
import net from 'node:net';

export class RawConnection {
  // Resolves once connected to 127.0.0.1:port.
  static open(port, options = {}) {
    return new Promise((resolve, reject) => {
      const socket = net.connect({ host: '127.0.0.1', port, ...options });
      socket.once('connect', () => resolve(new RawConnection(socket)));
      socket.once('error', reject);
    });
  }

  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.answers = [];
    this.waiters = [];
    this.closed = false;
    this.error = null;
    socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.#parse();
    });
    socket.on('error', (error) => { this.error = error; });
    socket.on('close', () => {
      this.closed = true;
      for (const waiter of this.waiters) waiter.reject(new Error('connection closed'));
      this.waiters = [];
    });
  }

  write(bytes) {
    this.socket.write(bytes);
  }

  // The next answer: { status, headers (lower-case names), body (Buffer) }.
  next() {
    if (this.answers.length > 0) return Promise.resolve(this.answers.shift());
    if (this.closed) return Promise.reject(new Error('connection closed'));
    return new Promise((resolve, reject) => this.waiters.push({ resolve, reject }));
  }

  close() {
    this.socket.destroy();
  }

  #parse() {
    for (;;) {
      const end = this.buffer.indexOf('\r\n\r\n');
      if (end < 0) return;
      const lines = this.buffer.subarray(0, end).toString('latin1').split('\r\n');
      const headers = {};
      for (const line of lines.slice(1)) {
        const colon = line.indexOf(':');
        headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
      }
      const length = Number(headers['content-length'] ?? 0);
      if (this.buffer.length < end + 4 + length) return;
      const body = this.buffer.subarray(end + 4, end + 4 + length);
      this.buffer = this.buffer.subarray(end + 4 + length);
      const answer = { status: Number(lines[0].split(' ')[1]), headers, body };
      const waiter = this.waiters.shift();
      if (waiter) waiter.resolve(answer);
      else this.answers.push(answer);
    }
  }
}

// The text of one request; `body` (text) adds Content-Length.
export function requestText(method, target, { headers = {}, body } = {}) {
  let text = `${method} ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\n`;
  for (const [name, value] of Object.entries(headers)) text += `${name}: ${value}\r\n`;
  if (body !== undefined) text += `Content-Length: ${Buffer.byteLength(body)}\r\n`;
  return `${text}\r\n${body ?? ''}`;
}
