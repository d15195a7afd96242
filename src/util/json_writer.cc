#include "util/json_writer.h"

#include <array>
#include <charconv>
#include <cstring>

#include "util/utf8.h"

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

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

uint64_t Word(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The `size` (below 8) bytes at `p` in one word, the rest filled with a
// byte that needs nothing; bytes may be read twice.
uint64_t ShortWord(const char* p, size_t size) {
  constexpr uint64_t kFill = kOnes * 'a';
  if (size >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + size - 4, 4);
    return head | uint64_t{tail} << 32;
  }
  if (size >= 2) {
    uint16_t head, tail;
    std::memcpy(&head, p, 2);
    std::memcpy(&tail, p + size - 2, 2);
    return (kFill & ~uint64_t{0xFFFFFFFF}) | head | uint64_t{tail} << 16;
  }
  if (size == 1)
    return (kFill & ~uint64_t{0xFF}) | static_cast<unsigned char>(*p);
  return kFill;
}

// Copies the `size` (below 8) bytes at `from` with the loads of ShortWord.
void CopyShort(char* to, const char* from, size_t size) {
  if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else if (size >= 2) {
    std::memcpy(to, from, 2);
    std::memcpy(to + size - 2, from + size - 2, 2);
  } else if (size == 1) {
    *to = *from;
  }
}

// Whether one of the word's bytes may need an escape (a byte below 0x20, a
// quote or a backslash) or a look at its UTF-8 (one from 0x80). It may say
// so of a byte that needs neither, never the other way round.
bool NeedsLook(uint64_t word) {
  uint64_t below_space = (word - kOnes * 0x20) & ~word;
  uint64_t quote = word ^ (kOnes * '"');
  uint64_t backslash = word ^ (kOnes * '\\');
  uint64_t is_quote = (quote - kOnes) & ~quote;
  uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  return ((below_space | is_quote | is_backslash | word) & kHigh) != 0;
}

}  // namespace

void AppendJsonString(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Most texts (names above all) need nothing: they are checked a word at a
  // time, a short text or the last bytes in one word of their own, and
  // copied at once.
  if (text.size() < 8 && !NeedsLook(ShortWord(text.data(), text.size()))) {
    char quoted[9];
    quoted[0] = '"';
    CopyShort(quoted + 1, text.data(), text.size());
    quoted[text.size() + 1] = '"';
    out->append(quoted, text.size() + 2);
    return;
  }
  out->reserve(out->size() + text.size() + 2);
  out->push_back('"');
  const char* run = text.data();
  const char* end = text.data() + text.size();
  const char* p = run;
  if (text.size() >= 8) {
    while (end - p > 8 && !NeedsLook(Word(p))) p += 8;
    if (end - p <= 8 && !NeedsLook(Word(end - 8))) p = end;
  }
  while (p != end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      // A text that is no UTF-8 (bytes sent by a client, where nothing
      // checked them) would make the whole answer invalid JSON: each byte
      // that starts no well-formed sequence is written as U+FFFD.
      const size_t length =
          Utf8SequenceLength(std::string_view(p, static_cast<size_t>(end - p)));
      if (length != 0) {
        p += length;
        continue;
      }
      out->append(run, p);
      out->append("\xEF\xBF\xBD");
      run = ++p;
      continue;
    }
    const uint8_t kind = kEscape[c];
    if (kind == 0) {
      ++p;
      continue;
    }
    out->append(run, p);
    if (kind == 1) {
      const char escaped[2] = {'\\', ShortEscape(c)};
      out->append(escaped, 2);
    } else {
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out->append(escaped, 6);
    }
    run = ++p;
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
