// Routes requests to handlers by method and whole-path pattern.
//
// A pattern is a path whose segments are literals or `{name}` parameters. A
// parameter matches exactly one segment, never a "/"; it may match an empty
// segment in the middle of a path but not as the last segment. The whole
// path must match: no trailing-slash tolerance, no cleaning, no redirects.
// Routing matches `RoutingPath` of the request (the decoded path, or the raw
// one when it carries non-standard escapes).
//
// Routes are tried in the order they were added; the first whose pattern
// matches and whose methods include the request's method serves it. The
// router knows nine methods; any other method is answered 405 on every path,
// a path that some route matches but not for this method 405, and a path
// that no route matches 404 "404 page not found".
//
// Thread safety: add every route before serving; afterwards the router is
// immutable and may be used from any number of threads.
#ifndef ABSENSI_HTTP_ROUTER_H_
#define ABSENSI_HTTP_ROUTER_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/handler.h"

namespace http {

// The methods a route may serve.
inline constexpr std::array<std::string_view, 9> kKnownMethods = {
    "CONNECT", "DELETE", "GET", "HEAD", "OPTIONS",
    "PATCH",   "POST",   "PUT", "TRACE"};

class Router {
 public:
  // Adds a route for the given methods; an empty list means all nine. A
  // method outside the nine is ignored, since no request reaches it.
  void Handle(std::vector<std::string_view> methods, std::string_view pattern,
              Handler handler);
  // Adds a route for all nine methods.
  void Handle(std::string_view pattern, Handler handler) {
    Handle({}, pattern, std::move(handler));
  }

  enum class Outcome { kFound, kNotFound, kMethodNotAllowed };
  struct Match {
    Outcome outcome = Outcome::kNotFound;
    const Handler* handler = nullptr;
    std::vector<std::pair<std::string, std::string>> params;
  };
  // Finds the route for `method` and the routing path `path`.
  Match Find(std::string_view method, std::string_view path) const;

  // Serves a request: the matched handler with `params` set, or the 404 or
  // 405 answer.
  void Serve(const RequestPtr& request, Responder responder) const;

  // A handler that serves through this router, which must outlive it.
  Handler AsHandler() const;

 private:
  struct Segment {
    std::string text;  // literal text, or the parameter name
    bool parameter = false;
  };
  struct Route {
    std::vector<Segment> segments;
    std::uint16_t methods = 0;  // one bit per entry of kKnownMethods
    Handler handler;
  };

  std::vector<Route> routes_;
};

}  // namespace http

#endif  // ABSENSI_HTTP_ROUTER_H_
