#include "http/cors.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include "http/request.h"
#include "util/ascii.h"

namespace http {
namespace {

namespace beast_http = boost::beast::http;

constexpr char kPreflightVary[] =
    "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

// Optional white space around list elements in a header value.
constexpr std::string_view kBlanks = " \t";

}  // namespace

Cors::Cors(CorsOptions options) : options_(std::move(options)) {}

bool Cors::IsPreflight(const Message& request) {
  return request.method() == beast_http::verb::options &&
         !request[beast_http::field::access_control_request_method].empty();
}

std::string Cors::CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? util::AsciiToUpper(c) : util::AsciiToLower(c);
    upper = c == '-';
  }
  return out;
}

bool Cors::MethodAllowed(std::string_view method) const {
  if (method == "OPTIONS") return true;
  for (const auto& allowed : options_.allowed_methods) {
    if (allowed == method) return true;
  }
  return false;
}

Response Cors::Preflight(const Message& request) const {
  Response response = MakeResponse(beast_http::status::no_content);
  response.set(beast_http::field::vary, kPreflightVary);
  if (request[beast_http::field::origin].empty()) return response;
  const auto method = request[beast_http::field::access_control_request_method];
  if (!MethodAllowed(method)) return response;

  response.set(beast_http::field::access_control_allow_origin, "*");
  response.set(beast_http::field::access_control_allow_methods, method);

  // Names from every line, split at commas; the lines go back unchanged
  // unless splitting or canonicalising changed anything.
  std::vector<std::string_view> lines;
  std::vector<std::string> names;
  bool edited = false;
  auto range =
      request.equal_range(beast_http::field::access_control_request_headers);
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view line = it->value();
    lines.push_back(line);
    if (line.find(',') != std::string_view::npos) edited = true;
    while (true) {
      auto comma = line.find(',');
      names.push_back(
          CanonicalHeaderName(util::AsciiTrim(line.substr(0, comma), kBlanks)));
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
    }
  }
  if (!edited) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      edited = edited || names[i] != lines[i];
    }
  }
  if (edited) {
    std::string joined;
    for (const auto& name : names) {
      if (!joined.empty()) joined += ", ";
      joined += name;
    }
    // Lines that each fit a field may join into a value that does not: the
    // request's header is then too large to be answered.
    if (joined.size() > kMaxFieldLength) {
      Response refused =
          MakeResponse(beast_http::status::request_header_fields_too_large);
      refused.set(beast_http::field::vary, kPreflightVary);
      return refused;
    }
    response.set(beast_http::field::access_control_allow_headers, joined);
  } else {
    for (auto line : lines) {
      response.insert(beast_http::field::access_control_allow_headers, line);
    }
  }

  if (options_.allow_credentials) {
    response.set(beast_http::field::access_control_allow_credentials, "true");
  }
  return response;
}

bool Cors::AllowsActual(const Message& request) const {
  return !request[beast_http::field::origin].empty() &&
         MethodAllowed(request.method_string());
}

void Cors::AddActualHeaders(bool allowed, Response& response) const {
  response.insert(beast_http::field::vary, "Origin");
  if (!allowed) return;
  response.set(beast_http::field::access_control_allow_origin, "*");
  if (options_.allow_credentials) {
    response.set(beast_http::field::access_control_allow_credentials, "true");
  }
}

Middleware Cors::AsMiddleware() const {
  return [this](Handler next) -> Handler {
    return [this, next = std::move(next)](const RequestPtr& request,
                                          Responder responder) {
      if (IsPreflight(request->message)) {
        responder.Send(Preflight(request->message));
        return;
      }
      // The headers depend only on the request, so they are settled now
      // and added to whatever the inner handler answers.
      const bool allowed = AllowsActual(request->message);
      responder.AddFilter([this, allowed](Response& response) {
        AddActualHeaders(allowed, response);
      });
      next(request, std::move(responder));
    };
  };
}

}  // namespace http
