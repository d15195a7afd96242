// link: absensi_jwt
//
// libFuzzer target for what any client can send in an Authorization header,
// and the decoders beneath it:
//   - `ParseToken` on any text answers an identity or one of its two codes,
//     never a crash, and a token that verifies re-encodes to itself;
//   - a token issued for any e-mail address and identifier that are valid
//     UTF-8 verifies and gives both back unchanged;
//   - base64url text written for any bytes decodes to them again, and the
//     strict decoder either decodes or names an offset inside the text (or
//     its end);
//   - the PEM search finds a block or none.
//
//   tests/fuzz/run token_fuzz
#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "jwt/jwt.h"
#include "util/base64.h"
#include "util/pem.h"

namespace {

constexpr int64_t kNow = 1700000000;

// `slack`: the padding the URL decoder may add before it decodes.
void CheckOffset(std::string_view text, const util::Result<std::string>& r,
                 size_t slack = 0) {
  if (r.ok()) return;
  constexpr std::string_view kPrefix = "illegal base64 data at input byte ";
  const std::string& message = r.error().message;
  Check(message.starts_with(kPrefix));
  size_t offset = std::stoul(message.substr(kPrefix.size()));
  Check(offset <= text.size() + slack);
}

// A token that verifies is three base64url segments, each the encoding of
// what it decodes to, but for "=" padding and line breaks, which the decoder
// tolerates, and the unused low bits of a segment's last symbol, which it
// ignores.
void CheckReencodes(std::string_view token) {
  size_t start = 0;
  for (int segment = 0; segment < 3; ++segment) {
    const size_t dot = token.find('.', start);
    Check((dot == std::string_view::npos) == (segment == 2));
    std::string text(token.substr(start, dot - start));
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    while (!text.empty() && text.back() == '=') text.pop_back();
    auto decoded = util::Base64UrlDecode(text);
    Check(decoded.ok());
    const std::string again = util::Base64UrlEncode(*decoded);
    Check(again.size() == text.size(), token);
    Check(again.substr(0, again.size() - std::min<size_t>(again.size(), 1)) ==
              text.substr(0, text.size() - std::min<size_t>(text.size(), 1)),
          token);
    start = dot + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = jwt::ParseToken(text, "key", kNow);
  Check(parsed.ok() || parsed.error().message == "TOKEN_INVALID" ||
        parsed.error().message == "TOKEN_EXPIRED");
  if (parsed.ok()) CheckReencodes(text);

  // The input split in two at its first NUL: e-mail address and identifier.
  size_t cut = text.find('\0');
  std::string_view email = text.substr(0, cut);
  std::string_view id =
      cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  if (simdjson::validate_utf8(email.data(), email.size()) &&
      simdjson::validate_utf8(id.data(), id.size())) {
    auto issued = jwt::GenerateToken(email, id, "key", 10, kNow);
    Check(issued.ok());
    auto back = jwt::ParseToken(issued->token, "key", kNow);
    Check(back.ok() && back->email == email && back->id_google_sign_in == id);
  }

  auto round = util::Base64UrlDecode(util::Base64UrlEncode(text));
  Check(round.ok() && *round == text);
  CheckOffset(text, util::Base64StdDecode(text));
  CheckOffset(text, util::Base64UrlDecode(text), 3);

  (void)util::FirstPemBlock(text);
  return 0;
}
