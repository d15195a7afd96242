// Request authentication: the outermost stage in front of all routing.
//
// Every request gets a fresh `AuthRequest`, attached to its context under
// `userCtxKey`. A bearer token in the first "Authorization" header is
// verified with `jwt::ParseToken`; when it verifies, the record's `staff`
// holds the token's e-mail address and Google sign-in identifier. A token
// that fails is logged as "ParseToken: %v" (after the verifier's own entry)
// and leaves the record empty. The stage never refuses a request and never
// touches the answer: with any token, or none, the request is served as
// one without a token. `isAuthenticated` is never set here.
//
// Thread safety: the middleware holds no state; records belong to their
// requests.
#ifndef ABSENSI_AUTH_MIDDLEWARE_H_
#define ABSENSI_AUTH_MIDDLEWARE_H_

#include <string>
#include <string_view>

#include "graph/model/models.h"
#include "http/handler.h"
#include "http/request.h"

namespace auth {

// Who sent a request, as far as its bearer token tells.
struct AuthRequest {
  bool isAuthenticated = false;
  // Only `Email` and `IDGoogleSignIn` are ever filled.
  graph::model::Staff staff;
};

// The type of the key the record is attached under.
struct contextKey {
  std::string name;
};

// The one key: a request's record is found by this object's address.
inline const contextKey userCtxKey{"user"};

// The token text of an "Authorization" value: the second of exactly two
// pieces split at single blanks, the first being exactly "Bearer"; else
// empty.
std::string_view BearerToken(std::string_view authorization);

// The authentication stage.
http::Middleware Middleware();

// The record attached to `request`; null before the stage ran.
const AuthRequest* FromRequest(const http::Request& request);

}  // namespace auth

#endif  // ABSENSI_AUTH_MIDDLEWARE_H_
