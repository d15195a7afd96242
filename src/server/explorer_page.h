// The explorer page on "/": a static HTML page that loads a browser-based
// GraphQL explorer from a public content-delivery network for npm packages
// and points it at the GraphQL endpoint.
//
// React and ReactDOM 18.2.0 (production builds) and the explorer 3.0.6 (its
// stylesheet and script) are pinned by version and by SHA-256
// subresource-integrity hashes of their published files, and loaded
// anonymously cross-origin, so a changed file on the network is refused by
// the browser rather than run. The page builds the endpoint's address from
// its own location: protocol and host followed by the endpoint path, and
// "wss:" (on HTTPS) or "ws:" for subscriptions. It adds no request headers
// of its own; the explorer's headers editor is on and keeps what is entered
// in the browser. "Loading..." shows until the explorer has rendered.
//
// Thread safety: the page is built once; the handler only reads it.
#ifndef ABSENSI_SERVER_EXPLORER_PAGE_H_
#define ABSENSI_SERVER_EXPLORER_PAGE_H_

#include <string>
#include <string_view>

#include "http/handler.h"

namespace server {

// The page titled `title` whose explorer talks to the path `endpoint` (as
// "/query") of the host that served it.
std::string ExplorerPageHtml(std::string_view title, std::string_view endpoint);

// Answers every request with the page: 200, "text/html; charset=UTF-8"
// (the HTTP server drops the body for HEAD). Answers on the calling thread,
// so the page never waits behind other work.
http::Handler ExplorerPage(std::string_view title, std::string_view endpoint);

}  // namespace server

#endif  // ABSENSI_SERVER_EXPLORER_PAGE_H_
