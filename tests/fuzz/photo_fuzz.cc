// link: absensi_transabsensi
//
// libFuzzer target for the photograph text of a clock-in or clock-out: the
// split of the data-URL-like text at its commas, and the strict base64
// decoder that reads the payload. What must hold:
// - the payload is the text between the first comma and the next (or the
//   end), and there is one exactly when the text has a comma;
// - a text that decodes is, line breaks left out, the padded standard
//   encoding of what it decodes to, but for the unused low bits of the
//   symbol before the padding, which the decoder ignores;
// - a text that does not decode names an offset inside it (or its end).
//
//   tests/fuzz/run photo_fuzz
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "transabsensi/photo_text.h"
#include "util/base64.h"

namespace {

// The padded standard encoding, from the URL-safe one without padding.
std::string StdEncode(std::string_view bytes) {
  std::string text = util::Base64UrlEncode(bytes);
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text.push_back('=');
  return text;
}

int SymbolValue(char c) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

void CheckDecoding(std::string_view text) {
  auto decoded = util::Base64StdDecode(text);
  if (!decoded.ok()) {
    constexpr std::string_view kPrefix = "illegal base64 data at input byte ";
    const std::string& message = decoded.error().message;
    Check(message.starts_with(kPrefix), message);
    Check(std::stoul(message.substr(kPrefix.size())) <= text.size(), message);
    return;
  }
  std::string sent;
  for (char c : text) {
    if (c != '\r' && c != '\n') sent.push_back(c);
  }
  const std::string again = StdEncode(*decoded);
  Check(again.size() == sent.size(), sent);
  const size_t padding = again.size() - again.find_last_not_of('=') - 1;
  if (again.empty() || padding == 0) {
    Check(again == sent, sent);
    return;
  }
  // Two symbols of padding leave four bits of the last symbol unused, one
  // leaves two.
  const size_t last = again.size() - padding - 1;
  const int unused = padding == 2 ? 0x0F : 0x03;
  Check(again.substr(0, last) == sent.substr(0, last), sent);
  Check(again.substr(last + 1) == sent.substr(last + 1), sent);
  Check((SymbolValue(again[last]) & ~unused) ==
            (SymbolValue(sent[last]) & ~unused),
        sent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view photo(reinterpret_cast<const char*>(data), size);
  CheckDecoding(photo);

  std::string_view payload;
  const bool found = transabsensi::PhotoPayload(photo, &payload);
  const size_t comma = photo.find(',');
  Check(found == (comma != std::string_view::npos));
  if (!found) return 0;
  Check(payload.data() == photo.data() + comma + 1);
  Check(payload.find(',') == std::string_view::npos);
  const size_t end = comma + 1 + payload.size();
  Check(end == photo.size() || photo[end] == ',');
  CheckDecoding(payload);
  return 0;
}
