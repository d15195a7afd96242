// Cross-origin resource sharing answers, as a middleware in front of routing.
//
// Every origin and every request header are allowed; the methods allowed
// cross-origin are configurable ("OPTIONS" is always among them). A preflight
// (OPTIONS with a non-empty Access-Control-Request-Method) is answered here
// with 204 and never reaches the next handler. Any other request passes on,
// and its answer gets "Vary: Origin" and, when the request carries an Origin
// and an allowed method, the allow headers. "Access-Control-Max-Age" is never
// sent, and the allowed origin is always the literal "*".
//
// Thread safety: immutable after construction.
#ifndef ABSENSI_HTTP_CORS_H_
#define ABSENSI_HTTP_CORS_H_

#include <string>
#include <vector>

#include "http/handler.h"

namespace http {

struct CorsOptions {
  // Compared exactly with the request's method, so "post" is not "POST".
  std::vector<std::string> allowed_methods = {"GET", "POST", "HEAD"};
  bool allow_credentials = true;
};

class Cors {
 public:
  explicit Cors(CorsOptions options = {});

  static bool IsPreflight(const Message& request);
  // The complete answer to a preflight.
  Response Preflight(const Message& request) const;
  // Whether a request that passes on gets the allow headers: it carries an
  // Origin and an allowed method.
  bool AllowsActual(const Message& request) const;
  // Adds the headers of a request that passes on to its answer.
  void AddActualHeaders(bool allowed, Response& response) const;

  // The middleware; this object must outlive the handler it returns.
  Middleware AsMiddleware() const;

  // A request-header name in canonical form: upper case for the first letter
  // and every letter after "-", lower case for the others.
  static std::string CanonicalHeaderName(std::string_view name);

 private:
  bool MethodAllowed(std::string_view method) const;

  CorsOptions options_;
};

}  // namespace http

#endif  // ABSENSI_HTTP_CORS_H_
