// What /proc tells of a process's TCP sockets on one local port.
import fs from 'node:fs/promises';

// How many of process `pid`'s descriptors are TCP sockets whose local port
// is `port`, counting the listener only (`listening` true) or everything
// but the listener (`listening` false: its client connections).
export async function socketsOnPort(pid, port, { listening }) {
  const inodes = new Set();
  for (const fd of await fs.readdir(`/proc/${pid}/fd`).catch(() => [])) {
    const link = await fs.readlink(`/proc/${pid}/fd/${fd}`).catch(() => '');
    const inode = /^socket:\[(\d+)\]$/.exec(link)?.[1];
    if (inode) inodes.add(inode);
  }
  const hexPort = `:${Number(port).toString(16).toUpperCase().padStart(4, '0')}`;
  let count = 0;
  for (const table of ['tcp', 'tcp6']) {
    const text = await fs.readFile(`/proc/${pid}/net/${table}`, 'utf8').catch(() => '');
    for (const line of text.split('\n').slice(1)) {
      // local address, state (0A: listening), inode
      const fields = line.trim().split(/\s+/);
      if (fields.length > 9 && fields[1].endsWith(hexPort) && (fields[3] === '0A') === listening &&
          inodes.has(fields[9])) {
        ++count;
      }
    }
  }
  return count;
}
