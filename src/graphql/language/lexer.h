// The GraphQL lexer: turns source text into tokens, one at a time or in
// batches, for the parser. A hand-written scanner over the UTF-8 bytes: names,
// numbers and escape-free strings are views of the source; strings with escapes
// and block strings are decoded into the arena given at construction.
//
// Skips white space, commas, line terminators, comments and the byte-order
// mark. A lexical error yields a token of kind `kError`; `error()` then holds
// the message (without the "Syntax Error: " prefix) and the byte offset it
// points at, and the lexer keeps returning that error.
//
// Thread safety: one lexer per parse; not shared.
#ifndef ABSENSI_GRAPHQL_LANGUAGE_LEXER_H_
#define ABSENSI_GRAPHQL_LANGUAGE_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

#include "graphql/language/ast.h"

namespace graphql::language {

enum class TokenKind : uint8_t {
  kEof,
  kBang,
  kDollar,
  kAmp,
  kParenL,
  kParenR,
  kSpread,
  kColon,
  kEquals,
  kAt,
  kBracketL,
  kBracketR,
  kBraceL,
  kPipe,
  kBraceR,
  kName,
  kInt,
  kFloat,
  kString,
  kBlockString,
  kError,
};

// How error messages name a kind of token: "Name", "<EOF>", "\"{\"".
std::string_view TokenKindDescription(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::kEof;
  uint32_t start = 0;  // byte offsets into the source
  uint32_t end = 0;
  uint32_t line = 1;
  uint32_t column = 1;  // in UTF-16 code units, 1-based
  // Names and numbers as written; strings decoded. Empty for punctuators.
  std::string_view value;

  bool HasValue() const { return kind >= TokenKind::kName; }
  SourceLocation location() const { return {line, column, start}; }
};

// How error messages name a token: its kind, and its value when it has one
// (`Name "foo"`, `String "x"`, `"{"`, `<EOF>`).
std::string TokenDescription(const Token& token);

// The line and column (UTF-16 code units) of a byte offset, counting line
// terminators as the lexer does (\r\n, \n, \r).
SourceLocation LocateOffset(std::string_view source, size_t offset);

struct LexError {
  uint32_t offset = 0;
  std::string message;
};

// Which build of the batch path a lexer runs: the fastest this machine
// has, or the one for every machine (so that tests can compare the two).
enum class BatchCode : uint8_t { kBest, kPortable };

class Lexer {
 public:
  // `source` and `arena` must outlive the lexer and every token it returns.
  Lexer(std::string_view source, std::pmr::memory_resource* arena,
        BatchCode code = BatchCode::kBest);

  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // Lexes the next token into `*token`: `kEof` at the end, `kError` on a
  // lexical error. Writing in place spares the caller a copy of a token just
  // stored field by field.
  void Next(Token* token);

  // Lexes up to `capacity` (at least one) tokens into `tokens`, stopping
  // after `kEof` or `kError`; returns how many. The same tokens as as many
  // calls of Next, faster on the usual documents (see Block); the two may
  // be mixed.
  size_t NextBatch(Token* tokens, size_t capacity);

  const LexError& error() const { return error_; }

 private:
  // Each fills *out_.
  void Make(TokenKind kind, size_t start, size_t end);
  void Fail(size_t offset, std::string message);
  void ReadString(size_t start);
  void ReadBlockString(size_t start);
  void ReadNumber(size_t start);
  void SkipComment();
  void UnexpectedCharacter(size_t offset);

  // Decodes the escape sequence at `pos` (a backslash inside a string) into
  // `code_point`, returning its length in bytes, or 0 after recording the
  // error.
  size_t ReadEscape(size_t pos, uint32_t* code_point);
  // Validates the UTF-8 sequence at `pos` (a byte >= 0x80), returning its
  // length, or 0 when it is not valid UTF-8. Counts its UTF-16 width into
  // the column adjustment.
  size_t ReadMultibyte(size_t pos);

  // The first NextBatch classifies the whole source, 64 bytes to a block,
  // one bit per byte. Where a token starts follows from the bits alone, so
  // the batch walks from start to start without waiting, token by token, on
  // where the last one ended; line and column come from counts kept per
  // block. Tokens other than names and punctuators are lexed off the walk
  // (LexOffIndex), and documents with a \r or a byte from 0x80 (whose
  // columns count UTF-16 units) take Next throughout.
  struct Block {
    uint64_t starts;             // first bytes of tokens (and of their pieces)
    uint64_t name;               // letters, digits and underscores
    uint64_t line_feeds;         // \n
    uint32_t lines_before;       // \n in the blocks before this one
    uint32_t line_start_before;  // offset after the last of them, or 0
  };
  void BuildIndex();
  // Building the index and walking it from pos_ (NextBatch's fast path),
  // each compiled for every machine and, as the ...Wide versions, for wider
  // instruction sets where the machine has them (lexer.cc says which).
  template <bool kWide>
  void BuildIndexAs();
  template <bool kWide>
  size_t WalkIndexAs(Token* tokens, size_t capacity);
  // Lexes the token the walk found at token->start, on the line and column
  // it holds, the general way; the walk resumes from pos_. False at the end
  // or an error.
  bool LexOffIndex(Token* token);
  void BuildIndexWide();
  size_t WalkIndexWide(Token* tokens, size_t capacity);

  std::string_view source_;
  std::pmr::memory_resource* arena_;
  // Documents of a few kilobytes, the usual, are indexed without allocating.
  static constexpr size_t kInlineBlocks = 64;
  Block* blocks_ = nullptr;  // null until the first NextBatch
  bool index_usable_ = false;
  bool wide_;  // runs the ...Wide versions
  std::unique_ptr<Block[]> heap_blocks_;
  Block inline_blocks_[kInlineBlocks];
  Token* out_ = nullptr;
  size_t pos_ = 0;
  uint32_t line_ = 1;
  size_t line_start_ = 0;
  // Bytes minus UTF-16 code units of the multibyte characters between
  // line_start_ and pos_, so that columns count code units.
  size_t line_adjust_ = 0;
  bool failed_ = false;
  LexError error_;
};

}  // namespace graphql::language

#endif  // ABSENSI_GRAPHQL_LANGUAGE_LEXER_H_
