// The HTTP front of the service: the middleware chain in front of the
// router, and the route table.
//
// Thread safety: everything here is built once during start and immutable
// afterwards.
#ifndef ABSENSI_SERVER_ROUTES_H_
#define ABSENSI_SERVER_ROUTES_H_

#include <string>
#include <vector>

#include "http/cors.h"
#include "http/handler.h"
#include "http/router.h"

namespace server {

// The port to listen on: `PORT` as given, "8080" when unset or empty.
std::string SettlePort(const char* port_env);

// The cross-origin settings of the service: every origin and request
// header, credentials allowed, the default methods GET, POST and HEAD.
http::CorsOptions CorsSettings();

// The middleware stages in front of all routing, outermost first: request
// authentication, then the cross-origin handler.
std::vector<http::Middleware> MiddlewareChain(const http::Cors& cors);

// The handlers of the routes; an empty one leaves its route unregistered.
struct RouteHandlers {
  http::Handler image;     // GET "/img/{typeAbsensi}/{subfolder}/{imgname}"
  http::Handler explorer;  // "/"
  http::Handler graphql;   // "/query"
};

// Registers the routes, in order, on `router`.
void RegisterRoutes(http::Router& router, const RouteHandlers& handlers);

}  // namespace server

#endif  // ABSENSI_SERVER_ROUTES_H_
