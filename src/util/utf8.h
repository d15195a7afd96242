// Well-formed UTF-8 (RFC 3629): what a JSON answer may carry.
//
// Thread safety: pure functions.
#ifndef ABSENSI_UTIL_UTF8_H_
#define ABSENSI_UTIL_UTF8_H_

#include <cstddef>
#include <string_view>

namespace util {

// One well-formed UTF-8 sequence: its code point and its length in bytes.
struct Utf8Sequence {
  char32_t code_point = 0;
  size_t length = 0;  // 0: no well-formed sequence
};

// The well-formed UTF-8 sequence that `text` starts with; length 0 when it
// starts with none (an empty text, a stray continuation byte, a truncated
// sequence, an overlong form, a surrogate, a value past U+10FFFF). An ASCII
// byte is a sequence of length 1.
inline Utf8Sequence DecodeUtf8(std::string_view text) {
  if (text.empty()) return {};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  char32_t code_point = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return {};
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return {};
  for (size_t i = 1; i < length; ++i) {
    if (i > 1 && (byte(i) < 0x80 || byte(i) > 0xBF)) return {};
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return {code_point, length};
}

// The length of the well-formed UTF-8 sequence that `text` starts with, or
// 0 when it starts with none.
inline size_t Utf8SequenceLength(std::string_view text) {
  return DecodeUtf8(text).length;
}

}  // namespace util

#endif  // ABSENSI_UTIL_UTF8_H_
