#include "http/handler.h"

#include <boost/beast/http/field.hpp>

namespace http {

namespace beast_http = boost::beast::http;

Handler Chain(const std::vector<Middleware>& outermost_first, Handler inner) {
  Handler handler = std::move(inner);
  for (auto it = outermost_first.rbegin(); it != outermost_first.rend(); ++it) {
    handler = (*it)(std::move(handler));
  }
  return handler;
}

Response MakeResponse(beast_http::status status, std::string body) {
  Response response{status, 11};
  response.body() = std::move(body);
  return response;
}

Response TextError(beast_http::status status, std::string_view text) {
  Response response = MakeResponse(status, std::string(text) + "\n");
  response.set(beast_http::field::content_type, "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace http
