// Load for the fault and stress suites: GraphQL posts over kept-alive
// connections (fetch pools them per origin), as phones that stay connected
// send them. One connection per request would leave tens of thousands of
// closed connections waiting out their time on loopback.
export async function graphqlKeepAlive(server, query, variables) {
  const response = await fetch(`${server.url}/query`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ query, variables }),
  });
  return JSON.parse(await response.text());
}
