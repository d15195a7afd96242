#include "jwt/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <regex>
#include <string>

#include "testing/capture_stderr.h"
#include "util/base64.h"

namespace jwt {
namespace {

constexpr int64_t kNow = 1700000000;
constexpr std::string_view kKey = "secret";

// A token of the given header and claims texts, signed with `digest`
// under `key`.
std::string Sign(const std::string& header, const std::string& claims,
                 const EVP_MD* digest = EVP_sha256(),
                 std::string_view key = kKey) {
  std::string input =
      util::Base64UrlEncode(header) + "." + util::Base64UrlEncode(claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(digest, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac,
       &length);
  return input + "." +
         util::Base64UrlEncode(
             std::string_view(reinterpret_cast<char*>(mac), length));
}

std::string Header(const std::string& alg) {
  return R"({"alg":")" + alg + R"(","typ":"JWT"})";
}
const std::string kHs256 = Header("HS256");

// Claims naming e-mail "a@x.id" and identifier "g-1" with `extra` members.
std::string Claims(const std::string& extra) {
  return R"({"M_StaffEmail":"a@x.id","M_StaffIDGoogleSignIn":"g-1")" + extra +
         "}";
}
std::string Exp(int64_t exp) { return ",\"exp\":" + std::to_string(exp); }

std::string Issued(std::string_view key, int64_t lifetime, int64_t now) {
  auto issued = GenerateToken("a@x.id", "g-1", key, lifetime, now);
  return issued.ok() ? issued->token : "";
}

// `token` with one signature byte changed (a middle symbol: the last one
// also carries bits that decoding drops).
std::string Tampered(std::string token) {
  char& symbol = token[token.size() - 10];
  symbol = symbol == 'A' ? 'B' : 'A';
  return token;
}

// The log entries without their date and time prefix.
std::string WithoutPrefixes(const std::string& log) {
  static const std::regex prefix(
      R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return std::regex_replace(log, prefix, "$1");
}

TEST(ParseTokenTest, VerifiesInOrderAndLogsTheLastFailure) {
  const std::string signed_now = Sign(kHs256, Claims(Exp(kNow)));
  const std::string bad_signature = Tampered(signed_now);
  const std::string expired_bad_signature =
      Tampered(Sign(kHs256, Claims(Exp(kNow - 1))));
  const std::string two_dots = util::Base64UrlEncode(kHs256) + "." +
                               util::Base64UrlEncode(Claims(Exp(kNow)));

  const struct {
    const char* name;
    std::string token;
    std::string key;
    int64_t now;
    std::string result;  // "id,email" or the error code
    std::string log;     // entries without prefix
  } cases[] = {
      // Issued tokens round-trip, identifier first.
      {"issued", Issued(kKey, 60, kNow), "secret", kNow + 3600, "g-1,a@x.id",
       ""},
      {"lifetime 0, same second", Issued(kKey, 0, kNow), "secret", kNow,
       "g-1,a@x.id", ""},
      {"lifetime 0, next second", Issued(kKey, 0, kNow), "secret", kNow + 1,
       "TOKEN_EXPIRED", "parse token 1: Token is expired\n"},
      {"negative lifetime", Issued(kKey, -1, kNow), "secret", kNow,
       "TOKEN_EXPIRED", "parse token 1: Token is expired\n"},
      {"one second past exp", Issued(kKey, 60, kNow), "secret", kNow + 3601,
       "TOKEN_EXPIRED", "parse token 1: Token is expired\n"},
      {"key changed since issue", Issued("old", 60, kNow), "secret", kNow,
       "TOKEN_INVALID", "parse token 2: signature is invalid\n"},
      {"empty key", Issued(kKey, 60, kNow), "", kNow, "TOKEN_INVALID",
       "parse token 2: secretkey is empty\n"},
      // Structure.
      {"empty text", "", "secret", kNow, "TOKEN_INVALID",
       "parse token 2: token contains an invalid number of segments\n"},
      {"two segments", two_dots, "secret", kNow, "TOKEN_INVALID",
       "parse token 2: token contains an invalid number of segments\n"},
      {"four segments", signed_now + ".", "secret", kNow, "TOKEN_INVALID",
       "parse token 2: token contains an invalid number of segments\n"},
      {"header not base64url",
       "ey+J." + util::Base64UrlEncode(Claims("")) + ".x", "secret", kNow,
       "TOKEN_INVALID", "parse token 2: illegal base64 data at input byte 2\n"},
      {"header not JSON", Sign("{alg}", Claims("")), "secret", kNow,
       "TOKEN_INVALID",
       "parse token 2: invalid token header: The JSON document has an improper "
       "structure: missing or superfluous commas, braces, missing keys, "
       "etc.\n"},
      {"header an array", Sign("[]", Claims("")), "secret", kNow,
       "TOKEN_INVALID",
       "parse token 2: invalid token header: not a JSON object\n"},
      {"claims a string", Sign(kHs256, "\"x\""), "secret", kNow,
       "TOKEN_INVALID",
       "parse token 2: invalid token claims: not a JSON object\n"},
      // The algorithm.
      {"alg missing", Sign(R"({"typ":"JWT"})", Claims("")), "secret", kNow,
       "TOKEN_INVALID",
       "parse token 2: signing method (alg) is unspecified.\n"},
      {"alg a number", Sign(R"({"alg":256})", Claims("")), "secret", kNow,
       "TOKEN_INVALID",
       "parse token 2: signing method (alg) is unspecified.\n"},
      {"alg unknown", Sign(Header("hs256"), Claims("")), "secret", kNow,
       "TOKEN_INVALID",
       "parse token 2: signing method (alg) is unavailable.\n"},
      {"alg none",
       util::Base64UrlEncode(Header("none")) + "." +
           util::Base64UrlEncode(Claims("")) + ".",
       "secret", kNow, "TOKEN_INVALID",
       "parse token 2: 'none' signature type is not allowed\n"},
      {"alg RS256", Sign(Header("RS256"), Claims("")), "secret", kNow,
       "TOKEN_INVALID", "parse token 2: key is of invalid type\n"},
      {"alg PS384", Sign(Header("PS384"), Claims("")), "secret", kNow,
       "TOKEN_INVALID", "parse token 2: key is invalid\n"},
      {"alg ES512", Sign(Header("ES512"), Claims("")), "secret", kNow,
       "TOKEN_INVALID", "parse token 2: key is of invalid type\n"},
      {"HS384", Sign(Header("HS384"), Claims(Exp(kNow)), EVP_sha384()),
       "secret", kNow, "g-1,a@x.id", ""},
      {"HS512", Sign(Header("HS512"), Claims(Exp(kNow)), EVP_sha512()),
       "secret", kNow, "g-1,a@x.id", ""},
      {"HS512 header, HS256 signature",
       Sign(Header("HS512"), Claims(Exp(kNow))), "secret", kNow,
       "TOKEN_INVALID", "parse token 2: signature is invalid\n"},
      // Time claims and signature add up; the last failure is logged.
      {"bad signature", bad_signature, "secret", kNow, "TOKEN_INVALID",
       "parse token 2: signature is invalid\n"},
      {"signature not base64url",
       signed_now.substr(0, signed_now.rfind('.')) + ".ab$d", "secret", kNow,
       "TOKEN_INVALID", "parse token 2: illegal base64 data at input byte 2\n"},
      {"expired with bad signature", expired_bad_signature, "secret", kNow,
       "TOKEN_INVALID", "parse token 2: signature is invalid\n"},
      {"expired and issued later",
       Sign(kHs256,
            Claims(Exp(kNow - 1) + ",\"iat\":" + std::to_string(kNow + 1))),
       "secret", kNow, "TOKEN_INVALID",
       "parse token 2: Token used before issued\n"},
      {"expired and not yet valid",
       Sign(kHs256,
            Claims(Exp(kNow - 1) + ",\"iat\":" + std::to_string(kNow + 1) +
                   ",\"nbf\":" + std::to_string(kNow + 1))),
       "secret", kNow, "TOKEN_INVALID",
       "parse token 2: Token is not valid yet\n"},
      {"nbf in the future",
       Sign(kHs256, Claims(",\"nbf\":" + std::to_string(kNow + 1))), "secret",
       kNow, "TOKEN_INVALID", "parse token 2: Token is not valid yet\n"},
      {"nbf and iat reached",
       Sign(kHs256, Claims(",\"nbf\":" + std::to_string(kNow) +
                           ",\"iat\":" + std::to_string(kNow))),
       "secret", kNow, "g-1,a@x.id", ""},
      // Which time claims count: numbers whose whole part is not 0.
      {"no exp", Sign(kHs256, Claims("")), "secret", kNow, "g-1,a@x.id", ""},
      {"exp 0", Sign(kHs256, Claims(",\"exp\":0")), "secret", kNow,
       "g-1,a@x.id", ""},
      {"exp 0.9", Sign(kHs256, Claims(",\"exp\":0.9")), "secret", kNow,
       "g-1,a@x.id", ""},
      {"exp a text", Sign(kHs256, Claims(",\"exp\":\"1\"")), "secret", kNow,
       "g-1,a@x.id", ""},
      {"exp fraction cut",
       Sign(kHs256, Claims(",\"exp\":" + std::to_string(kNow - 1) + ".99")),
       "secret", kNow, "TOKEN_EXPIRED", "parse token 1: Token is expired\n"},
      {"exp 1e300", Sign(kHs256, Claims(",\"exp\":1e300")), "secret", kNow,
       "g-1,a@x.id", ""},
      // Identity claims: texts, else refused without an entry.
      {"e-mail missing", Sign(kHs256, R"({"M_StaffIDGoogleSignIn":"g-1"})"),
       "secret", kNow, "TOKEN_INVALID", ""},
      {"e-mail a number",
       Sign(kHs256, R"({"M_StaffEmail":5,"M_StaffIDGoogleSignIn":"g-1"})"),
       "secret", kNow, "TOKEN_INVALID", ""},
      {"identifier null",
       Sign(kHs256,
            R"({"M_StaffEmail":"a@x.id","M_StaffIDGoogleSignIn":null})"),
       "secret", kNow, "TOKEN_INVALID", ""},
      {"last duplicate counts", Sign(kHs256, Claims(R"(,"M_StaffEmail":"b")")),
       "secret", kNow, "g-1,b", ""},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.token.empty() && std::string(c.name) != "empty text")
        << c.name;
    std::string result;
    std::string log = testing_support::CaptureStderr([&] {
      auto parsed = ParseToken(c.token, c.key, c.now);
      result = parsed.ok() ? parsed->id_google_sign_in + "," + parsed->email
                           : parsed.error().message;
    });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(WithoutPrefixes(log), c.log) << c.name;
  }
}

TEST(GenerateTokenTest, WritesFixedHeaderAndClaims) {
  auto issued = GenerateToken("a\"b@x.id", "g-1", kKey, 60, kNow);
  ASSERT_TRUE(issued.ok());
  EXPECT_EQ(issued->expiry, kNow + 3600);
  EXPECT_EQ(issued->token,
            Sign(kHs256, R"({"M_StaffEmail":"a\"b@x.id",)"
                         R"("M_StaffIDGoogleSignIn":"g-1","exp":1700003600})"));
  EXPECT_EQ(issued->token.find('='), std::string::npos);
  // Same input, same second: the same text.
  EXPECT_EQ(GenerateToken("a\"b@x.id", "g-1", kKey, 60, kNow)->token,
            issued->token);
}

TEST(GenerateTokenTest, FailsSilentlyWithoutKeyOrOnOverflow) {
  constexpr int64_t kMaxMinutes = 153722867;  // int64 nanoseconds / 60e9
  const struct {
    std::string key;
    int64_t lifetime;
    bool ok;
  } cases[] = {
      {"", 60, false},
      {"secret", kMaxMinutes, true},
      {"secret", kMaxMinutes + 1, false},
      {"secret", -kMaxMinutes, true},
      {"secret", -kMaxMinutes - 1, false},
      {"secret", INT64_MAX, false},
  };
  for (const auto& c : cases) {
    std::string log = testing_support::CaptureStderr([&] {
      auto issued = GenerateToken("a@x.id", "g-1", c.key, c.lifetime, kNow);
      ASSERT_EQ(issued.ok(), c.ok) << c.lifetime;
      if (c.ok) {
        EXPECT_EQ(issued->expiry, kNow + c.lifetime * 60);
      } else {
        EXPECT_EQ(issued.error().message, "GENERATE_TOKEN_FAILED");
      }
    });
    EXPECT_EQ(log, "");
  }
}

}  // namespace
}  // namespace jwt
