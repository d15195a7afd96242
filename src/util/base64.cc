#include "util/base64.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace util {
namespace {

constexpr std::string_view kStdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

using DecodeTable = std::array<uint8_t, 256>;

constexpr DecodeTable MakeDecodeTable(std::string_view alphabet) {
  DecodeTable table{};
  for (auto& entry : table) entry = kInvalid;
  for (size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  }
  return table;
}

constexpr DecodeTable kStdTable = MakeDecodeTable(kStdAlphabet);
constexpr DecodeTable kUrlTable = MakeDecodeTable(kUrlAlphabet);

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

Error IllegalAt(size_t offset) {
  return MakeError("illegal base64 data at input byte " +
                   std::to_string(offset));
}

// Decodes padded text group by group. `pos` walks the text as sent, line
// breaks included, so every offset reported is one in the caller's text.
Result<std::string> DecodePadded(std::string_view text,
                                 const DecodeTable& table) {
  // Every group takes at least four bytes of text and gives at most three.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t written = 0;
  auto symbol = [&](size_t at) {
    return uint32_t{table[static_cast<uint8_t>(text[at])]};
  };
  size_t pos = 0;
  while (pos < text.size()) {
    // Groups of four symbols with no line break or padding among them, the
    // bulk of any photo, are decoded without looking at each byte alone.
    while (pos + 4 <= text.size()) {
      const uint32_t a = symbol(pos), b = symbol(pos + 1), c = symbol(pos + 2),
                     d = symbol(pos + 3);
      if (((a | b | c | d) & 0x80) != 0) break;  // kInvalid has it set
      const uint32_t bits = a << 18 | b << 12 | c << 6 | d;
      out[written++] = static_cast<char>(bits >> 16);
      out[written++] = static_cast<char>(bits >> 8);
      out[written++] = static_cast<char>(bits);
      pos += 4;
    }
    if (pos == text.size()) break;
    uint8_t sextets[4] = {0, 0, 0, 0};
    int symbols = 0;  // sextets of this group
    bool padded = false;
    while (symbols < 4) {
      if (pos == text.size()) {
        if (symbols == 0) break;  // only line breaks after the last group
        return IllegalAt(pos - symbols);
      }
      char c = text[pos++];
      uint8_t value = table[static_cast<uint8_t>(c)];
      if (value != kInvalid) {
        sextets[symbols++] = value;
        continue;
      }
      if (IsLineBreak(c)) continue;
      if (c != kPad || symbols < 2) return IllegalAt(pos - 1);
      if (symbols == 2) {  // a second "=" must follow
        while (pos < text.size() && IsLineBreak(text[pos])) ++pos;
        if (pos == text.size()) return IllegalAt(text.size());
        if (text[pos] != kPad) return IllegalAt(pos - 1);
        ++pos;
      }
      while (pos < text.size() && IsLineBreak(text[pos])) ++pos;
      if (pos < text.size()) return IllegalAt(pos);
      padded = true;
      break;
    }
    if (symbols == 0) break;
    uint32_t bits = uint32_t{sextets[0]} << 18 | uint32_t{sextets[1]} << 12 |
                    uint32_t{sextets[2]} << 6 | uint32_t{sextets[3]};
    out[written++] = static_cast<char>(bits >> 16);
    if (symbols >= 3) out[written++] = static_cast<char>(bits >> 8);
    if (symbols == 4) out[written++] = static_cast<char>(bits);
    if (padded) break;
  }
  out.resize(written);
  return out;
}

}  // namespace

std::string Base64UrlEncode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t at) {
    return uint32_t{static_cast<uint8_t>(data[at])};
  };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t bits = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(kUrlAlphabet[bits >> 18]);
    out.push_back(kUrlAlphabet[(bits >> 12) & 63]);
    out.push_back(kUrlAlphabet[(bits >> 6) & 63]);
    out.push_back(kUrlAlphabet[bits & 63]);
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t bits = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(kUrlAlphabet[bits >> 18]);
    out.push_back(kUrlAlphabet[(bits >> 12) & 63]);
    if (rest == 2) out.push_back(kUrlAlphabet[(bits >> 6) & 63]);
  }
  return out;
}

Result<std::string> Base64UrlDecode(std::string_view text) {
  size_t tail = text.size() % 4;
  if (tail == 0) return DecodePadded(text, kUrlTable);
  std::string padded(text);
  padded.append(4 - tail, kPad);
  return DecodePadded(padded, kUrlTable);
}

Result<std::string> Base64StdDecode(std::string_view text) {
  return DecodePadded(text, kStdTable);
}

}  // namespace util
