// Helpers of the attendance suites: GraphQL calls over POST /query and the
// server's log read back as whole entries.
//
// A log entry may span several lines (statements carry line feeds and
// tabs), so entries are cut where a line starts with the date prefix.

const datePrefix = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /;
const entryStart = /\n(?=\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} )/;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Posts one GraphQL request; resolves with the parsed answer.
export async function graphql(server, query, variables) {
  const response = await server.request({
    method: 'POST', path: '/query', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ query, variables }),
  });
  return JSON.parse(response.body);
}

// The entries the server logged from `mark` (an offset into its stderr)
// on, without their date prefix and their closing line feed (an entry
// gets exactly one, whether its text brought it or the logger added it).
export function entriesSince(server, mark) {
  const text = server.stderr.slice(mark);
  if (text === '') return [];
  return text.split(entryStart).map((entry) => {
    if (!datePrefix.test(entry)) throw new Error(`log entry without a date prefix: ${entry}`);
    return entry.replace(datePrefix, '').replace(/\n$/, '');
  });
}

// Runs `action` and resolves with its result and the entries it logged,
// waiting for the log to settle: each entry is written before the answer,
// but the pipe may deliver it a little later.
export async function withLog(server, action) {
  const mark = server.stderr.length;
  const result = await action();
  let seen = -1;
  while (server.stderr.length !== seen) {
    seen = server.stderr.length;
    await sleep(30);
  }
  return { result, log: entriesSince(server, mark) };
}

// A statement as the statement logger writes it without arguments: every
// "?" dropped.
export const loggedSql = (sql) => sql.replaceAll('?', '');
