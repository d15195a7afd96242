/*
 * Builds a GraphQL syntax tree from source text. `Parse` checks the size, creates the `Document`
 * that owns text and arena, and runs a `Parser` whose rules pull tokens from a buffer refilled in
 * batches by the lexer. Nodes, finished lists and decoded strings go into one `ChunkArena` over
 * the document's arena, so they outlive the parser. Lists at every nesting level share one
 * `ItemStack`, which requires an inner list to be finished before its parent pushes again. `Fail`
 * parks the current token on an error token, so rules keep running without checking each step;
 * only loops and places that depend on a valid token test `failed_`.
 */
#include "graphql/language/parser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "graphql/language/lexer.h"

namespace graphql::language {

namespace {

// Exact, case-sensitive comparison by linear scan; it runs once per location in a directive
// definition, so the list needs no index.
bool IsDirectiveLocation(std::string_view name) {
  for (std::string_view location : DirectiveLocationNames()) {
    if (location == name) return true;
  }
  return false;
}

// Bump allocation from large chunks of the document's arena. Nodes are small
// and many, so the common case stays inline; the lexer's decoded strings come
// from the same chunks through the memory_resource interface.
class ChunkArena final : public std::pmr::memory_resource {
 public:
  // Nothing is taken from upstream here. With `cursor_` and `limit_` both 0, the first request
  // finds no room and goes to `Refill`, which uses `first_chunk` as its size.
  ChunkArena(std::pmr::memory_resource* upstream, size_t first_chunk)
      : upstream_(upstream), next_chunk_(first_chunk) {}

  void* Allocate(size_t bytes, size_t align) {
    // Rounds the cursor up to the next multiple of `align`, which must be a power of two for the
    // mask to work. With the cursor at 0x1005 and an alignment of 8, the sum is 0x100C and the
    // mask leaves 0x1008.
    uintptr_t at = (cursor_ + align - 1) & ~(uintptr_t{align} - 1);
    if (at + bytes > limit_) [[unlikely]]
      return Refill(bytes, align);
    cursor_ = at + bytes;
    return reinterpret_cast<void*>(at);
  }

 private:
  // Starts a new chunk and retries the request there. The unused tail of the previous chunk is
  // abandoned, while what was already handed out from it stays valid.
  [[gnu::noinline]] void* Refill(size_t bytes, size_t align) {
    // Adding `align` leaves room for the worst padding, so the retry below is sure to fit and the
    // mutual recursion ends after one step. A request larger than the planned chunk gets a chunk
    // of its own size.
    const size_t chunk = std::max(next_chunk_, bytes + align);
    // Chunk sizes double up to 1 MiB: starting from 1024 they run 1024, 2048, 4096 and so on,
    // which keeps the number of upstream calls low for large documents.
    next_chunk_ = std::min<size_t>(next_chunk_ * 2, size_t{1} << 20);
    void* memory = upstream_->allocate(chunk, alignof(std::max_align_t));
    cursor_ = reinterpret_cast<uintptr_t>(memory);
    limit_ = cursor_ + chunk;
    return Allocate(bytes, align);
  }

  void* do_allocate(size_t bytes, size_t align) override {
    return Allocate(bytes, align);
  }
  // Everything is released with the document's arena.
  void do_deallocate(void*, size_t, size_t) override {}
  // Two arenas are interchangeable only if they are the same object, since each has its own
  // cursor.
  bool do_is_equal(const memory_resource& other) const noexcept override {
    return this == &other;
  }

  // Borrowed, not owned: it has to stay alive as long as anything allocated through this arena is
  // in use.
  std::pmr::memory_resource* upstream_;
  size_t next_chunk_;
  // Addresses kept as integers, so that alignment is plain arithmetic. The free space is the range
  // from `cursor_` up to, but not including, `limit_`.
  uintptr_t cursor_ = 0;
  uintptr_t limit_ = 0;
};

// The items of the lists under construction, innermost last. Real documents
// keep a few dozen here at most, so they stay in the inline part, which
// spares every parse a heap allocation; deeper ones move to the heap.
class ItemStack {
 public:
  ItemStack() = default;
  // `data_` may point into this object's own `inline_` array, so a member-wise copy would keep
  // referring to the original's storage.
  ItemStack(const ItemStack&) = delete;
  ItemStack& operator=(const ItemStack&) = delete;

  size_t size() const { return size_; }
  const void* operator[](size_t i) const { return data_[i]; }
  void push_back(const void* item) {
    // `data_` covers both the inline and the heap case, so pushing needs just this one capacity
    // test.
    if (size_ == capacity_) [[unlikely]]
      Grow();
    data_[size_++] = item;
  }
  // Drops the items from `size` on.
  void truncate(size_t size) { size_ = size; }

 private:
  // Doubles the capacity: 128 inline slots become 256 on the heap, then 512.
  [[gnu::noinline]] void Grow() {
    std::vector<const void*> bigger(capacity_ * 2);
    // The copy has to come before the swap. After the first growth `data_` points into `heap_`,
    // whose old buffer ends up in `bigger` and is freed on return.
    std::copy(data_, data_ + size_, bigger.begin());
    heap_.swap(bigger);
    data_ = heap_.data();
    capacity_ = heap_.size();
  }

  static constexpr size_t kInline = 128;
  // Left uninitialized; slots at or above `size_` hold no meaningful pointer.
  const void* inline_[kInline];
  std::vector<const void*> heap_;
  const void** data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = kInline;
};

// Recursive descent over the token stream, one method per grammar rule, in
// the reference parser's order of decisions so that the first error found
// is the one it reports.
//
// Errors are sticky: the first one is kept, the current token becomes
// `kError` (which matches nothing), and every rule then returns at once with
// whatever it has; the half-built tree is dropped with the arena.
class Parser {
 public:
  Parser(Document* document, const ParseOptions& options, size_t first_chunk)
      : options_(options),
        max_tokens_(options.max_tokens),
        nodes_(document->arena(), first_chunk),
        source_(document->source()),
        lexer_(source_, &nodes_) {
    // Before the first token, a placeholder stands for the consumed one,
    // and the end-of-batch mark follows it.
    tokens_[0] = Token{};
    // With `cur_` on the placeholder and the end mark right behind it, the first `Advance` lands
    // on the mark and loads the first batch through the ordinary refill path, with no special case
    // for the start.
    cur_ = tokens_;
    end_ = tokens_ + 1;
    end_->kind = TokenKind::kError;
    // All three slots must be errors: `Fail` parks `cur_` on the middle one, so that looking back,
    // looking ahead and stepping forward stay inside the array and find a token that matches no
    // rule.
    for (Token& token : error_tail_) token.kind = TokenKind::kError;
  }

  const DocumentNode* ParseDocument();

  bool failed() const { return failed_; }
  // Meaningful after a failure, and to be called once, as it moves the message out. Line and
  // column are worked out here from the byte offset, so the successful path does not pay for it.
  GraphQLError TakeError() {
    GraphQLError error;
    error.message = "Syntax Error: " + std::move(error_message_);
    error.locations.push_back(LocateOffset(source_, error_offset_));
    error.code = kParseFailed;
    error.kind = ErrorKind::kParse;
    return error;
  }

 private:
  // ---------------------------------------------------------------- tokens

  // The failure paths are cold and kept out of line, so that the rules'
  // happy paths stay small.
  [[gnu::cold, gnu::noinline]] void Fail(size_t offset, std::string message) {
    // A later failure is usually a consequence of the first, and rules that run on after an error
    // do report more of them; dropping these keeps the original message and offset.
    if (failed_) return;
    failed_ = true;
    error_offset_ = offset;
    error_message_ = std::move(message);
    // From here on the current token is an error, which matches nothing,
    // and advancing stays on it.
    cur_ = error_tail_ + 1;
  }
  [[gnu::cold, gnu::noinline]] void FailUnexpected(const Token& token) {
    // The description is built before `Fail` moves `cur_`, so `token` may be a reference to the
    // current or the previous token.
    Fail(token.start, "Unexpected " + TokenDescription(token) + ".");
  }
  [[gnu::cold, gnu::noinline]] void FailLexer() {
    Fail(lexer_.error().offset, lexer_.error().message);
  }

  // Moves to the next token. Every exceptional token is of kind kError in
  // the buffer, so one test on the way covers them all: the end of the
  // batch, a lexical error, the token over the limit, and, once parsing has
  // failed, the error token the parser stays on.
  void Advance() {
    // This may refill the buffer, which overwrites its slots. A `Token` reference taken before the
    // call must not be used after it; read the consumed token through `Prev()` instead.
    ++cur_;
    if (cur_->kind == TokenKind::kError) [[unlikely]]
      OnErrorToken();
  }
  // The order of tests matters: a failed parser returns to its parking slot, then the end mark is
  // told apart from real tokens, then the token limit from a lexical error. What remains after
  // these must come from the lexer.
  [[gnu::noinline]] void OnErrorToken() {
    if (failed_) {
      cur_ = error_tail_ + 1;
      return;
    }
    if (cur_ == end_) {
      // Keeps one token, the one just consumed, so that `Prev()` still works across the batch
      // boundary.
      Refill(1);
      // The first token of the new batch can itself be a lexical error or the one over the limit,
      // in which case the tests below go on to name it.
      if (cur_->kind != TokenKind::kError) return;
    }
    if (cur_ == over_limit_) {
      FailTooManyTokens();
      return;
    }
    FailLexer();
  }
  [[gnu::cold, gnu::noinline]] void FailTooManyTokens() {
    // Marking the token changed its kind alone, so `start` still points at the first token beyond
    // the limit.
    Fail(cur_->start, "Document contains more than " +
                          std::to_string(options_.max_tokens) +
                          " tokens. Parsing aborted.");
  }

  // Lexes the next batch of tokens behind the last `keep` of the buffer,
  // which move to its front: the token just consumed, and the current one
  // when looking ahead. Leaves cur_ at the second slot and the end mark
  // after the batch. The first token past the limit (an end of input is
  // never one) is marked as an error there, a copy of it kept aside.
  [[gnu::noinline]] void Refill(size_t keep) {
    // With `keep` 1 this carries over the consumed token; with 2, the consumed and the current
    // one. Both calls are made when the end mark is the next unread slot, so the last `keep`
    // tokens are exactly these.
    std::copy(end_ - keep, end_, tokens_);
    Token* batch = tokens_ + keep;
    // Asks for 127 tokens when one is kept and 126 when two are. At most 128 slots are then
    // filled, and the 129th is left for the end mark.
    const size_t lexed = lexer_.NextBatch(batch, kBatchSize - keep);
    // For `keep` 1 the second slot is the first new token; for `keep` 2 it is the token that was
    // current before.
    cur_ = tokens_ + 1;
    end_ = batch + lexed;
    end_->kind = TokenKind::kError;
    // Tokens are counted as they are first lexed; each is advanced onto
    // once, in order, so the limit falls on a known one.
    if (lexed_count_ <= max_tokens_ && lexed_count_ + lexed > max_tokens_) {
      // Finds the first token past the limit within this batch. With a limit of 1000 and 889
      // tokens counted after seven batches of 127, an eighth batch of 127 crosses it, and `batch +
      // 111` is token 1001.
      Token* over = batch + (max_tokens_ - lexed_count_);
      // A lexical error at this place keeps its own message rather than being reported as too many
      // tokens.
      if (over->kind != TokenKind::kEof && over->kind != TokenKind::kError) {
        over_limit_copy_ = *over;
        over->kind = TokenKind::kError;
        over_limit_ = over;
      }
    }
    // Counts tokens lexed, not consumed, so it may run ahead of the parser by up to a batch. Once
    // it exceeds the limit, the test above no longer applies and the mark is set at most once.
    lexed_count_ += lexed;
  }

  // The token just consumed.
  const Token& Prev() const { return cur_[-1]; }

  // The token after the current one, without moving.
  const Token& Lookahead() {
    // One test covers the end of the batch, a lexical error and the marked token, as in `Advance`.
    // The slow path can refill or fail, so callers check `failed_` before trusting the result, and
    // older token references become stale.
    if (cur_[1].kind == TokenKind::kError) [[unlikely]]
      return LookaheadSlow();
    return cur_[1];
  }
  [[gnu::noinline]] const Token& LookaheadSlow() {
    if (failed_) return *cur_;
    if (cur_ + 1 == end_) {
      // Keeps two tokens, because the current one has not been consumed yet and must move to the
      // front together with its predecessor.
      Refill(2);
      if (cur_[1].kind != TokenKind::kError) return cur_[1];
    }
    if (cur_ + 1 == over_limit_) {
      // The caller can still choose a rule by the token's real kind and value; the limit error
      // follows when the parser steps onto it.
      return over_limit_copy_;  // only advancing onto it counts
    }
    FailLexer();
    return *cur_;
  }

  bool Peek(TokenKind kind) const { return cur_->kind == kind; }

  // Consumes a token of `kind` (then Prev()); else fails.
  bool Expect(TokenKind kind) {
    if (cur_->kind == kind) [[likely]] {
      // Success refers to the matched token. The advance may still run into a bad token behind it,
      // so a true result does not mean that `failed_` is false.
      Advance();
      return true;
    }
    FailExpected(kind);
    return false;
  }
  [[gnu::cold, gnu::noinline]] void FailExpected(TokenKind kind) {
    Fail(cur_->start, "Expected " + std::string(TokenKindDescription(kind)) +
                          ", found " + TokenDescription(*cur_) + ".");
  }

  bool ExpectOptional(TokenKind kind) {
    // A mismatch is not an error and consumes nothing. After a failure the current token is
    // `kError`, so this returns false and optional parts are skipped.
    if (cur_->kind != kind) return false;
    Advance();
    return true;
  }

  void ExpectKeyword(std::string_view keyword) {
    // The kind test matters as much as the text: a string whose content is `type` has the same
    // value as the keyword but must not match.
    if (cur_->kind == TokenKind::kName && cur_->value == keyword) {
      Advance();
    } else {
      FailKeyword(keyword);
    }
  }
  [[gnu::cold, gnu::noinline]] void FailKeyword(std::string_view keyword) {
    Fail(cur_->start, "Expected \"" + std::string(keyword) + "\", found " +
                          TokenDescription(*cur_) + ".");
  }

  bool ExpectOptionalKeyword(std::string_view keyword) {
    if (cur_->kind != TokenKind::kName || cur_->value != keyword) {
      return false;
    }
    Advance();
    return true;
  }

  // Nesting guard for the recursive rules.
  bool Enter() {
    // One counter serves selection sets, list and object values, and list types, since all of them
    // recurse. With a limit of 2, `{a{b{c}}}` fails at the third brace. A failed call leaves the
    // counter raised, and callers then return without `Leave`, which no longer matters as parsing
    // is over.
    if (++depth_ > options_.max_depth) [[unlikely]] {
      FailTooDeep();
      return false;
    }
    return true;
  }
  [[gnu::cold, gnu::noinline]] void FailTooDeep() {
    Fail(cur_->start, "Document nests deeper than " +
                          std::to_string(options_.max_depth) +
                          " levels. Parsing aborted.");
  }
  void Leave() { --depth_; }

  // ---------------------------------------------------------------- nodes

  void* Allocate(size_t bytes, size_t align) {
    return nodes_.Allocate(bytes, align);
  }

  // Allocates a node and records where it begins. Node destructors are not run, so a node type
  // must not own memory outside the arena.
  template <typename T>
  T* New(Kind kind, const SourceLocation& start) {
    void* memory = Allocate(sizeof(T), alignof(T));
    // Default-initialized: every member has an initializer but the kind,
    // set next. Value-initializing would zero the whole node first.
    T* node = new (memory) T;
    node->kind = kind;
    node->loc = start;
    return node;
  }
  template <typename T>
  T* New(Kind kind, const Token& start) {
    return New<T>(kind, start.location());
  }

  // Lists are gathered on one shared stack and copied into the arena when
  // complete, so that building them allocates nothing else.
  size_t Mark() const { return stack_.size(); }
  // Copies the items above `mark` into an exactly sized arena array and pops them. In `{ a b { c d
  // } }` the outer list holds `a` when the inner one marks 1; `c` and `d` are pushed, copied and
  // popped back to 1, and then `b` joins `a`.
  template <typename T>
  List<T> Finish(size_t mark) {
    const size_t n = stack_.size() - mark;
    // No allocation for an empty list, and nothing to pop, as the stack is already at the mark.
    if (n == 0) return {};
    auto** items = static_cast<const T**>(
        Allocate(n * sizeof(const T*), alignof(const T*)));
    for (size_t i = 0; i < n; ++i) {
      // The stack stores untyped pointers, so each must have been pushed as exactly `const T*`.
      // Pushing a pointer to a derived type and reading it back as its base is not a valid
      // conversion through `void`.
      items[i] = static_cast<const T*>(stack_[mark + i]);
    }
    stack_.truncate(mark);
    return List<T>(items, n);
  }

  // open item+ close
  template <typename T, typename F>
  List<T> Many(TokenKind open, F item, TokenKind close) {
    // The mark is taken before any item is parsed, because items push and pop their own lists
    // above it.
    const size_t mark = Mark();
    Expect(open);
    // When `open` is missing the loop is skipped. Otherwise an item is parsed before `close` is
    // looked for, so an empty pair such as `{}` fails inside the item rule.
    while (!failed_) {
      stack_.push_back(item());
      if (ExpectOptional(close)) break;
    }
    return Finish<T>(mark);
  }
  // (open item+ close)?
  template <typename T, typename F>
  List<T> OptionalMany(TokenKind open, F item, TokenKind close) {
    // Absence of `open` gives an empty list without an error, but once it is there at least one
    // item is required: a field may go without arguments, yet `()` is rejected.
    if (!ExpectOptional(open)) return {};
    const size_t mark = Mark();
    do {
      stack_.push_back(item());
    } while (!failed_ && !ExpectOptional(close));
    return Finish<T>(mark);
  }
  // open item* close
  template <typename T, typename F>
  List<T> Any(TokenKind open, F item, TokenKind close) {
    // Looks for `close` before each item, so `[]` and `{}` are accepted as empty values. The test
    // of `failed_` is what ends the loop when the input breaks off, since an error token never
    // matches `close`.
    const size_t mark = Mark();
    Expect(open);
    while (!failed_ && !ExpectOptional(close)) stack_.push_back(item());
    return Finish<T>(mark);
  }
  // delimiter? item (delimiter item)*
  template <typename T, typename F>
  List<T> DelimitedMany(TokenKind delimiter, F item) {
    const size_t mark = Mark();
    // Allows a leading delimiter, as in `| A | B`. There is no closing token: the list ends at the
    // first item not followed by a delimiter, and a trailing delimiter makes the next item fail.
    ExpectOptional(delimiter);
    do {
      stack_.push_back(item());
    } while (!failed_ && ExpectOptional(delimiter));
    return Finish<T>(mark);
  }

  // ---------------------------------------------------------------- rules

  Name ParseName() {
    // Returns an empty name on failure; callers store it and carry on, since the tree is discarded
    // anyway.
    if (!Expect(TokenKind::kName)) return {};
    return Name{Prev().value, Prev().location()};
  }

  const Definition* ParseDefinition();
  const OperationDefinition* ParseOperationDefinition();
  OperationType ParseOperationType();
  const VariableDefinition* ParseVariableDefinition();
  // Small and on every variable and type: inlined where used.
  [[gnu::always_inline]] inline const Variable* ParseVariable();
  const SelectionSet* ParseSelectionSet();
  const Selection* ParseSelection();
  const Field* ParseField();
  List<Argument> ParseArguments(bool is_const);
  const Argument* ParseArgument(bool is_const);
  const Selection* ParseFragment();
  const FragmentDefinition* ParseFragmentDefinition();
  Name ParseFragmentName();
  const Value* ParseValueLiteral(bool is_const);
  const StringValue* ParseStringLiteral();
  const ObjectField* ParseObjectField(bool is_const);
  List<Directive> ParseDirectives(bool is_const);
  const Directive* ParseDirective(bool is_const);
  const TypeNode* ParseTypeReference();
  [[gnu::always_inline]] inline const NamedType* ParseNamedType();

  // Both string forms count as descriptions, and the current token is left in place for the rule
  // that will own it.
  bool PeekDescription() const {
    return Peek(TokenKind::kString) || Peek(TokenKind::kBlockString);
  }
  const StringValue* ParseDescription() {
    return PeekDescription() ? ParseStringLiteral() : nullptr;
  }
  const SchemaDefinition* ParseSchemaDefinition();
  const OperationTypeDefinition* ParseOperationTypeDefinition();
  const TypeDefinition* ParseScalarTypeDefinition();
  const TypeDefinition* ParseObjectTypeDefinition(Kind kind,
                                                  std::string_view keyword);
  List<NamedType> ParseImplementsInterfaces();
  List<FieldDefinition> ParseFieldsDefinition();
  const FieldDefinition* ParseFieldDefinition();
  List<InputValueDefinition> ParseArgumentDefs();
  const InputValueDefinition* ParseInputValueDef();
  const TypeDefinition* ParseUnionTypeDefinition();
  List<NamedType> ParseUnionMemberTypes();
  const TypeDefinition* ParseEnumTypeDefinition();
  List<EnumValueDefinition> ParseEnumValuesDefinition();
  const EnumValueDefinition* ParseEnumValueDefinition();
  const TypeDefinition* ParseInputObjectTypeDefinition();
  List<InputValueDefinition> ParseInputFieldsDefinition();
  const Definition* ParseTypeSystemExtension();
  const DirectiveDefinition* ParseDirectiveDefinition();
  const Name* ParseDirectiveLocation();

  // Held by reference, so the options must outlive the parser.
  const ParseOptions& options_;
  const size_t max_tokens_;
  // Declared before `lexer_` because members are initialized in declaration order and the lexer is
  // given this arena's address; `source_` precedes it for the same reason.
  ChunkArena nodes_;
  std::string_view source_;
  Lexer lexer_;
  // Tokens are lexed in batches into this buffer, left uninitialized, and
  // read in place: cur_ is the current one, cur_[-1] the one consumed last.
  static constexpr size_t kBatchSize = 128;
  // The anonymous union suppresses the default member initializers of `Token`, which would
  // otherwise write all 129 slots for each parse. Slots beyond the end mark must not be read.
  union {
    Token tokens_[kBatchSize + 1];  // and the end mark
  };
  // Points into `tokens_` while parsing succeeds and at the middle of `error_tail_` afterwards.
  Token* cur_;
  Token* end_;  // past the last lexed token: the end mark
  // The current token once parsing has failed, with one before and after.
  Token error_tail_[3];
  size_t lexed_count_ = 0;
  // Null until the limit is crossed. The slot is not reused later, since refills happen at the end
  // mark behind it and the parser cannot get past it.
  Token* over_limit_ = nullptr;  // the first token past max_tokens
  Token over_limit_copy_;        // as it was lexed
  size_t depth_ = 0;
  ItemStack stack_;

  bool failed_ = false;
  size_t error_offset_ = 0;
  std::string error_message_;
};

const DocumentNode* Parser::ParseDocument() {
  // Loads the first batch and leaves the placeholder behind, so `cur_` is a real token or the
  // error token from here on.
  Advance();
  auto* document = New<DocumentNode>(Kind::kDocument, *cur_);
  // The document is located at its very beginning, whatever white space or comments come before
  // the first token.
  document->loc = {1, 1, 0};
  // An empty document is no syntax error here: the caller reports the
  // missing operation itself.
  if (Peek(TokenKind::kEof)) return document;
  const size_t mark = Mark();
  do {
    // Runs at least once, as an empty document has returned above. A failed definition may push
    // null, which stays harmless because `Parse` does not publish the root of a failed parse.
    stack_.push_back(ParseDefinition());
  } while (!failed_ && !ExpectOptional(TokenKind::kEof));
  document->definitions = Finish<Definition>(mark);
  return document;
}

const Definition* Parser::ParseDefinition() {
  // A bare `{` is the shorthand form of a query, with neither keyword nor name.
  if (Peek(TokenKind::kBraceL)) return ParseOperationDefinition();
  // Many definitions begin with a description and need a look ahead.
  const bool has_description = PeekDescription();
  // Nothing is consumed while choosing the rule: the chosen one reads the description and keyword
  // itself, and its node is therefore located at the description when there is one.
  const Token& keyword = has_description ? Lookahead() : *cur_;
  // Covers a lexical error met while looking ahead as well as one found before the call, in which
  // case `keyword` is just the error token.
  if (failed_) return nullptr;
  if (has_description && keyword.kind == TokenKind::kBraceL) {
    Fail(cur_->start,
         "Unexpected description, descriptions are not supported on shorthand "
         "queries.");
    return nullptr;
  }
  if (keyword.kind == TokenKind::kName) {
    // The order of these comparisons has no effect on the result except for the description check,
    // which has to stay ahead of `extend`.
    const std::string_view k = keyword.value;
    if (k == "schema") return ParseSchemaDefinition();
    if (k == "scalar") return ParseScalarTypeDefinition();
    if (k == "type") {
      return ParseObjectTypeDefinition(Kind::kObjectTypeDefinition, "type");
    }
    if (k == "interface") {
      return ParseObjectTypeDefinition(Kind::kInterfaceTypeDefinition,
                                       "interface");
    }
    if (k == "union") return ParseUnionTypeDefinition();
    if (k == "enum") return ParseEnumTypeDefinition();
    if (k == "input") return ParseInputObjectTypeDefinition();
    if (k == "directive") return ParseDirectiveDefinition();
    if (k == "query" || k == "mutation" || k == "subscription") {
      return ParseOperationDefinition();
    }
    if (k == "fragment") return ParseFragmentDefinition();
    if (has_description) {
      // Points at the description, not the word after it. It applies to unknown words and also to
      // `extend`, so a described extension is rejected here.
      Fail(cur_->start,
           "Unexpected description, only GraphQL definitions support "
           "descriptions.");
      return nullptr;
    }
    if (k == "extend") return ParseTypeSystemExtension();
  }
  FailUnexpected(keyword);
  return nullptr;
}

// ---------------------------------------------------------------- operations

const OperationDefinition* Parser::ParseOperationDefinition() {
  auto* op = New<OperationDefinition>(Kind::kOperationDefinition, *cur_);
  if (Peek(TokenKind::kBraceL)) {
    op->operation = OperationType::kQuery;
    op->selection_set = ParseSelectionSet();
    return op;
  }
  op->description = ParseDescription();
  op->operation = ParseOperationType();
  // The name is optional, so `query { a }` and `query ($x: Int) { a }` are accepted as anonymous
  // operations.
  if (Peek(TokenKind::kName)) op->name = ParseName();
  op->variable_definitions = OptionalMany<VariableDefinition>(
      TokenKind::kParenL, [this] { return ParseVariableDefinition(); },
      TokenKind::kParenR);
  // False permits variables in the arguments, as these directives belong to an executable
  // operation.
  op->directives = ParseDirectives(false);
  op->selection_set = ParseSelectionSet();
  return op;
}

OperationType Parser::ParseOperationType() {
  if (!Expect(TokenKind::kName)) return OperationType::kQuery;
  // Taken after the advance, so the reference is to the slot the token occupies now. It is shared
  // by operation definitions and the entries of a schema block, where the word has not been
  // checked beforehand.
  const Token& token = Prev();
  if (token.value == "query") return OperationType::kQuery;
  if (token.value == "mutation") return OperationType::kMutation;
  if (token.value == "subscription") return OperationType::kSubscription;
  FailUnexpected(token);
  return OperationType::kQuery;
}

const VariableDefinition* Parser::ParseVariableDefinition() {
  auto* def = New<VariableDefinition>(Kind::kVariableDefinition, *cur_);
  def->description = ParseDescription();
  def->variable = ParseVariable();
  Expect(TokenKind::kColon);
  def->type = ParseTypeReference();
  if (ExpectOptional(TokenKind::kEquals)) {
    // True makes a variable inside the default value an error, and the directives on the
    // definition are held to the same rule.
    def->default_value = ParseValueLiteral(true);
  }
  def->directives = ParseDirectives(true);
  return def;
}

const Variable* Parser::ParseVariable() {
  auto* variable = New<Variable>(Kind::kVariable, *cur_);
  Expect(TokenKind::kDollar);
  variable->name = ParseName();
  return variable;
}

const SelectionSet* Parser::ParseSelectionSet() {
  auto* set = New<SelectionSet>(Kind::kSelectionSet, *cur_);
  // The depth is checked while the opening brace is still current, so the error points at it. The
  // set is returned without selections.
  if (!Enter()) return set;
  set->selections = Many<Selection>(
      TokenKind::kBraceL, [this] { return ParseSelection(); },
      TokenKind::kBraceR);
  Leave();
  return set;
}

const Selection* Parser::ParseSelection() {
  // A spread token `...` begins both named spreads and inline fragments; `ParseFragment` tells
  // them apart.
  return Peek(TokenKind::kSpread) ? ParseFragment() : ParseField();
}

const Field* Parser::ParseField() {
  auto* field = New<Field>(Kind::kField, *cur_);
  // Reads the first name before knowing its role, which avoids a look ahead. In `small: picture`
  // the colon shows that `small` is the alias and `picture` the name; in `picture` alone the name
  // is stored directly.
  Name name_or_alias = ParseName();
  if (ExpectOptional(TokenKind::kColon)) {
    field->alias = name_or_alias;
    field->name = ParseName();
  } else {
    field->name = name_or_alias;
  }
  field->arguments = ParseArguments(false);
  field->directives = ParseDirectives(false);
  // Without a brace `selection_set` keeps its initial value; whether the field's type calls for a
  // selection is not decided here.
  if (Peek(TokenKind::kBraceL)) field->selection_set = ParseSelectionSet();
  return field;
}

List<Argument> Parser::ParseArguments(bool is_const) {
  return OptionalMany<Argument>(
      TokenKind::kParenL, [this, is_const] { return ParseArgument(is_const); },
      TokenKind::kParenR);
}

const Argument* Parser::ParseArgument(bool is_const) {
  auto* argument = New<Argument>(Kind::kArgument, *cur_);
  argument->name = ParseName();
  Expect(TokenKind::kColon);
  argument->value = ParseValueLiteral(is_const);
  return argument;
}

// ---------------------------------------------------------------- fragments

const Selection* Parser::ParseFragment() {
  // A copy, not a token reference, because the spread is consumed before the node is created and a
  // refill could overwrite its slot.
  const SourceLocation start = cur_->location();
  Expect(TokenKind::kSpread);
  // `... on User {` has a type condition, `...userFields` is a named spread, and `... @include(if:
  // $x) {` or `... {` is an inline fragment without a condition. Consuming `on` here means it is
  // never taken for a fragment's name.
  const bool has_type_condition = ExpectOptionalKeyword("on");
  if (!has_type_condition && Peek(TokenKind::kName)) {
    auto* spread = New<FragmentSpread>(Kind::kFragmentSpread, start);
    spread->name = ParseFragmentName();
    spread->directives = ParseDirectives(false);
    return spread;
  }
  auto* fragment = New<InlineFragment>(Kind::kInlineFragment, start);
  if (has_type_condition) fragment->type_condition = ParseNamedType();
  fragment->directives = ParseDirectives(false);
  fragment->selection_set = ParseSelectionSet();
  return fragment;
}

const FragmentDefinition* Parser::ParseFragmentDefinition() {
  auto* fragment = New<FragmentDefinition>(Kind::kFragmentDefinition, *cur_);
  fragment->description = ParseDescription();
  // The dispatcher has seen the keyword already, but this is what consumes it, after any
  // description.
  ExpectKeyword("fragment");
  fragment->name = ParseFragmentName();
  ExpectKeyword("on");
  fragment->type_condition = ParseNamedType();
  fragment->directives = ParseDirectives(false);
  fragment->selection_set = ParseSelectionSet();
  return fragment;
}

Name Parser::ParseFragmentName() {
  // Like the reference, looks at the value of any token, not only names.
  if (cur_->HasValue() && cur_->value == "on") {
    // `on` would be ambiguous as a fragment name: `fragment on on User` is refused at the first
    // `on`.
    FailUnexpected(*cur_);
    return {};
  }
  return ParseName();
}

// ---------------------------------------------------------------- values

const Value* Parser::ParseValueLiteral(bool is_const) {
  // `is_const` is handed down to nested lists and objects, so a variable is refused at any depth
  // of a constant value, as in `[1, {a: $x}]`.
  switch (cur_->kind) {
    case TokenKind::kBracketL: {
      auto* list = New<ListValue>(Kind::kListValue, *cur_);
      // Returning here, before the bracket is consumed, is what bounds the recursion for deeply
      // nested input.
      if (!Enter()) return list;
      list->values = Any<Value>(
          TokenKind::kBracketL,
          [this, is_const] { return ParseValueLiteral(is_const); },
          TokenKind::kBracketR);
      Leave();
      return list;
    }
    case TokenKind::kBraceL: {
      auto* object = New<ObjectValue>(Kind::kObjectValue, *cur_);
      if (!Enter()) return object;
      object->fields = Any<ObjectField>(
          TokenKind::kBraceL,
          [this, is_const] { return ParseObjectField(is_const); },
          TokenKind::kBraceR);
      Leave();
      return object;
    }
    case TokenKind::kInt: {
      // Advances first and then reads `Prev()`, since the step may move the token within the
      // buffer. The digits are kept as text, with no conversion or range check at this point.
      Advance();
      auto* value = New<IntValue>(Kind::kIntValue, Prev());
      value->value = Prev().value;
      return value;
    }
    case TokenKind::kFloat: {
      Advance();
      auto* value = New<FloatValue>(Kind::kFloatValue, Prev());
      value->value = Prev().value;
      return value;
    }
    case TokenKind::kString:
    case TokenKind::kBlockString:
      return ParseStringLiteral();
    case TokenKind::kName: {
      Advance();
      const Token& token = Prev();
      // `true`, `false` and `null` are ordinary name tokens, set apart by their text; any other
      // name is an enum value.
      if (token.value == "true" || token.value == "false") {
        auto* value = New<BooleanValue>(Kind::kBooleanValue, token);
        value->value = token.value == "true";
        return value;
      }
      if (token.value == "null") return New<NullValue>(Kind::kNullValue, token);
      auto* value = New<EnumValue>(Kind::kEnumValue, token);
      value->value = token.value;
      return value;
    }
    case TokenKind::kDollar:
      if (is_const) {
        // Steps past the dollar sign so that the message can include the name. For `$x` it reads
        // `Unexpected variable "$x" in constant value.`, located at the `$`; without a name behind
        // it, the `$` itself is reported.
        Advance();
        if (Peek(TokenKind::kName)) {
          Fail(Prev().start, "Unexpected variable \"$" +
                                 std::string(cur_->value) +
                                 "\" in constant value.");
        } else {
          FailUnexpected(Prev());
        }
        return nullptr;
      }
      return ParseVariable();
    default:
      // Error tokens arrive here too. The call then changes nothing, as the first error is kept.
      FailUnexpected(*cur_);
      return nullptr;
  }
}

const StringValue* Parser::ParseStringLiteral() {
  // Does not test the kind: callers must have seen a string or block string as the current token.
  Advance();
  const Token& token = Prev();
  auto* value = New<StringValue>(Kind::kStringValue, token);
  value->value = token.value;
  value->block = token.kind == TokenKind::kBlockString;
  return value;
}

const ObjectField* Parser::ParseObjectField(bool is_const) {
  auto* field = New<ObjectField>(Kind::kObjectField, *cur_);
  field->name = ParseName();
  Expect(TokenKind::kColon);
  field->value = ParseValueLiteral(is_const);
  return field;
}

// ---------------------------------------------------------------- directives

List<Directive> Parser::ParseDirectives(bool is_const) {
  // Most places have no directives, so they leave before touching the item stack. There is no
  // closing token; the list ends at the first token other than `@`.
  if (!Peek(TokenKind::kAt)) return {};
  const size_t mark = Mark();
  while (!failed_ && Peek(TokenKind::kAt)) {
    stack_.push_back(ParseDirective(is_const));
  }
  return Finish<Directive>(mark);
}

const Directive* Parser::ParseDirective(bool is_const) {
  auto* directive = New<Directive>(Kind::kDirective, *cur_);
  Expect(TokenKind::kAt);
  directive->name = ParseName();
  directive->arguments = ParseArguments(is_const);
  return directive;
}

// ---------------------------------------------------------------- types

const TypeNode* Parser::ParseTypeReference() {
  // Saved up front because the `!` comes last but its node starts where the inner type does.
  // `[Int!]!` becomes a non-null list of non-null `Int`, and the outer two nodes share the
  // position of `[`.
  const SourceLocation start = cur_->location();
  const TypeNode* type = nullptr;
  if (Peek(TokenKind::kBracketL)) {
    auto* list = New<ListType>(Kind::kListType, start);
    // Guards the recursion before the bracket is consumed, so that a type nested too deeply is
    // reported at the bracket exceeding the limit.
    if (!Enter()) return list;
    Advance();
    list->type = ParseTypeReference();
    Leave();
    Expect(TokenKind::kBracketR);
    type = list;
  } else {
    type = ParseNamedType();
  }
  // Accepts a single `!`. In `Int!!` the second one is left to the calling rule, which has no use
  // for it and fails.
  if (ExpectOptional(TokenKind::kBang)) {
    auto* non_null = New<NonNullType>(Kind::kNonNullType, start);
    non_null->type = type;
    return non_null;
  }
  return type;
}

const NamedType* Parser::ParseNamedType() {
  auto* type = New<NamedType>(Kind::kNamedType, *cur_);
  type->name = ParseName();
  return type;
}

// ---------------------------------------------------------------- type system

const SchemaDefinition* Parser::ParseSchemaDefinition() {
  auto* schema = New<SchemaDefinition>(Kind::kSchemaDefinition, *cur_);
  schema->description = ParseDescription();
  ExpectKeyword("schema");
  schema->directives = ParseDirectives(true);
  // Unlike the bodies of the other type definitions, this block is mandatory and needs at least
  // one entry. Repeated operations are not detected here.
  schema->operation_types = Many<OperationTypeDefinition>(
      TokenKind::kBraceL, [this] { return ParseOperationTypeDefinition(); },
      TokenKind::kBraceR);
  return schema;
}

const OperationTypeDefinition* Parser::ParseOperationTypeDefinition() {
  auto* def =
      New<OperationTypeDefinition>(Kind::kOperationTypeDefinition, *cur_);
  def->operation = ParseOperationType();
  Expect(TokenKind::kColon);
  def->type = ParseNamedType();
  return def;
}

const TypeDefinition* Parser::ParseScalarTypeDefinition() {
  auto* scalar = New<ScalarTypeDefinition>(Kind::kScalarTypeDefinition, *cur_);
  scalar->description = ParseDescription();
  ExpectKeyword("scalar");
  scalar->name = ParseName();
  scalar->directives = ParseDirectives(true);
  return scalar;
}

const TypeDefinition* Parser::ParseObjectTypeDefinition(
    Kind kind, std::string_view keyword) {
  // Serves object and interface types, which have the same syntax and node type; `kind` is what
  // distinguishes them afterwards, so it has to agree with `keyword`.
  auto* type = New<ObjectTypeDefinition>(kind, *cur_);
  type->description = ParseDescription();
  ExpectKeyword(keyword);
  type->name = ParseName();
  type->interfaces = ParseImplementsInterfaces();
  type->directives = ParseDirectives(true);
  // The braces may be missing, so `type T` alone is accepted, while `type T {}` is not.
  type->fields = ParseFieldsDefinition();
  return type;
}

List<NamedType> Parser::ParseImplementsInterfaces() {
  if (!ExpectOptionalKeyword("implements")) return {};
  // Interfaces are separated by `&`, with one allowed in front. In `implements A B` the list ends
  // after `A`, and `B` is later reported as unexpected.
  return DelimitedMany<NamedType>(TokenKind::kAmp,
                                  [this] { return ParseNamedType(); });
}

List<FieldDefinition> Parser::ParseFieldsDefinition() {
  return OptionalMany<FieldDefinition>(
      TokenKind::kBraceL, [this] { return ParseFieldDefinition(); },
      TokenKind::kBraceR);
}

const FieldDefinition* Parser::ParseFieldDefinition() {
  auto* field = New<FieldDefinition>(Kind::kFieldDefinition, *cur_);
  field->description = ParseDescription();
  field->name = ParseName();
  // Arguments come before the colon, so `user(id: ID!): User` reads the parenthesized part first
  // and the result type after it.
  field->arguments = ParseArgumentDefs();
  Expect(TokenKind::kColon);
  field->type = ParseTypeReference();
  field->directives = ParseDirectives(true);
  return field;
}

List<InputValueDefinition> Parser::ParseArgumentDefs() {
  return OptionalMany<InputValueDefinition>(
      TokenKind::kParenL, [this] { return ParseInputValueDef(); },
      TokenKind::kParenR);
}

const InputValueDefinition* Parser::ParseInputValueDef() {
  // One rule for field arguments, directive arguments and the fields of input objects, so a change
  // here affects all three.
  auto* input = New<InputValueDefinition>(Kind::kInputValueDefinition, *cur_);
  input->description = ParseDescription();
  input->name = ParseName();
  Expect(TokenKind::kColon);
  input->type = ParseTypeReference();
  if (ExpectOptional(TokenKind::kEquals)) {
    input->default_value = ParseValueLiteral(true);
  }
  input->directives = ParseDirectives(true);
  return input;
}

const TypeDefinition* Parser::ParseUnionTypeDefinition() {
  auto* type = New<UnionTypeDefinition>(Kind::kUnionTypeDefinition, *cur_);
  type->description = ParseDescription();
  ExpectKeyword("union");
  type->name = ParseName();
  type->directives = ParseDirectives(true);
  type->types = ParseUnionMemberTypes();
  return type;
}

List<NamedType> Parser::ParseUnionMemberTypes() {
  // `union U` without members is accepted, but an `=` must be followed by at least one type.
  if (!ExpectOptional(TokenKind::kEquals)) return {};
  return DelimitedMany<NamedType>(TokenKind::kPipe,
                                  [this] { return ParseNamedType(); });
}

const TypeDefinition* Parser::ParseEnumTypeDefinition() {
  auto* type = New<EnumTypeDefinition>(Kind::kEnumTypeDefinition, *cur_);
  type->description = ParseDescription();
  ExpectKeyword("enum");
  type->name = ParseName();
  type->directives = ParseDirectives(true);
  type->values = ParseEnumValuesDefinition();
  return type;
}

List<EnumValueDefinition> Parser::ParseEnumValuesDefinition() {
  return OptionalMany<EnumValueDefinition>(
      TokenKind::kBraceL, [this] { return ParseEnumValueDefinition(); },
      TokenKind::kBraceR);
}

const EnumValueDefinition* Parser::ParseEnumValueDefinition() {
  auto* value = New<EnumValueDefinition>(Kind::kEnumValueDefinition, *cur_);
  value->description = ParseDescription();
  // Like the reference, looks at the value of any token, not only names.
  if (cur_->HasValue() && (cur_->value == "true" || cur_->value == "false" ||
                           cur_->value == "null")) {
    // These words would be read as a boolean or null wherever a value is expected, so such an enum
    // value could not be written in a document. Failing before `ParseName` places the error on the
    // word itself.
    Fail(cur_->start, TokenDescription(*cur_) +
                          " is reserved and cannot be used for an enum value.");
    return value;
  }
  value->name = ParseName();
  value->directives = ParseDirectives(true);
  return value;
}

const TypeDefinition* Parser::ParseInputObjectTypeDefinition() {
  auto* type =
      New<InputObjectTypeDefinition>(Kind::kInputObjectTypeDefinition, *cur_);
  type->description = ParseDescription();
  ExpectKeyword("input");
  type->name = ParseName();
  type->directives = ParseDirectives(true);
  type->fields = ParseInputFieldsDefinition();
  return type;
}

List<InputValueDefinition> Parser::ParseInputFieldsDefinition() {
  return OptionalMany<InputValueDefinition>(
      TokenKind::kBraceL, [this] { return ParseInputValueDef(); },
      TokenKind::kBraceR);
}

const Definition* Parser::ParseTypeSystemExtension() {
  // The current token is still `extend`; the word behind it selects the branch, and both are
  // consumed once the node has its start position.
  const Token& keyword = Lookahead();
  if (failed_) return nullptr;
  if (keyword.kind != TokenKind::kName) {
    FailUnexpected(keyword);
    return nullptr;
  }
  const SourceLocation start = cur_->location();
  // The view is copied out of the token because `ExpectKeyword` can refill the buffer and
  // overwrite the slot `keyword` refers to. The characters themselves lie in the source and do not
  // move.
  const std::string_view k = keyword.value;
  // An extension must add something; the reference reports the token where
  // the missing part should have begun.
  if (k == "schema") {
    auto* schema = New<SchemaDefinition>(Kind::kSchemaExtension, start);
    // Both words have been seen, yet consuming them can still fail: the second may be the token
    // over the limit, which looking ahead tolerates.
    ExpectKeyword("extend");
    ExpectKeyword("schema");
    schema->directives = ParseDirectives(true);
    // The block is optional in an extension, unlike in a definition, because directives alone are
    // enough.
    schema->operation_types = OptionalMany<OperationTypeDefinition>(
        TokenKind::kBraceL, [this] { return ParseOperationTypeDefinition(); },
        TokenKind::kBraceR);
    if (schema->directives.empty() && schema->operation_types.empty()) {
      FailUnexpected(*cur_);
    }
    return schema;
  }
  if (k == "scalar") {
    auto* scalar = New<ScalarTypeDefinition>(Kind::kScalarTypeExtension, start);
    ExpectKeyword("extend");
    ExpectKeyword("scalar");
    scalar->name = ParseName();
    scalar->directives = ParseDirectives(true);
    // `extend scalar Date` at the end of the input fails with `Unexpected <EOF>.`. If an earlier
    // step failed, the list is empty too, but that first error stands.
    if (scalar->directives.empty()) FailUnexpected(*cur_);
    return scalar;
  }
  if (k == "type" || k == "interface") {
    auto* type =
        New<ObjectTypeDefinition>(k == "type" ? Kind::kObjectTypeExtension
                                              : Kind::kInterfaceTypeExtension,
                                  start);
    ExpectKeyword("extend");
    ExpectKeyword(k);
    type->name = ParseName();
    type->interfaces = ParseImplementsInterfaces();
    type->directives = ParseDirectives(true);
    type->fields = ParseFieldsDefinition();
    // An extension that adds only interfaces is complete, so all three lists have to be empty for
    // an error.
    if (type->interfaces.empty() && type->directives.empty() &&
        type->fields.empty()) {
      FailUnexpected(*cur_);
    }
    return type;
  }
  if (k == "union") {
    auto* type = New<UnionTypeDefinition>(Kind::kUnionTypeExtension, start);
    ExpectKeyword("extend");
    ExpectKeyword("union");
    type->name = ParseName();
    type->directives = ParseDirectives(true);
    type->types = ParseUnionMemberTypes();
    if (type->directives.empty() && type->types.empty()) FailUnexpected(*cur_);
    return type;
  }
  if (k == "enum") {
    auto* type = New<EnumTypeDefinition>(Kind::kEnumTypeExtension, start);
    ExpectKeyword("extend");
    ExpectKeyword("enum");
    type->name = ParseName();
    type->directives = ParseDirectives(true);
    type->values = ParseEnumValuesDefinition();
    if (type->directives.empty() && type->values.empty()) {
      FailUnexpected(*cur_);
    }
    return type;
  }
  if (k == "input") {
    auto* type =
        New<InputObjectTypeDefinition>(Kind::kInputObjectTypeExtension, start);
    ExpectKeyword("extend");
    ExpectKeyword("input");
    type->name = ParseName();
    type->directives = ParseDirectives(true);
    type->fields = ParseInputFieldsDefinition();
    if (type->directives.empty() && type->fields.empty()) {
      FailUnexpected(*cur_);
    }
    return type;
  }
  // Reached for names that cannot be extended, such as `extend query`. Nothing has been consumed
  // on this path, so the reference is still good.
  FailUnexpected(keyword);
  return nullptr;
}

const DirectiveDefinition* Parser::ParseDirectiveDefinition() {
  auto* def = New<DirectiveDefinition>(Kind::kDirectiveDefinition, *cur_);
  def->description = ParseDescription();
  ExpectKeyword("directive");
  Expect(TokenKind::kAt);
  def->name = ParseName();
  def->arguments = ParseArgumentDefs();
  // Stored as a flag; the word may be left out, whereas `on` and at least one location are
  // required after it.
  def->repeatable = ExpectOptionalKeyword("repeatable");
  ExpectKeyword("on");
  def->locations = DelimitedMany<Name>(
      TokenKind::kPipe, [this] { return ParseDirectiveLocation(); });
  return def;
}

const Name* Parser::ParseDirectiveLocation() {
  Name name = ParseName();
  // Besides a missing name, this catches an error in the token after it, when `Prev()` would no
  // longer be the name that was read.
  if (failed_) return nullptr;
  if (!IsDirectiveLocation(name.value)) {
    // The name has been consumed already, so the error refers to the previous token.
    FailUnexpected(Prev());
    return nullptr;
  }
  // Lists hold pointers, so the local name needs a copy in the arena. `New` does not fit, as it
  // would set a node kind.
  void* memory = Allocate(sizeof(Name), alignof(Name));
  return new (memory) Name(name);
}

}  // namespace

util::Result<std::unique_ptr<Document>, GraphQLError> Parse(
    std::string source, std::string source_name, const ParseOptions& options) {
  // Offsets are 32-bit; no limit may go beyond what they can address.
  const size_t max_bytes =
      std::min<size_t>(options.max_source_bytes, UINT32_MAX - 16);
  // A source of exactly `max_bytes` passes. The check comes before the document is created, so an
  // oversized text costs no arena and no lexing.
  if (source.size() > max_bytes) {
    GraphQLError error;
    error.message = "Syntax Error: Document is larger than " +
                    std::to_string(max_bytes) + " bytes. Parsing aborted.";
    // Points at the first byte beyond the limit. `source` is still intact here, as it is moved
    // only further down.
    error.locations.push_back(LocateOffset(source, max_bytes));
    error.code = kParseFailed;
    error.kind = ErrorKind::kParse;
    return error;
  }
  // Nodes take up to about eight times the text; one first chunk covers
  // most documents.
  const size_t arena_hint =
      std::min<size_t>(std::max<size_t>(1024, source.size() * 8), 1 << 20);
  // The hint was computed before this move, which leaves `source` unspecified. 100 bytes give the
  // minimum of 1024, 5000 give 40000, and 200000 are capped at 1048576.
  auto document =
      Document::Create(std::move(source), std::move(source_name), arena_hint);
  // The parser reads the document's text and allocates from its arena, so the document is created
  // first and destroyed last. The same hint sizes the first chunk, letting it match the arena's
  // own first block.
  Parser parser(document.get(), options, arena_hint);
  const DocumentNode* root = parser.ParseDocument();
  // The error is built while the document is alive, since locating it reads the source; the
  // document and the partial tree are released on return.
  if (parser.failed()) return parser.TakeError();
  document->set_root(root);
  return document;
}

}  // namespace graphql::language
