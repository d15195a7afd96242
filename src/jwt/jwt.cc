#include "jwt/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <simdjson.h>

#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "logging/logger.h"
#include "util/base64.h"
#include "util/json_writer.h"
#include "util/number_format.h"

namespace jwt {
namespace {

constexpr std::string_view kGenerateFailed = "GENERATE_TOKEN_FAILED";
constexpr std::string_view kExpired = "TOKEN_EXPIRED";
constexpr std::string_view kInvalid = "TOKEN_INVALID";

// base64url of {"alg":"HS256","typ":"JWT"}: the header never changes.
constexpr std::string_view kHeaderSegment =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

// The algorithm names a header may carry. The HMAC ones verify under the
// key; the others are known names that a shared secret cannot verify, each
// refused with its own text.
struct Algorithm {
  std::string_view name;
  const EVP_MD* (*digest)();  // null: refused with `refusal`
  std::string_view refusal;
};

constexpr std::string_view kWrongKeyType = "key is of invalid type";
constexpr Algorithm kAlgorithms[] = {
    {"HS256", EVP_sha256, {}},
    {"HS384", EVP_sha384, {}},
    {"HS512", EVP_sha512, {}},
    {"none", nullptr, "'none' signature type is not allowed"},
    {"RS256", nullptr, kWrongKeyType},
    {"RS384", nullptr, kWrongKeyType},
    {"RS512", nullptr, kWrongKeyType},
    {"PS256", nullptr, "key is invalid"},
    {"PS384", nullptr, "key is invalid"},
    {"PS512", nullptr, "key is invalid"},
    {"ES256", nullptr, kWrongKeyType},
    {"ES384", nullptr, kWrongKeyType},
    {"ES512", nullptr, kWrongKeyType},
};

const Algorithm* FindAlgorithm(std::string_view name) {
  for (const Algorithm& algorithm : kAlgorithms) {
    if (algorithm.name == name) return &algorithm;
  }
  return nullptr;
}

std::string Hmac(const EVP_MD* digest, std::string_view key,
                 std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(digest, key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
           out, &length) == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(out), length);
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const config::Reader* Settings() { return config::Data(); }

// What verification needs of the claims; the last of duplicate members
// counts.
struct Claims {
  std::optional<double> exp, iat, nbf;
  std::optional<std::string> email, id_google_sign_in;
};

simdjson::dom::parser& Parser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

// Decodes a base64url segment and parses it as a JSON object.
util::Result<simdjson::dom::object> DecodeObject(std::string_view segment,
                                                 std::string_view what) {
  auto bytes = util::Base64UrlDecode(segment);
  if (!bytes.ok()) return std::move(bytes).error();
  simdjson::dom::element root;
  if (auto code = Parser().parse(*bytes).get(root); code != simdjson::SUCCESS) {
    return util::MakeError("invalid token " + std::string(what) + ": " +
                           simdjson::error_message(code));
  }
  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) {
    return util::MakeError("invalid token " + std::string(what) +
                           ": not a JSON object");
  }
  return object;
}

std::optional<double> NumberOf(simdjson::dom::element value) {
  double number = 0;
  if (value.is_number() && value.get(number) == simdjson::SUCCESS)
    return number;
  return std::nullopt;
}

std::optional<std::string> TextOf(simdjson::dom::element value) {
  std::string_view text;
  if (value.get(text) == simdjson::SUCCESS) return std::string(text);
  return std::nullopt;
}

util::Error Refuse(std::string_view log_format, std::string_view message,
                   std::string_view code) {
  logging::Printf(log_format, message);
  return util::MakeError(std::string(code));
}

}  // namespace

util::Result<IssuedToken> GenerateToken(std::string_view email,
                                        std::string_view id_google_sign_in,
                                        std::string_view key,
                                        int64_t lifetime_minutes,
                                        int64_t now_seconds) {
  // Beyond this many minutes the lifetime has no 64-bit nanosecond count.
  constexpr int64_t kMaxMinutes =
      std::numeric_limits<int64_t>::max() / (int64_t{60} * 1000000000);
  if (key.empty() || lifetime_minutes > kMaxMinutes ||
      lifetime_minutes < -kMaxMinutes) {
    return util::MakeError(std::string(kGenerateFailed));
  }
  IssuedToken issued;
  issued.expiry = now_seconds + lifetime_minutes * 60;

  std::string claims;
  util::JsonWriter json(&claims);
  json.BeginObject();
  json.Key("M_StaffEmail");
  json.String(email);
  json.Comma();
  json.Key("M_StaffIDGoogleSignIn");
  json.String(id_google_sign_in);
  json.Comma();
  json.Key("exp");
  json.Int(issued.expiry);
  json.EndObject();

  std::string& token = issued.token;
  token.reserve(kHeaderSegment.size() + claims.size() * 4 / 3 + 48);
  token.append(kHeaderSegment)
      .append(".")
      .append(util::Base64UrlEncode(claims));
  std::string signature = Hmac(EVP_sha256(), key, token);
  if (signature.empty()) return util::MakeError(std::string(kGenerateFailed));
  token.append(".").append(util::Base64UrlEncode(signature));
  return issued;
}

util::Result<IssuedToken> GenerateToken(std::string_view email,
                                        std::string_view id_google_sign_in) {
  const config::Reader* settings = Settings();
  if (settings == nullptr) return util::MakeError(std::string(kGenerateFailed));
  return GenerateToken(email, id_google_sign_in, settings->Get("secretkey"),
                       settings->GetInt("tokenExpiration"), NowSeconds());
}

util::Result<TokenIdentity> ParseToken(std::string_view token_str,
                                       std::string_view key,
                                       int64_t now_seconds) {
  constexpr std::string_view kLogExpired = "parse token 1: %v\n";
  constexpr std::string_view kLogInvalid = "parse token 2: %v\n";
  if (key.empty()) return Refuse(kLogInvalid, "secretkey is empty", kInvalid);

  // Structure: exactly three segments.
  std::array<std::string_view, 3> segments;
  size_t count = 0;
  for (size_t start = 0;;) {
    size_t dot = token_str.find('.', start);
    std::string_view piece = token_str.substr(start, dot - start);
    if (count < segments.size()) segments[count] = piece;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3) {
    return Refuse(kLogInvalid, "token contains an invalid number of segments",
                  kInvalid);
  }

  // Header: only `alg` matters.
  std::optional<std::string> alg;  // absent or not a text: unspecified
  {
    auto header = DecodeObject(segments[0], "header");
    if (!header.ok())
      return Refuse(kLogInvalid, header.error().message, kInvalid);
    for (auto field : *header) {
      if (field.key == "alg") {
        alg = TextOf(field.value);
      }
    }
  }
  Claims claims;
  {
    auto object = DecodeObject(segments[1], "claims");
    if (!object.ok())
      return Refuse(kLogInvalid, object.error().message, kInvalid);
    for (auto field : *object) {
      std::string_view name = field.key;
      if (name == "exp") claims.exp = NumberOf(field.value);
      if (name == "iat") claims.iat = NumberOf(field.value);
      if (name == "nbf") claims.nbf = NumberOf(field.value);
      if (name == "M_StaffEmail") claims.email = TextOf(field.value);
      if (name == "M_StaffIDGoogleSignIn")
        claims.id_google_sign_in = TextOf(field.value);
    }
  }
  if (!alg) {
    return Refuse(kLogInvalid, "signing method (alg) is unspecified.",
                  kInvalid);
  }
  const Algorithm* algorithm = FindAlgorithm(*alg);
  if (algorithm == nullptr) {
    return Refuse(kLogInvalid, "signing method (alg) is unavailable.",
                  kInvalid);
  }
  if (algorithm->digest == nullptr) {
    return Refuse(kLogInvalid, algorithm->refusal, kInvalid);
  }

  // Time claims and signature: every check runs; the last failure names
  // the fault.
  std::string_view failure;
  bool expired = false, other_failure = false;
  auto enforced = [](const std::optional<double>& claim) {
    return claim && util::TruncateToInt64(*claim) != 0;
  };
  if (enforced(claims.exp) &&
      now_seconds > util::TruncateToInt64(*claims.exp)) {
    failure = "Token is expired";
    expired = true;
  }
  if (enforced(claims.iat) &&
      now_seconds < util::TruncateToInt64(*claims.iat)) {
    failure = "Token used before issued";
    other_failure = true;
  }
  if (enforced(claims.nbf) &&
      now_seconds < util::TruncateToInt64(*claims.nbf)) {
    failure = "Token is not valid yet";
    other_failure = true;
  }
  std::string signature_error;
  auto signature = util::Base64UrlDecode(segments[2]);
  if (!signature.ok()) {
    signature_error = std::move(signature).error().message;
  } else {
    std::string_view signed_part =
        token_str.substr(0, segments[0].size() + 1 + segments[1].size());
    std::string expected = Hmac(algorithm->digest(), key, signed_part);
    if (expected.empty() || expected.size() != signature->size() ||
        CRYPTO_memcmp(expected.data(), signature->data(), expected.size()) !=
            0) {
      signature_error = "signature is invalid";
    }
  }
  if (!signature_error.empty()) {
    failure = signature_error;
    other_failure = true;
  }
  if (other_failure) return Refuse(kLogInvalid, failure, kInvalid);
  if (expired) return Refuse(kLogExpired, failure, kExpired);

  if (!claims.email || !claims.id_google_sign_in) {
    return util::MakeError(std::string(kInvalid));
  }
  return TokenIdentity{std::move(*claims.id_google_sign_in),
                       std::move(*claims.email)};
}

util::Result<TokenIdentity> ParseToken(std::string_view token_str) {
  const config::Reader* settings = Settings();
  std::string key = settings ? settings->Get("secretkey") : std::string();
  return ParseToken(token_str, key, NowSeconds());
}

}  // namespace jwt
