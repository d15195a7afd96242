#include "auth/middleware.h"

#include <memory>
#include <utility>

#include "jwt/jwt.h"
#include "logging/logger.h"

namespace auth {

std::string_view BearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "Bearer ";
  if (!authorization.starts_with(kScheme)) return {};
  std::string_view token = authorization.substr(kScheme.size());
  // A further blank makes a third piece.
  if (token.find(' ') != std::string_view::npos) return {};
  return token;
}

http::Middleware Middleware() {
  return [](http::Handler next) -> http::Handler {
    return [next = std::move(next)](const http::RequestPtr& request,
                                    http::Responder responder) {
      auto record = std::make_shared<AuthRequest>();
      const auto& headers = request->message;
      auto header = headers.find(boost::beast::http::field::authorization);
      if (header != headers.end() && !header->value().empty()) {
        std::string_view value(header->value().data(), header->value().size());
        auto identity = jwt::ParseToken(BearerToken(value));
        if (identity.ok()) {
          record->staff.Email = std::move(identity->email);
          record->staff.IDGoogleSignIn = std::move(identity->id_google_sign_in);
        } else {
          logging::Printf("ParseToken: %v\n", identity.error());
        }
      }
      request->context.Set(&userCtxKey, std::move(record));
      next(request, std::move(responder));
    };
  };
}

const AuthRequest* FromRequest(const http::Request& request) {
  return request.context.Get<AuthRequest>(&userCtxKey);
}

}  // namespace auth
