// Access tokens: compact JSON Web Tokens signed with HMAC.
//
// A token is three base64url segments without padding, joined by ".":
//   header  {"alg":"HS256","typ":"JWT"}
//   claims  {"M_StaffEmail":...,"M_StaffIDGoogleSignIn":...,"exp":...}
//   HMAC-SHA256 over "header.claims" under the key.
// The member order and the JSON form are fixed, so one e-mail address and
// identifier issued within one second under one key and lifetime always
// give the same text.
//
// `GenerateToken` and `ParseToken` read the key (`secretkey`, its bytes as
// they are) and the lifetime (`tokenExpiration`, whole minutes) from the
// settings at every call. An empty key is refused both ways: anybody could
// sign a token under it.
//
// Verification, in order: three segments; header, then claims, decoded and
// parsed as JSON objects; `alg` naming HS256, HS384 or HS512 (anything
// else is refused); any failure so far ends it. Then the time claims (`exp`
// fails when now is past it, `iat` and `nbf` when now is before them; each
// only when it is a JSON number whose whole part is not 0) and the
// signature (compared in constant time) are all checked. Expiry as the
// only failure gives "TOKEN_EXPIRED" after the entry "parse token 1: %v";
// every other failure "TOKEN_INVALID" after "parse token 2: %v", the text
// being that of the last failing check in the order exp, iat, nbf,
// signature. A verified token whose identity claims are missing or not
// texts is "TOKEN_INVALID" without an entry.
//
// Thread safety: stateless; safe from any number of threads.
#ifndef ABSENSI_JWT_JWT_H_
#define ABSENSI_JWT_JWT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace jwt {

struct IssuedToken {
  std::string token;
  int64_t expiry = 0;  // the `exp` claim, seconds since the epoch
};

// The identity a verified token names.
struct TokenIdentity {
  std::string id_google_sign_in;
  std::string email;
};

// Issues a token under the settings' key and lifetime, expiring the
// lifetime after now. Fails with "GENERATE_TOKEN_FAILED" (nothing logged)
// for an empty key or a lifetime whose length in nanoseconds does not fit
// 64 bits.
util::Result<IssuedToken> GenerateToken(std::string_view email,
                                        std::string_view id_google_sign_in);

// Verifies `token_str` under the settings' key at the current second;
// fails with "TOKEN_EXPIRED" or "TOKEN_INVALID" (see above).
util::Result<TokenIdentity> ParseToken(std::string_view token_str);

// The same with the key, the lifetime and the clock given.
util::Result<IssuedToken> GenerateToken(std::string_view email,
                                        std::string_view id_google_sign_in,
                                        std::string_view key,
                                        int64_t lifetime_minutes,
                                        int64_t now_seconds);
util::Result<TokenIdentity> ParseToken(std::string_view token_str,
                                       std::string_view key,
                                       int64_t now_seconds);

}  // namespace jwt

#endif  // ABSENSI_JWT_JWT_H_
