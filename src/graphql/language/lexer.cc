#include "graphql/language/lexer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The batch path comes in two builds: for every machine, and for x86-64
// machines with AVX2 and BMI2 (chosen at run time), whose wider vectors
// classify the text and whose bit instructions walk the index in fewer
// steps.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ABSENSI_LEXER_WIDE 1
#define ABSENSI_LEXER_WIDE_TARGET gnu::target("avx2,bmi,bmi2,popcnt")
#else
#define ABSENSI_LEXER_WIDE 0
#endif

namespace graphql::language {

namespace {

enum CharClass : uint8_t {
  kOther = 0,
  kNameStart = 1,
  kDigit = 2,
  kPunctuator = 3,  // a one-byte token
};

constexpr auto kCharClasses = [] {
  struct Table {
    uint8_t v[256] = {};
  } table;
  for (int c = 'a'; c <= 'z'; ++c) table.v[c] = kNameStart;
  for (int c = 'A'; c <= 'Z'; ++c) table.v[c] = kNameStart;
  table.v[static_cast<int>('_')] = kNameStart;
  for (int c = '0'; c <= '9'; ++c) table.v[c] = kDigit;
  for (unsigned char c : std::string_view("!$&():=@[]{|}")) {
    table.v[c] = kPunctuator;
  }
  return table;
}();

constexpr auto kPunctuatorKinds = [] {
  struct Table {
    TokenKind v[256] = {};
  } table;
  table.v[static_cast<int>('!')] = TokenKind::kBang;
  table.v[static_cast<int>('$')] = TokenKind::kDollar;
  table.v[static_cast<int>('&')] = TokenKind::kAmp;
  table.v[static_cast<int>('(')] = TokenKind::kParenL;
  table.v[static_cast<int>(')')] = TokenKind::kParenR;
  table.v[static_cast<int>(':')] = TokenKind::kColon;
  table.v[static_cast<int>('=')] = TokenKind::kEquals;
  table.v[static_cast<int>('@')] = TokenKind::kAt;
  table.v[static_cast<int>('[')] = TokenKind::kBracketL;
  table.v[static_cast<int>(']')] = TokenKind::kBracketR;
  table.v[static_cast<int>('{')] = TokenKind::kBraceL;
  table.v[static_cast<int>('|')] = TokenKind::kPipe;
  table.v[static_cast<int>('}')] = TokenKind::kBraceR;
  return table;
}();

// What NextBatch makes of a token's first byte: a name, a punctuator, or
// (kError) something for Next.
constexpr auto kBatchKinds = [] {
  struct Table {
    TokenKind v[256] = {};
  } table;
  for (int c = 0; c < 256; ++c) {
    table.v[c] = kCharClasses.v[c] == kNameStart    ? TokenKind::kName
                 : kCharClasses.v[c] == kPunctuator ? kPunctuatorKinds.v[c]
                                                    : TokenKind::kError;
  }
  return table;
}();

inline bool IsNameStart(int c) {
  return c >= 0 && kCharClasses.v[c] == kNameStart;
}
inline bool IsNameContinue(int c) {
  return c >= 0 &&
         (kCharClasses.v[c] == kNameStart || kCharClasses.v[c] == kDigit);
}
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }

inline bool IsBlank(char c) { return c == ' ' || c == ',' || c == '\t'; }

// How many of the 16 bytes at `p` lead with blanks (space, comma, tab) or
// name characters: 16 when all do. Measuring a run at once spares a
// mispredicted branch at its end, which dominates lexing time otherwise.
#if defined(__SSE2__)
inline unsigned LeadingRun(__m128i matches) {
  const unsigned others =
      ~static_cast<unsigned>(_mm_movemask_epi8(matches)) & 0xFFFFu;
  return others ? static_cast<unsigned>(__builtin_ctz(others)) : 16;
}
inline unsigned BlankRun16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i blank =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8(','))),
                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
  return LeadingRun(blank);
}
// All ones in the bytes of `v` that are name characters.
inline __m128i NameBytes(__m128i v) {
  // Bytes from 0x80 compare as negative, so they fall outside every range.
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                    _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                    _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const __m128i underscore = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
  return _mm_or_si128(_mm_or_si128(letter, digit), underscore);
}
inline unsigned NameRun16(const char* p) {
  return LeadingRun(
      NameBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
#else
inline unsigned BlankRun16(const char* p) {
  unsigned n = 0;
  while (n < 16 && IsBlank(p[n])) ++n;
  return n;
}
inline unsigned NameRun16(const char* p) {
  unsigned n = 0;
  while (n < 16 && IsNameContinue(static_cast<unsigned char>(p[n]))) ++n;
  return n;
}
#endif

// The classes of the 64 bytes at `p`, one bit per byte, for the index.
// Left uninitialised where declared: arrays of them are filled whole.
struct BlockBits {
  uint64_t ignored;  // white space, commas, \n
  uint64_t name;
  uint64_t line_feeds;
  uint64_t unusual;  // \r and bytes from 0x80
};
#if defined(__SSE2__)
inline BlockBits ClassifyBlock(const char* p) {
  BlockBits bits{};
  for (int i = 0; i < 4; ++i) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    const __m128i ignored =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(','))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), lf));
    // movemask takes the top bit of each byte, set from 0x80 on.
    const __m128i unusual =
        _mm_or_si128(v, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    auto mask = [i](__m128i m) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)))
             << (16 * i);
    };
    bits.ignored |= mask(ignored);
    bits.name |= mask(NameBytes(v));
    bits.line_feeds |= mask(lf);
    bits.unusual |= mask(unusual);
  }
  return bits;
}
#else
inline BlockBits ClassifyBlock(const char* p) {
  BlockBits bits{};
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    const uint64_t bit = uint64_t{1} << i;
    if (c == ' ' || c == ',' || c == '\t' || c == '\n') bits.ignored |= bit;
    if (IsNameContinue(c)) bits.name |= bit;
    if (c == '\n') bits.line_feeds |= bit;
    if (c == '\r' || c >= 0x80) bits.unusual |= bit;
  }
  return bits;
}
#endif

// Classifies `count` whole blocks from `p` into `out`.
void ClassifyBlocksPortable(const char* p, size_t count, BlockBits* out) {
  for (size_t i = 0; i < count; ++i) out[i] = ClassifyBlock(p + 64 * i);
}

#if ABSENSI_LEXER_WIDE
// The top bits of the 32 bytes of `m`.
[[ABSENSI_LEXER_WIDE_TARGET]] inline uint64_t TopBits(__m256i m) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

// With AVX2 a byte's classes come from two table look-ups, one per nibble,
// ANDed: each bit of the result is a class, set in the row of the high
// nibble and in the row of the low nibble of every byte it holds. About a
// third of the instructions of the comparisons above, on twice the bytes.
//   0x01  A-O a-o (high 4 or 6, low 1-F)    0x10  space, comma
//   0x02  P-Z p-z (high 5 or 7, low 0-A)    0x20  \t
//   0x04  0-9                               0x40  \n
//   0x08  _                                 0x80  \r
// Bytes from 0x80 have high nibbles 8-F, whose rows are empty.
[[ABSENSI_LEXER_WIDE_TARGET]] void ClassifyBlocksAvx2(const char* p,
                                                      size_t count,
                                                      BlockBits* out) {
  const __m256i high_rows = _mm256_setr_epi8(
      '\xE0', 0, 0x10, 0x04, 0x01, 0x0A, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0,
      '\xE0', 0, 0x10, 0x04, 0x01, 0x0A, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i low_rows = _mm256_setr_epi8(
      0x16, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x27, 0x43, 0x01,
      0x11, '\x81', 0x01, 0x09, 0x16, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
      0x07, 0x27, 0x43, 0x01, 0x11, '\x81', 0x01, 0x09);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  for (size_t b = 0; b < count; ++b) {
    uint64_t masks[5] = {};
    for (int half = 0; half < 2; ++half) {
      const __m256i v = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(p + 64 * b + 32 * half));
      const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
      const __m256i classes = _mm256_and_si256(
          _mm256_shuffle_epi8(high_rows, high),
          _mm256_shuffle_epi8(low_rows, _mm256_and_si256(v, nibble)));
      const int shift = 32 * half;
      // Bytes outside a class compare equal to zero under its bits.
      masks[0] |= TopBits(_mm256_cmpeq_epi8(
                      _mm256_and_si256(classes, _mm256_set1_epi8(0x70)), zero))
                  << shift;
      masks[1] |= TopBits(_mm256_cmpeq_epi8(
                      _mm256_and_si256(classes, _mm256_set1_epi8(0x0F)), zero))
                  << shift;
      // \n's bit moved to the top, and \r's, which is there.
      masks[2] |= TopBits(_mm256_slli_epi16(classes, 1)) << shift;
      masks[3] |= TopBits(classes) << shift;
      masks[4] |= TopBits(v) << shift;
    }
    out[b] = {~masks[0], ~masks[1], masks[2], masks[3] | masks[4]};
  }
}
#endif

// Whether this machine runs the index's wide versions: AVX2 for the
// classification, BMI and POPCNT for walking the bits. The instruction set
// does not change while the process runs, so it is asked once.
bool HasWideInstructions() {
#if ABSENSI_LEXER_WIDE
  static const bool has =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  return has;
#else
  return false;
#endif
}

template <bool kWide>
inline uint32_t CountBits(uint64_t x) {
  if constexpr (kWide) {
    return static_cast<uint32_t>(__builtin_popcountll(x));
  } else {
    // Without the instruction the builtin is a library call.
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<uint32_t>((x * 0x0101010101010101u) >> 56);
  }
}

inline int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

inline bool IsUnicodeScalarValue(int64_t code) {
  return (code >= 0 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0x10FFFF);
}
inline bool IsLeadingSurrogate(int64_t code) {
  return code >= 0xD800 && code <= 0xDBFF;
}
inline bool IsTrailingSurrogate(int64_t code) {
  return code >= 0xDC00 && code <= 0xDFFF;
}

// Length of the well-formed UTF-8 sequence at `p` (first byte >= 0x80), or 0.
size_t DecodeUtf8(const unsigned char* p, size_t avail, uint32_t* code_point) {
  const unsigned char c = p[0];
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < avail && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    *code_point = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2)) return 0;
    *code_point = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return 0;
    *code_point = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) |
                  ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    return 4;
  }
  return 0;
}

size_t EncodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

std::string HexByte(unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[c >> 4] + kHex[c & 15];
}

std::string CodePointName(uint32_t cp) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[cp & 15]);
    cp >>= 4;
  } while (cp != 0);
  while (digits.size() < 4) digits.insert(digits.begin(), '0');
  return "U+" + digits;
}

std::string InvalidUtf8(unsigned char c) {
  return "Invalid UTF-8 byte " + HexByte(c) + ".";
}

// How messages name the character at `pos`: "<EOF>", "\"a\"", "'\"'",
// "U+00E9"; a byte that starts no UTF-8 sequence as "byte 0xFF".
std::string DescribeCharAt(std::string_view source, size_t pos) {
  if (pos >= source.size()) return "<EOF>";
  const auto c = static_cast<unsigned char>(source[pos]);
  if (c >= 0x20 && c <= 0x7E) {
    if (c == '"') return "'\"'";
    return std::string("\"") + static_cast<char>(c) + "\"";
  }
  if (c < 0x80) return CodePointName(c);
  uint32_t cp = 0;
  if (DecodeUtf8(reinterpret_cast<const unsigned char*>(source.data()) + pos,
                 source.size() - pos, &cp) == 0) {
    return "byte " + HexByte(c);
  }
  return CodePointName(cp);
}

// The text of `units` UTF-16 code units from `pos`, cut at the end of the
// source, as the reference's messages quote an escape sequence. A character
// is never split.
std::string_view SliceUnits(std::string_view source, size_t pos, size_t units) {
  size_t end = pos;
  while (units > 0 && end < source.size()) {
    const auto c = static_cast<unsigned char>(source[end]);
    uint32_t cp = 0;
    size_t len =
        c < 0x80
            ? 1
            : DecodeUtf8(
                  reinterpret_cast<const unsigned char*>(source.data()) + end,
                  source.size() - end, &cp);
    if (len == 0) len = 1;
    end += len;
    units -= (len == 4 && units >= 2) ? 2 : 1;
  }
  return source.substr(pos, end - pos);
}

}  // namespace

std::string_view TokenKindDescription(TokenKind kind) {
  switch (kind) {
    case TokenKind::kEof:
      return "<EOF>";
    case TokenKind::kBang:
      return "\"!\"";
    case TokenKind::kDollar:
      return "\"$\"";
    case TokenKind::kAmp:
      return "\"&\"";
    case TokenKind::kParenL:
      return "\"(\"";
    case TokenKind::kParenR:
      return "\")\"";
    case TokenKind::kSpread:
      return "\"...\"";
    case TokenKind::kColon:
      return "\":\"";
    case TokenKind::kEquals:
      return "\"=\"";
    case TokenKind::kAt:
      return "\"@\"";
    case TokenKind::kBracketL:
      return "\"[\"";
    case TokenKind::kBracketR:
      return "\"]\"";
    case TokenKind::kBraceL:
      return "\"{\"";
    case TokenKind::kPipe:
      return "\"|\"";
    case TokenKind::kBraceR:
      return "\"}\"";
    case TokenKind::kName:
      return "Name";
    case TokenKind::kInt:
      return "Int";
    case TokenKind::kFloat:
      return "Float";
    case TokenKind::kString:
      return "String";
    case TokenKind::kBlockString:
      return "BlockString";
    case TokenKind::kError:
      break;
  }
  return "<error>";
}

std::string TokenDescription(const Token& token) {
  std::string out(TokenKindDescription(token.kind));
  if (token.HasValue()) {
    out += " \"";
    out += token.value;
    out += '"';
  }
  return out;
}

SourceLocation LocateOffset(std::string_view source, size_t offset) {
  const auto* s = reinterpret_cast<const unsigned char*>(source.data());
  const size_t size = source.size();
  uint32_t line = 1;
  size_t line_start = 0;
  size_t units = 0;
  size_t i = 0;
  while (i < offset && i < size) {
    const unsigned char c = s[i];
    if (c == '\n' || c == '\r') {
      i += (c == '\r' && i + 1 < size && s[i + 1] == '\n') ? 2 : 1;
      ++line;
      line_start = i;
      units = 0;
      continue;
    }
    if (c < 0x80) {
      ++i;
      ++units;
      continue;
    }
    uint32_t cp = 0;
    size_t len = DecodeUtf8(s + i, size - i, &cp);
    if (len == 0) len = 1;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  uint32_t column = offset >= line_start ? static_cast<uint32_t>(1 + units) : 0;
  return {line, column, static_cast<uint32_t>(offset)};
}

Lexer::Lexer(std::string_view source, std::pmr::memory_resource* arena,
             BatchCode code)
    : source_(source),
      arena_(arena),
      wide_(code == BatchCode::kBest && HasWideInstructions()) {}

void Lexer::Make(TokenKind kind, size_t start, size_t end) {
  Token& token = *out_;
  token.value = {};
  token.kind = kind;
  token.start = static_cast<uint32_t>(start);
  token.end = static_cast<uint32_t>(end);
  token.line = line_;
  token.column =
      static_cast<uint32_t>(1 + (start - line_start_) - line_adjust_);
  pos_ = end;
}

void Lexer::Fail(size_t offset, std::string message) {
  if (!failed_) {
    failed_ = true;
    error_.offset = static_cast<uint32_t>(offset);
    error_.message = std::move(message);
  }
  Token& token = *out_;
  token.kind = TokenKind::kError;
  token.start = token.end = error_.offset;
  token.value = {};
}

size_t Lexer::ReadMultibyte(size_t pos) {
  uint32_t cp = 0;
  size_t len =
      DecodeUtf8(reinterpret_cast<const unsigned char*>(source_.data()) + pos,
                 source_.size() - pos, &cp);
  if (len != 0) line_adjust_ += len == 4 ? 2 : len - 1;
  return len;
}

void Lexer::UnexpectedCharacter(size_t offset) {
  const auto c = static_cast<unsigned char>(source_[offset]);
  if (c == '\'') {
    return Fail(offset,
                "Unexpected single quote character ('), did you mean to use a "
                "double quote (\")?");
  }
  if (c >= 0x80) {
    uint32_t cp = 0;
    if (DecodeUtf8(
            reinterpret_cast<const unsigned char*>(source_.data()) + offset,
            source_.size() - offset, &cp) == 0) {
      return Fail(offset, InvalidUtf8(c));
    }
  }
  return Fail(offset,
              "Unexpected character: " + DescribeCharAt(source_, offset) + ".");
}

void Lexer::Next(Token* out) {
  out_ = out;
  if (failed_) return Fail(error_.offset, {});
  const char* s = source_.data();
  const size_t size = source_.size();
  auto at = [&](size_t i) -> int {
    return i < size ? static_cast<unsigned char>(s[i]) : -1;
  };
  for (;;) {
    // White space, commas and line ends come in runs (indentation): skip
    // them in a tight loop before dispatching on the token's first byte.
    size_t pos = pos_;
    for (;;) {
      if (pos + 16 <= size) {
        const unsigned run = BlankRun16(s + pos);
        pos += run;
        if (run == 16) continue;
      } else {
        while (pos < size && IsBlank(s[pos])) ++pos;
        if (pos >= size) break;
      }
      const char c = s[pos];
      if (c == '\n') {
        ++pos;
        ++line_;
        line_start_ = pos;
        line_adjust_ = 0;
      } else if (c == '\r') {
        pos += (pos + 1 < size && s[pos + 1] == '\n') ? 2 : 1;
        ++line_;
        line_start_ = pos;
        line_adjust_ = 0;
      } else {
        break;
      }
    }
    pos_ = pos;
    if (pos >= size) break;
    const auto c = static_cast<unsigned char>(s[pos]);
    // One table look-up sorts the two common cases from the rest.
    const uint8_t char_class = kCharClasses.v[c];
    if (char_class == kPunctuator) {
      return Make(kPunctuatorKinds.v[c], pos, pos + 1);
    }
    if (char_class == kNameStart) {
      size_t end = pos + 1;
      for (;;) {
        if (end + 16 <= size) {
          const unsigned run = NameRun16(s + end);
          end += run;
          if (run == 16) continue;
        } else {
          while (end < size &&
                 IsNameContinue(static_cast<unsigned char>(s[end]))) {
            ++end;
          }
        }
        break;
      }
      Make(TokenKind::kName, pos, end);
      out_->value = source_.substr(pos, end - pos);
      return;
    }
    switch (c) {
      case '#':
        SkipComment();
        continue;
      case '.':
        if (at(pos + 1) == '.' && at(pos + 2) == '.') {
          return Make(TokenKind::kSpread, pos, pos + 3);
        }
        return UnexpectedCharacter(pos);
      case '"':
        if (at(pos + 1) == '"' && at(pos + 2) == '"') {
          return ReadBlockString(pos);
        }
        return ReadString(pos);
      case 0xEF:  // the byte-order mark, U+FEFF, is white space
        if (at(pos + 1) == 0xBB && at(pos + 2) == 0xBF) {
          pos_ = pos + 3;
          line_adjust_ += 2;
          continue;
        }
        return UnexpectedCharacter(pos);
      default:
        break;
    }
    if (IsDigit(c) || c == '-') return ReadNumber(pos);
    return UnexpectedCharacter(pos);
  }
  return Make(TokenKind::kEof, size, size);
}

template <bool kWide>
[[gnu::always_inline]] inline void Lexer::BuildIndexAs() {
  const size_t size = source_.size();
  const size_t full_blocks = size / 64;
  // One block more than the source fills: its padding, in no class but a
  // token start, ends every scan.
  const size_t count = full_blocks + 1;
  if (count <= kInlineBlocks) {
    blocks_ = inline_blocks_;
  } else {
    heap_blocks_ = std::make_unique_for_overwrite<Block[]>(count);
    blocks_ = heap_blocks_.get();
  }
  uint64_t unusual = 0;
  uint64_t name_carry = 0;  // whether the byte before the block is a name's
  uint32_t lines = 0;
  uint32_t line_start = 0;
  constexpr size_t kGroup = 32;
  BlockBits group[kGroup];
  for (size_t first = 0; first < count; first += kGroup) {
    const size_t n = std::min(kGroup, count - first);
    const size_t whole =
        std::min(n, full_blocks - std::min(first, full_blocks));
    auto classify = [](const char* p, size_t blocks, BlockBits* out) {
#if ABSENSI_LEXER_WIDE
      if constexpr (kWide) return ClassifyBlocksAvx2(p, blocks, out);
#endif
      ClassifyBlocksPortable(p, blocks, out);
    };
    classify(source_.data() + 64 * first, whole, group);
    if (whole < n) {
      char tail[64] = {};
      std::memcpy(tail, source_.data() + 64 * full_blocks,
                  size - 64 * full_blocks);
      classify(tail, 1, group + whole);
    }
    for (size_t j = 0; j < n; ++j) {
      const size_t i = first + j;
      const BlockBits& bits = group[j];
      unusual |= bits.unusual;
      // A token starts at every byte that is not ignored, except inside a
      // name. Numbers and strings start at several of these; the batch
      // leaves them to Next and resumes after them.
      const uint64_t name_continues =
          bits.name & ((bits.name << 1) | name_carry);
      name_carry = bits.name >> 63;
      blocks_[i] = {~bits.ignored & ~name_continues, bits.name, bits.line_feeds,
                    lines, line_start};
      if (bits.line_feeds != 0) {
        lines += CountBits<kWide>(bits.line_feeds);
        line_start = static_cast<uint32_t>(
            64 * i + 64 -
            static_cast<size_t>(__builtin_clzll(bits.line_feeds)));
      }
    }
  }
  index_usable_ = unusual == 0;
}

bool Lexer::LexOffIndex(Token* token) {
  const size_t pos = token->start;
  pos_ = pos;
  line_ = token->line;
  line_start_ = pos + 1 - token->column;
  line_adjust_ = 0;
  if (pos >= source_.size()) {  // the index's padding: the end
    token->kind = TokenKind::kEof;
    token->start = token->end = static_cast<uint32_t>(source_.size());
    token->value = {};
    return false;
  }
  if (source_.substr(pos).starts_with("...")) {
    token->kind = TokenKind::kSpread;
    token->end = static_cast<uint32_t>(pos + 3);
    token->value = {};
    pos_ = pos + 3;
    return true;
  }
  *token = Token{};  // an error leaves some fields unset
  Next(token);
  return token->kind != TokenKind::kEof && token->kind != TokenKind::kError;
}

template <bool kWide>
[[gnu::always_inline]] inline size_t Lexer::WalkIndexAs(Token* tokens,
                                                        size_t capacity) {
  const char* s = source_.data();
  const Block* blocks = blocks_;
  Token* out = tokens;
  Token* const out_end = tokens + capacity;
  size_t block = pos_ / 64;
  // The bits of tokens not yet made, from pos_ on.
  uint64_t starts = blocks[block].starts & (~uint64_t{0} << (pos_ % 64));
  while (out != out_end) {
    // One block at a time, its index entry held in locals: the token
    // stores below could otherwise alias it and force reloads.
    while (starts == 0) [[unlikely]] starts = blocks[++block].starts;
    const size_t base = 64 * block;
    const uint64_t names = blocks[block].name;
    const uint64_t line_feeds = blocks[block].line_feeds;
    const uint32_t line_before = 1 + blocks[block].lines_before;
    // The column of the block's first byte, on the line it continues.
    const size_t first_column = 1 + base - blocks[block].line_start_before;
    do {
      const size_t offset = static_cast<size_t>(__builtin_ctzll(starts));
      starts &= starts - 1;
      const size_t pos = base + offset;
      // The line feeds before the token in this block give its line and
      // (the last of them) where that line starts.
      const uint64_t feeds = line_feeds & ((uint64_t{1} << offset) - 1);
      Token& token = *out++;
      token.start = static_cast<uint32_t>(pos);
      token.line = line_before + CountBits<kWide>(feeds);
      token.column = static_cast<uint32_t>(
          feeds ? offset - (63 - static_cast<size_t>(__builtin_clzll(feeds)))
                : first_column + offset);
      const auto c = static_cast<unsigned char>(s[pos]);
      const TokenKind kind = kBatchKinds.v[c];
      if (kind == TokenKind::kName) {
        // The name ends at the first byte after it that is no name's.
        uint64_t ends = ~names & (~uint64_t{1} << offset);
        size_t end_block = block;
        while (ends == 0) [[unlikely]] ends = ~blocks[++end_block].name;
        const size_t end =
            64 * end_block + static_cast<size_t>(__builtin_ctzll(ends));
        token.kind = kind;
        token.end = static_cast<uint32_t>(end);
        token.value = std::string_view(s + pos, end - pos);
        // A name running into later blocks starts none of their tokens:
        // the walk goes on from the next start, wherever it is.
        continue;
      }
      if (kind != TokenKind::kError) [[likely]] {
        token.kind = kind;
        token.end = static_cast<uint32_t>(pos + 1);
        token.value = {};
        continue;
      }
      // Everything else out of line, which keeps the loop's registers for
      // the loop; the walk resumes where that token ends.
      if (!LexOffIndex(&token)) return static_cast<size_t>(out - tokens);
      block = pos_ / 64;
      starts = blocks[block].starts & (~uint64_t{0} << (pos_ % 64));
      break;
    } while (starts != 0 && out != out_end);
  }
  const size_t n = static_cast<size_t>(out - tokens);
  // Next, or the next batch, resumes after the last token, on its line.
  pos_ = tokens[n - 1].end;
  const Block& here = blocks[pos_ / 64];
  const uint64_t feeds = here.line_feeds & ((uint64_t{1} << (pos_ % 64)) - 1);
  line_ = 1 + here.lines_before + CountBits<kWide>(feeds);
  line_start_ = feeds ? 64 * (pos_ / 64) + 64 -
                            static_cast<size_t>(__builtin_clzll(feeds))
                      : here.line_start_before;
  line_adjust_ = 0;
  return n;
}

void Lexer::BuildIndex() {
#if ABSENSI_LEXER_WIDE
  if (wide_) return BuildIndexWide();
#endif
  BuildIndexAs<false>();
}

size_t Lexer::NextBatch(Token* tokens, size_t capacity) {
  if (blocks_ == nullptr && !failed_) BuildIndex();
  size_t n = 0;
  if (!index_usable_ || failed_) {
    while (n < capacity) {
      Token& token = tokens[n++];
      token = Token{};
      Next(&token);
      if (token.kind == TokenKind::kEof || token.kind == TokenKind::kError) {
        break;
      }
    }
    return n;
  }
#if ABSENSI_LEXER_WIDE
  if (wide_) return WalkIndexWide(tokens, capacity);
#endif
  return WalkIndexAs<false>(tokens, capacity);
}

#if ABSENSI_LEXER_WIDE
[[ABSENSI_LEXER_WIDE_TARGET]] void Lexer::BuildIndexWide() {
  BuildIndexAs<true>();
}
[[ABSENSI_LEXER_WIDE_TARGET]] size_t Lexer::WalkIndexWide(Token* tokens,
                                                          size_t capacity) {
  return WalkIndexAs<true>(tokens, capacity);
}
#endif

void Lexer::SkipComment() {
  const size_t size = source_.size();
  ++pos_;
  while (pos_ < size) {
    const auto c = static_cast<unsigned char>(source_[pos_]);
    if (c == '\n' || c == '\r') break;
    if (c < 0x80) {
      ++pos_;
      continue;
    }
    // A byte that is not UTF-8 ends the comment; the next token reports it.
    size_t len = ReadMultibyte(pos_);
    if (len == 0) break;
    pos_ += len;
  }
}

void Lexer::ReadNumber(size_t start) {
  const size_t size = source_.size();
  auto at = [&](size_t i) -> int {
    return i < size ? static_cast<unsigned char>(source_[i]) : -1;
  };
  auto expected_digit = [&](size_t pos) {
    return Fail(pos, "Invalid number, expected digit but got: " +
                         DescribeCharAt(source_, pos) + ".");
  };
  size_t pos = start;
  int c = at(pos);
  bool is_float = false;
  if (c == '-') c = at(++pos);
  if (c == '0') {
    c = at(++pos);
    if (IsDigit(c)) {
      return Fail(pos, "Invalid number, unexpected digit after 0: " +
                           DescribeCharAt(source_, pos) + ".");
    }
  } else {
    if (!IsDigit(c)) return expected_digit(pos);
    while (IsDigit(at(++pos))) {
    }
    c = at(pos);
  }
  if (c == '.') {
    is_float = true;
    if (!IsDigit(at(++pos))) return expected_digit(pos);
    while (IsDigit(at(++pos))) {
    }
    c = at(pos);
  }
  if (c == 'e' || c == 'E') {
    is_float = true;
    c = at(++pos);
    if (c == '+' || c == '-') c = at(++pos);
    if (!IsDigit(c)) return expected_digit(pos);
    while (IsDigit(at(++pos))) {
    }
    c = at(pos);
  }
  // A number may not run into a name or a dot ("1a", "1.5.").
  if (c == '.' || IsNameStart(c)) return expected_digit(pos);
  Make(is_float ? TokenKind::kFloat : TokenKind::kInt, start, pos);
  out_->value = source_.substr(start, pos - start);
}

size_t Lexer::ReadEscape(size_t pos, uint32_t* code_point) {
  const size_t size = source_.size();
  auto at = [&](size_t i) -> int {
    return i < size ? static_cast<unsigned char>(source_[i]) : -1;
  };
  auto read16 = [&](size_t p) -> int32_t {
    int a = HexValue(at(p)), b = HexValue(at(p + 1)), c = HexValue(at(p + 2)),
        d = HexValue(at(p + 3));
    if (a < 0 || b < 0 || c < 0 || d < 0) return -1;
    return (a << 12) | (b << 8) | (c << 4) | d;
  };
  auto invalid_unicode = [&](size_t units) {
    Fail(pos, "Invalid Unicode escape sequence: \"" +
                  std::string(SliceUnits(source_, pos, units)) + "\".");
    return size_t{0};
  };
  const int next = at(pos + 1);
  if (next == 'u' && at(pos + 2) == '{') {
    // \u{...}: at most eight hex digits; the value must be a scalar value.
    int32_t point = 0;
    size_t len = 3;
    while (len < 12) {
      const int c = at(pos + len++);
      if (c == '}') {
        if (len < 5 || !IsUnicodeScalarValue(point)) break;
        *code_point = static_cast<uint32_t>(point);
        return len;
      }
      const int digit = HexValue(c);
      point =
          digit < 0
              ? -1
              : static_cast<int32_t>(static_cast<uint32_t>(point) << 4) | digit;
      if (point < 0) break;
    }
    return invalid_unicode(len);
  }
  if (next == 'u') {
    const int32_t code = read16(pos + 2);
    if (IsUnicodeScalarValue(code)) {
      *code_point = static_cast<uint32_t>(code);
      return 6;
    }
    // A surrogate pair written as two escapes, as JSON does.
    if (IsLeadingSurrogate(code) && at(pos + 6) == '\\' && at(pos + 7) == 'u') {
      const int32_t trailing = read16(pos + 8);
      if (IsTrailingSurrogate(trailing)) {
        *code_point = 0x10000 + ((static_cast<uint32_t>(code) - 0xD800) << 10) +
                      (static_cast<uint32_t>(trailing) - 0xDC00);
        return 12;
      }
    }
    return invalid_unicode(6);
  }
  switch (next) {
    case '"':
    case '\\':
    case '/':
      *code_point = static_cast<uint32_t>(next);
      return 2;
    case 'b':
      *code_point = '\b';
      return 2;
    case 'f':
      *code_point = '\f';
      return 2;
    case 'n':
      *code_point = '\n';
      return 2;
    case 'r':
      *code_point = '\r';
      return 2;
    case 't':
      *code_point = '\t';
      return 2;
    default:
      break;
  }
  Fail(pos, "Invalid character escape sequence: \"" +
                std::string(SliceUnits(source_, pos, 2)) + "\".");
  return 0;
}

void Lexer::ReadString(size_t start) {
  const char* s = source_.data();
  const size_t size = source_.size();
  // Column and line of the token before its text moves the adjustment.
  Make(TokenKind::kString, start, start);
  Token& token = *out_;
  size_t pos = start + 1;
  bool has_escape = false;
  for (;;) {
    if (pos >= size) return Fail(pos, "Unterminated string.");
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c == '"') break;
    if (c == '\\') {
      has_escape = true;
      uint32_t cp = 0;
      size_t len = ReadEscape(pos, &cp);
      if (len == 0) return Fail(pos, {});
      pos += len;
      continue;
    }
    if (c == '\n' || c == '\r') return Fail(pos, "Unterminated string.");
    if (c < 0x80) {
      ++pos;
      continue;
    }
    size_t len = ReadMultibyte(pos);
    if (len == 0) return Fail(pos, InvalidUtf8(c));
    pos += len;
  }
  token.end = static_cast<uint32_t>(pos + 1);
  pos_ = pos + 1;
  const size_t body = start + 1;
  if (!has_escape) {
    token.value = source_.substr(body, pos - body);
    return;
  }
  // Escapes only shrink the text, so its length bounds the decoded value.
  char* out = static_cast<char*>(arena_->allocate(pos - body, 1));
  size_t n = 0;
  size_t i = body;
  while (i < pos) {
    const char* backslash =
        static_cast<const char*>(std::memchr(s + i, '\\', pos - i));
    size_t chunk_end = backslash ? static_cast<size_t>(backslash - s) : pos;
    std::memcpy(out + n, s + i, chunk_end - i);
    n += chunk_end - i;
    i = chunk_end;
    if (i < pos) {
      uint32_t cp = 0;
      i += ReadEscape(i, &cp);
      n += EncodeUtf8(cp, out + n);
    }
  }
  token.value = std::string_view(out, n);
}

void Lexer::ReadBlockString(size_t start) {
  const char* s = source_.data();
  const size_t size = source_.size();
  auto at = [&](size_t i) -> int {
    return i < size ? static_cast<unsigned char>(s[i]) : -1;
  };
  Make(TokenKind::kBlockString, start, start);
  Token& token = *out_;
  const size_t body = start + 3;
  size_t pos = body;
  bool simple = true;  // a single line without escapes
  for (;;) {
    if (pos >= size) return Fail(pos, "Unterminated string.");
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c == '"' && at(pos + 1) == '"' && at(pos + 2) == '"') break;
    if (c == '\\' && at(pos + 1) == '"' && at(pos + 2) == '"' &&
        at(pos + 3) == '"') {
      simple = false;
      pos += 4;
      continue;
    }
    if (c == '\n' || c == '\r') {
      simple = false;
      pos += (c == '\r' && at(pos + 1) == '\n') ? 2 : 1;
      ++line_;
      line_start_ = pos;
      line_adjust_ = 0;
      continue;
    }
    if (c < 0x80) {
      ++pos;
      continue;
    }
    size_t len = ReadMultibyte(pos);
    if (len == 0) return Fail(pos, InvalidUtf8(c));
    pos += len;
  }
  token.end = static_cast<uint32_t>(pos + 3);
  pos_ = pos + 3;
  const std::string_view raw = source_.substr(body, pos - body);
  auto is_space = [](char c) { return c == ' ' || c == '\t'; };

  if (simple) {
    // One line: no indentation to remove; a blank line is an empty value.
    size_t i = 0;
    while (i < raw.size() && is_space(raw[i])) ++i;
    token.value = i == raw.size() ? std::string_view() : raw;
    return;
  }

  // The reference's dedent: the common indentation of all lines but the
  // first is removed, then leading and trailing blank lines are dropped.
  // Walks the raw lines twice: once to measure, once to write.
  auto for_each_line = [&](auto&& fn) {
    size_t i = 0;
    size_t index = 0;
    for (;;) {
      size_t end = i;
      while (end < raw.size() && raw[end] != '\n' && raw[end] != '\r') ++end;
      fn(index++, raw.substr(i, end - i));
      if (end >= raw.size()) break;
      i = end +
          ((raw[end] == '\r' && end + 1 < raw.size() && raw[end + 1] == '\n')
               ? 2
               : 1);
    }
  };
  size_t common_indent = SIZE_MAX;
  size_t first_non_empty = SIZE_MAX;
  size_t last_non_empty = 0;
  bool any_non_empty = false;
  for_each_line([&](size_t index, std::string_view line) {
    size_t indent = 0;
    while (indent < line.size() && is_space(line[indent])) ++indent;
    if (indent == line.size()) return;
    if (!any_non_empty) first_non_empty = index;
    any_non_empty = true;
    last_non_empty = index;
    if (index != 0 && indent < common_indent) common_indent = indent;
  });
  if (!any_non_empty) {
    token.value = std::string_view();
    return;
  }
  char* out = static_cast<char*>(arena_->allocate(raw.size(), 1));
  size_t n = 0;
  for_each_line([&](size_t index, std::string_view line) {
    if (index < first_non_empty || index > last_non_empty) return;
    if (index != first_non_empty) out[n++] = '\n';
    if (index != 0) line.remove_prefix(std::min(common_indent, line.size()));
    for (size_t i = 0; i < line.size(); ++i) {
      // \""" stands for """.
      if (line[i] == '\\' && line.substr(i + 1, 3) == "\"\"\"") continue;
      out[n++] = line[i];
    }
  });
  token.value = std::string_view(out, n);
}

}  // namespace graphql::language
