// String decoding: escapes and the block-string dedent, table-driven. The
// differential suite compares the same against the reference on its corpus;
// these pin down the cases by name.
#include "graphql/language/lexer.h"

#include <gtest/gtest.h>

#include <array>
#include <memory_resource>
#include <string>
#include <vector>

namespace graphql::language {
namespace {

struct Lexed {
  TokenKind kind;
  std::string value;
  std::string error;
};

Lexed LexOne(std::string_view source) {
  std::pmr::monotonic_buffer_resource arena;
  Lexer lexer(source, &arena);
  Token token;
  lexer.Next(&token);
  if (token.kind == TokenKind::kError) {
    return {token.kind, "", lexer.error().message};
  }
  return {token.kind, std::string(token.value), ""};
}

TEST(LexerTest, StringEscapes) {
  struct Case {
    const char* source;
    std::string value;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "Aé€"},
      {R"("\u{41}\u{1F600}\u{00000041}")", "A😀A"},
      {R"("\uD83D\uDE00")", "😀"},
      {R"("a\u{0}b")", std::string("a\0b", 3)},
      {"\"raw é and \t tab\"", "raw é and \t tab"},
  };
  for (const Case& c : cases) {
    Lexed lexed = LexOne(c.source);
    EXPECT_EQ(lexed.kind, TokenKind::kString) << c.source << lexed.error;
    EXPECT_EQ(lexed.value, c.value) << c.source;
  }
}

TEST(LexerTest, InvalidEscapesQuoteTheSequence) {
  struct Case {
    const char* source;
    const char* error;
  };
  const Case cases[] = {
      {R"("\x")", R"(Invalid character escape sequence: "\x".)"},
      {R"("\u12")", R"(Invalid Unicode escape sequence: "\u12"".)"},
      {R"("\u{}")", R"(Invalid Unicode escape sequence: "\u{}".)"},
      {R"("\u{110000}")", R"(Invalid Unicode escape sequence: "\u{110000}".)"},
      {R"("\u{DFFF}")", R"(Invalid Unicode escape sequence: "\u{DFFF}".)"},
      {R"("\uD800\u0041")", R"(Invalid Unicode escape sequence: "\uD800".)"},
      {R"("\uDE00")", R"(Invalid Unicode escape sequence: "\uDE00".)"},
      {"\"\\u{12", R"(Invalid Unicode escape sequence: "\u{12".)"},
      {"\"\\", R"(Invalid character escape sequence: "\".)"},
  };
  for (const Case& c : cases) {
    Lexed lexed = LexOne(c.source);
    EXPECT_EQ(lexed.kind, TokenKind::kError) << c.source;
    EXPECT_EQ(lexed.error, c.error) << c.source;
  }
}

TEST(LexerTest, BlockStringDedent) {
  struct Case {
    const char* name;
    const char* body;  // between the triple quotes
    const char* value;
  };
  const Case cases[] = {
      {"single line kept", "  hello  ", "  hello  "},
      {"blank single line is empty", "  \t ", ""},
      {"common indent removed", "\n    a\n      b\n    c\n", "a\n  b\nc"},
      {"first line not dedented", "  a\n    b\n    c", "  a\nb\nc"},
      {"first line not counted for indent", "a\n  b\n    c", "a\nb\n  c"},
      {"blank lines do not set the indent", "\n  a\n\n \n  b\n", "a\n\n\nb"},
      {"leading and trailing blank lines dropped", "\n\n  \n  a\n\t\n \n", "a"},
      {"only blank lines", "\n  \n\t\n", ""},
      {"tabs count as indent", "\n\t\ta\n\t\t\tb", "a\n\tb"},
      {"CRLF and CR end lines", "\r\n  a\r\n  b\r  c", "a\nb\nc"},
      {"escaped triple quote", "a \\\"\"\" b", "a \"\"\" b"},
      {"backslashes otherwise literal", "\\n \\u0041 \\\\ ",
       "\\n \\u0041 \\\\ "},
      {"escaped quote counts as content", "\n  \\\"\"\"\n    x", "\"\"\"\n  x"},
  };
  for (const Case& c : cases) {
    Lexed lexed = LexOne(std::string("\"\"\"") + c.body + "\"\"\"");
    EXPECT_EQ(lexed.kind, TokenKind::kBlockString) << c.name << lexed.error;
    EXPECT_EQ(lexed.value, c.value) << c.name;
  }
}

// Every token of `source`, one Next at a time (batch 0), in batches, or
// (kMixed) alternating Next and batches of two.
constexpr size_t kMixed = SIZE_MAX;
std::vector<Token> LexAll(std::string_view source, size_t batch,
                          std::pmr::memory_resource* arena, std::string* error,
                          BatchCode code = BatchCode::kBest) {
  Lexer lexer(source, arena, code);
  std::vector<Token> tokens;
  for (size_t round = 0;; ++round) {
    const size_t now = batch != kMixed ? batch : round % 2 ? 2 : 0;
    if (now == 0) {
      tokens.emplace_back();
      lexer.Next(&tokens.back());
    } else {
      std::vector<Token> more(now);
      more.resize(lexer.NextBatch(more.data(), now));
      EXPECT_FALSE(more.empty());
      if (more.empty()) return tokens;
      tokens.insert(tokens.end(), more.begin(), more.end());
    }
    const TokenKind last = tokens.back().kind;
    if (last == TokenKind::kEof || last == TokenKind::kError) break;
  }
  *error = lexer.error().message;
  return tokens;
}

TEST(LexerTest, BatchesLexAsNextDoesAcrossBlockBoundaries) {
  // Each document is shifted by 0 to 130 leading blanks, so that every
  // token, gap and line end falls on each side of a 64-byte boundary.
  const std::string long_name(150, 'n');
  const std::string bodies[] = {
      "query Q($v: [Int!]! = [1, -2.5e3]) { a: b(c: $v) @d { ...F ... on T "
      "{ e } } }\n\n\n  fragment F on T { f }",
      "{ a # comment, with {punctuators}\n  b(s: \"x\\ny\", "
      "t: \"\"\"\n  block\n  string\"\"\") c }",
      "{\n" + long_name + "\n" + std::string(140, ' ') + long_name + " }",
      "{ a\r\n b\r c }",              // \r takes the general way
      "{ a(s: \"é😀\") b }",           // as do bytes from 0x80
      "{ a } 12ab",                   // a lexical error after good tokens
      "{ a(s: \"open",                // and one at the end
      "{...A...B\n... on C{d}}....",  // spreads back to back, then four dots
      "{ a }..",                      // two dots at the very end
      "",
  };
  std::pmr::monotonic_buffer_resource arena;
  for (const std::string& body : bodies) {
    for (size_t shift = 0; shift <= 130; ++shift) {
      const std::string source = std::string(shift, shift % 3 ? ' ' : ',') +
                                 (shift % 5 == 4 ? "\n" : "") + body;
      std::string expected_error;
      const std::vector<Token> expected =
          LexAll(source, 0, &arena, &expected_error);
      for (size_t run = 0; run < 10; ++run) {
        // Five batch sizes, with the machine's batch code and the portable.
        const size_t batch = std::array{size_t{1}, size_t{2}, size_t{3},
                                        size_t{128}, kMixed}[run % 5];
        const BatchCode code =
            run < 5 ? BatchCode::kBest : BatchCode::kPortable;
        std::string error;
        const std::vector<Token> tokens =
            LexAll(source, batch, &arena, &error, code);
        ASSERT_EQ(tokens.size(), expected.size()) << source;
        for (size_t i = 0; i < tokens.size(); ++i) {
          const Token& a = tokens[i];
          const Token& b = expected[i];
          ASSERT_TRUE(a.kind == b.kind && a.start == b.start &&
                      a.end == b.end && a.value == b.value)
              << "token " << i << " of " << source;
          // The position of a lexical error is the lexer's, not the token's.
          if (a.kind == TokenKind::kError) continue;
          ASSERT_EQ(a.location(), b.location())
              << "token " << i << " of " << source;
          ASSERT_EQ(a.location(), LocateOffset(source, a.start));
        }
        EXPECT_EQ(error, expected_error) << source;
      }
    }
  }
}

TEST(LexerTest, LocateOffsetCountsUtf16UnitsAndAllLineEnds) {
  const std::string_view source = "a\r\nb\rc\nd é😀x";
  EXPECT_EQ(LocateOffset(source, 0), (SourceLocation{1, 1, 0}));
  EXPECT_EQ(LocateOffset(source, 3), (SourceLocation{2, 1, 3}));
  EXPECT_EQ(LocateOffset(source, 5), (SourceLocation{3, 1, 5}));
  EXPECT_EQ(LocateOffset(source, 7), (SourceLocation{4, 1, 7}));
  // "d é😀" is 1 + 1 + 1 + 2 units before "x".
  EXPECT_EQ(LocateOffset(source, 15), (SourceLocation{4, 6, 15}));
  EXPECT_EQ(LocateOffset(source, source.size()),
            (SourceLocation{4, 7, static_cast<uint32_t>(source.size())}));
}

}  // namespace
}  // namespace graphql::language
