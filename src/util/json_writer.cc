#include "util/json_writer.h"

#include <array>
#include <charconv>

namespace util {
namespace {

// 0: copy as is; 1: short escape; 2: \u00xx.
constexpr std::array<uint8_t, 256> MakeEscapeTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 2;
  table['\t'] = table['\n'] = table['\r'] = 1;
  table['"'] = table['\\'] = 1;
  return table;
}
constexpr std::array<uint8_t, 256> kEscape = MakeEscapeTable();

char ShortEscape(unsigned char c) {
  switch (c) {
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    default:
      return static_cast<char>(c);  // '"' and '\\'
  }
}

}  // namespace

void AppendJsonString(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->reserve(out->size() + text.size() + 2);
  out->push_back('"');
  const char* run = text.data();
  const char* end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const uint8_t kind = kEscape[c];
    if (kind == 0) continue;
    out->append(run, p);
    if (kind == 1) {
      const char escaped[2] = {'\\', ShortEscape(c)};
      out->append(escaped, 2);
    } else {
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out->append(escaped, 6);
    }
    run = p + 1;
  }
  out->append(run, end);
  out->push_back('"');
}

void JsonWriter::Int(int64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 24 bytes always suffice
  out_->append(digits, end);
}

}  // namespace util
