#include "http/router.h"

#include <boost/beast/http/status.hpp>

namespace http {
namespace {

namespace beast_http = boost::beast::http;

constexpr std::uint16_t kAllMethods = (1u << kKnownMethods.size()) - 1;

// The bit of a known method, 0 for any other (compared exactly: "get" is
// not "GET").
std::uint16_t MethodBit(std::string_view method) {
  for (std::size_t i = 0; i < kKnownMethods.size(); ++i) {
    if (kKnownMethods[i] == method) return static_cast<std::uint16_t>(1u << i);
  }
  return 0;
}

// The segments of a path that starts with "/": "/a//b" gives "a", "", "b";
// "/" gives one empty segment.
std::vector<std::string_view> SplitSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

void Router::Handle(std::vector<std::string_view> methods,
                    std::string_view pattern, Handler handler) {
  Route route;
  route.handler = std::move(handler);
  if (methods.empty()) {
    route.methods = kAllMethods;
  } else {
    for (auto method : methods) route.methods |= MethodBit(method);
  }
  if (pattern.empty() || pattern.front() != '/') pattern = "/";
  for (auto segment : SplitSegments(pattern)) {
    if (segment.size() >= 2 && segment.front() == '{' &&
        segment.back() == '}') {
      route.segments.push_back(
          {std::string(segment.substr(1, segment.size() - 2)), true});
    } else {
      route.segments.push_back({std::string(segment), false});
    }
  }
  routes_.push_back(std::move(route));
}

Router::Match Router::Find(std::string_view method,
                           std::string_view path) const {
  Match match;
  const std::uint16_t bit = MethodBit(method);
  if (bit == 0) {
    match.outcome = Outcome::kMethodNotAllowed;
    return match;
  }
  if (path.empty() || path.front() != '/') return match;

  const auto segments = SplitSegments(path);
  for (const Route& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    bool matches = true;
    for (std::size_t i = 0; i < segments.size() && matches; ++i) {
      const Segment& want = route.segments[i];
      if (want.parameter) {
        matches = !(segments[i].empty() && i + 1 == segments.size());
      } else {
        matches = want.text == segments[i];
      }
    }
    if (!matches) continue;
    if ((route.methods & bit) == 0) {
      match.outcome = Outcome::kMethodNotAllowed;
      continue;
    }
    match.outcome = Outcome::kFound;
    match.handler = &route.handler;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (route.segments[i].parameter) {
        match.params.emplace_back(route.segments[i].text, segments[i]);
      }
    }
    return match;
  }
  return match;
}

void Router::Serve(const RequestPtr& request, Responder responder) const {
  Match match = Find(request->message.method_string(), RoutingPath(*request));
  switch (match.outcome) {
    case Outcome::kFound:
      request->params = std::move(match.params);
      (*match.handler)(request, std::move(responder));
      return;
    case Outcome::kMethodNotAllowed:
      responder.Send(MakeResponse(beast_http::status::method_not_allowed));
      return;
    case Outcome::kNotFound:
      responder.Send(
          TextError(beast_http::status::not_found, "404 page not found"));
      return;
  }
}

Handler Router::AsHandler() const {
  return [this](const RequestPtr& request, Responder responder) {
    Serve(request, std::move(responder));
  };
}

}  // namespace http
