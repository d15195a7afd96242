// The parser's own guarantees beyond what the differential suite compares
// with the reference: node positions, limits, bytes that are not UTF-8, and
// the shape of the tree that later layers read.
#include "graphql/language/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace graphql::language {
namespace {

std::unique_ptr<Document> MustParse(std::string source,
                                    const ParseOptions& options = {}) {
  auto result = Parse(std::move(source), "GraphQL request", options);
  EXPECT_TRUE(result.ok()) << result.error().message;
  return result.ok() ? std::move(result).value() : nullptr;
}

GraphQLError MustFail(std::string source, const ParseOptions& options = {}) {
  auto result = Parse(std::move(source), "GraphQL request", options);
  EXPECT_FALSE(result.ok());
  return result.ok() ? GraphQLError{} : std::move(result).error();
}

const Field& FirstField(const Document& document) {
  const auto* op = document.definitions()[0]->As<OperationDefinition>();
  return *op->selection_set->selections[0]->As<Field>();
}

TEST(ParserTest, NodesCarryLineUtf16ColumnAndByteOffset) {
  // "é" is two bytes but one UTF-16 unit; "😀" four bytes, two units.
  auto document = MustParse("{ a(s: \"é😀\") b\n  c\r\n\td }");
  ASSERT_NE(document, nullptr);
  const auto* set =
      document->definitions()[0]->As<OperationDefinition>()->selection_set;
  ASSERT_EQ(set->selections.size(), 4u);
  EXPECT_EQ(set->loc, (SourceLocation{1, 1, 0}));
  EXPECT_EQ(set->selections[0]->loc, (SourceLocation{1, 3, 2}));
  EXPECT_EQ(set->selections[1]->loc, (SourceLocation{1, 15, 17}));
  EXPECT_EQ(set->selections[2]->loc, (SourceLocation{2, 3, 21}));
  EXPECT_EQ(set->selections[3]->loc, (SourceLocation{3, 2, 25}));
  const auto* string =
      set->selections[0]->As<Field>()->arguments[0]->value->As<StringValue>();
  ASSERT_NE(string, nullptr);
  EXPECT_EQ(string->value, "é😀");
  EXPECT_EQ(string->loc, (SourceLocation{1, 8, 7}));
}

TEST(ParserTest, LinesAfterMultilineBlockStringAreCounted) {
  auto document = MustParse("{ a(s: \"\"\"\n  é\n  😀x\"\"\") b }");
  ASSERT_NE(document, nullptr);
  const auto* set =
      document->definitions()[0]->As<OperationDefinition>()->selection_set;
  EXPECT_EQ(set->selections[1]->loc.line, 3u);
  EXPECT_EQ(set->selections[1]->loc.column, 11u);
}

TEST(ParserTest, SyntaxErrorCarriesCodeAndOneLocation) {
  GraphQLError error = MustFail("{\n  a(b: 1.) }");
  EXPECT_EQ(error.message,
            "Syntax Error: Invalid number, expected digit but got: \")\".");
  ASSERT_EQ(error.locations.size(), 1u);
  EXPECT_EQ(error.locations[0].line, 2u);
  EXPECT_EQ(error.locations[0].column, 10u);
  EXPECT_EQ(error.code, "GRAPHQL_PARSE_FAILED");
}

TEST(ParserTest, DocumentsWithoutDefinitionsAreEmptyNotErrors) {
  for (const char* source :
       {"", "  \n\t,", "# only a comment", "\xEF\xBB\xBF"}) {
    auto document = MustParse(source);
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(document->definitions().empty()) << source;
    EXPECT_EQ(document->root().kind, Kind::kDocument);
  }
}

TEST(ParserTest, TokenLimitCountsTokensNotComments) {
  ParseOptions options;
  options.max_tokens = 4;
  // Four tokens and comments between them: within the limit.
  EXPECT_NE(MustParse("{ # one\n a # two\n b }", options), nullptr);
  GraphQLError error = MustFail("{ a b c }", options);
  EXPECT_EQ(error.message,
            "Syntax Error: Document contains more than 4 tokens. Parsing "
            "aborted.");
  EXPECT_EQ(error.locations[0].column, 9u);  // the fifth token
  // Looking at the token past the limit does not count; moving onto it does.
  options.max_tokens = 1;
  EXPECT_EQ(MustFail("\"d\" { a }", options).message,
            "Syntax Error: Unexpected description, descriptions are not "
            "supported on shorthand queries.");
}

TEST(ParserTest, TokenLimitHoldsAcrossBatchesOfTokens) {
  // Limits near multiples of the parser's batches of tokens: a document of
  // exactly the limit parses, one token more fails at its last token.
  for (size_t limit : {3, 126, 127, 128, 129, 130, 254, 255, 256, 257}) {
    ParseOptions options;
    options.max_tokens = limit;
    auto document_of = [](size_t tokens) {
      std::string source = "{";
      for (size_t i = 2; i < tokens; ++i) source += " a";
      return source + " }";
    };
    EXPECT_NE(MustParse(document_of(limit), options), nullptr) << limit;
    const std::string over = document_of(limit + 1);
    GraphQLError error = MustFail(over, options);
    EXPECT_EQ(error.message, "Syntax Error: Document contains more than " +
                                 std::to_string(limit) +
                                 " tokens. Parsing aborted.");
    ASSERT_EQ(error.locations.size(), 1u);
    EXPECT_EQ(error.locations[0].column, over.size()) << limit;
  }
}

TEST(ParserTest, DefaultTokenLimitStopsHugeDocuments) {
  std::string source = "{";
  for (int i = 0; i < 100001; ++i) source += " a";
  source += "}";
  GraphQLError error = MustFail(source);
  EXPECT_EQ(error.message,
            "Syntax Error: Document contains more than 100000 tokens. "
            "Parsing aborted.");
}

TEST(ParserTest, DepthLimitCoversSelectionsValuesAndTypes) {
  ParseOptions options;
  options.max_depth = 3;
  struct Case {
    const char* source;
    bool ok;
    uint32_t column;  // of the error
  };
  const Case cases[] = {
      {"{ a { b { c } } }", true, 0},
      {"{ a { b { c { d } } } }", false, 13},
      {"{ a(x: [[1]]) }", true, 0},  // selection set, list, list
      {"{ a(x: [[[1]]]) }", false, 10},
      {"{ a(x: {b: {c: 1}}) }", true, 0},
      {"{ a(x: {b: {c: {d: 1}}}) }", false, 16},
      {"query ($v: [[[Int]]]) { a }", true, 0},
      {"query ($v: [[[[Int]]]]) { a }", false, 15},
      {"type T { f: [[[[Int]]]] }", false, 16},
  };
  for (const Case& c : cases) {
    auto result = Parse(c.source, "GraphQL request", options);
    EXPECT_EQ(result.ok(), c.ok) << c.source;
    if (!result.ok() && !c.ok) {
      EXPECT_EQ(result.error().message,
                "Syntax Error: Document nests deeper than 3 levels. Parsing "
                "aborted.")
          << c.source;
      EXPECT_EQ(result.error().locations[0].column, c.column) << c.source;
    }
  }
}

TEST(ParserTest, DeepNestingFailsCleanlyWithDefaultLimits) {
  // Deep enough to exhaust the stack without the limit.
  const std::pair<std::string, std::string> cases[] = {
      {"", "{ a "},
      {"{ a(b: ", "["},
      {"{ a(b: ", "{c: "},
      {"query ($v: ", "["},
  };
  for (const auto& [prefix, opener] : cases) {
    std::string source = prefix;
    for (int i = 0; i < 50000; ++i) source += opener;
    GraphQLError error = MustFail(source);
    EXPECT_EQ(error.message,
              "Syntax Error: Document nests deeper than 256 levels. Parsing "
              "aborted.")
        << opener;
  }
}

TEST(ParserTest, SourceSizeLimit) {
  ParseOptions options;
  options.max_source_bytes = 8;
  EXPECT_NE(MustParse("{ abcd }", options), nullptr);
  GraphQLError error = MustFail("{ abcdef }", options);
  EXPECT_EQ(error.message,
            "Syntax Error: Document is larger than 8 bytes. Parsing aborted.");
  EXPECT_EQ(error.locations[0].column, 9u);
}

TEST(ParserTest, BytesThatAreNotUtf8AreRejected) {
  struct Case {
    std::string source;
    std::string message;
    uint32_t column;
  };
  const Case cases[] = {
      {"{ a \xFF }", "Syntax Error: Invalid UTF-8 byte 0xFF.", 5},
      {"{ a(s: \"x\xC3(\") }", "Syntax Error: Invalid UTF-8 byte 0xC3.", 10},
      // An encoded surrogate and an overlong form are not UTF-8 either.
      {"{ a(s: \"\xED\xA0\x80\") }", "Syntax Error: Invalid UTF-8 byte 0xED.",
       9},
      {"{ a(s: \"\"\"\xC0\xAF\"\"\") }",
       "Syntax Error: Invalid UTF-8 byte 0xC0.", 11},
      {"{ a(s: \"\xF4\x90\x80\x80\") }",
       "Syntax Error: Invalid UTF-8 byte 0xF4.", 9},
      // A comment ends at the bad byte, which is then reported.
      {"# \xE9t\xE9\n{ a }", "Syntax Error: Invalid UTF-8 byte 0xE9.", 3},
      {"{ a(b: 1.\x80) }",
       "Syntax Error: Invalid number, expected digit but got: byte 0x80.", 10},
  };
  for (const Case& c : cases) {
    GraphQLError error = MustFail(c.source);
    EXPECT_EQ(error.message, c.message) << c.source;
    ASSERT_EQ(error.locations.size(), 1u);
    EXPECT_EQ(error.locations[0].column, c.column) << c.source;
  }
}

TEST(ParserTest, TreeShapeForLaterLayers) {
  auto document = MustParse(
      "\"op\" query Q(\"v\" $a: [Int!]! = [1] @d) @o { x: f(a: $a) { g } }\n"
      "fragment F on T { h }\n"
      "directive @d repeatable on FIELD | QUERY\n"
      "extend type Query { f: Int }");
  ASSERT_NE(document, nullptr);
  auto definitions = document->definitions();
  ASSERT_EQ(definitions.size(), 4u);

  const auto* op = definitions[0]->As<OperationDefinition>();
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->operation, OperationType::kQuery);
  EXPECT_EQ(op->description->value, "op");
  EXPECT_EQ(op->name.value, "Q");
  ASSERT_EQ(op->variable_definitions.size(), 1u);
  const VariableDefinition* variable = op->variable_definitions[0];
  EXPECT_EQ(variable->description->value, "v");
  EXPECT_EQ(variable->variable->name.value, "a");
  EXPECT_EQ(variable->type->kind, Kind::kNonNullType);
  EXPECT_NE(variable->default_value->As<ListValue>(), nullptr);
  EXPECT_EQ(variable->directives[0]->name.value, "d");
  EXPECT_EQ(op->directives[0]->name.value, "o");
  const Field& field = FirstField(*document);
  EXPECT_EQ(field.alias.value, "x");
  EXPECT_EQ(field.name.value, "f");
  EXPECT_EQ(field.response_key(), "x");
  EXPECT_EQ(field.arguments[0]->value->As<Variable>()->name.value, "a");
  EXPECT_NE(field.selection_set, nullptr);

  const auto* fragment = definitions[1]->As<FragmentDefinition>();
  ASSERT_NE(fragment, nullptr);
  EXPECT_EQ(fragment->type_condition->name.value, "T");
  EXPECT_EQ(fragment->description, nullptr);

  const auto* directive = definitions[2]->As<DirectiveDefinition>();
  ASSERT_NE(directive, nullptr);
  EXPECT_TRUE(directive->repeatable);
  ASSERT_EQ(directive->locations.size(), 2u);
  EXPECT_EQ(directive->locations[1]->value, "QUERY");

  const auto* extension = definitions[3]->As<ObjectTypeDefinition>();
  ASSERT_NE(extension, nullptr);
  EXPECT_TRUE(extension->IsExtension());
  EXPECT_EQ(extension->kind, Kind::kObjectTypeExtension);
  EXPECT_EQ(KindName(extension->kind), "ObjectTypeExtension");
  EXPECT_EQ(extension->fields[0]->name.value, "f");
}

TEST(ParserTest, WideSelectionsAndLongListsKeepEveryItemInOrder) {
  // More items than the parser keeps inline while a list is being built,
  // with the arguments of each field stacked on top of its siblings.
  std::string source = "{ outer(a: 1) {";
  constexpr int kFields = 300;
  for (int i = 0; i < kFields; ++i) {
    source += " f" + std::to_string(i) + "(x: [";
    for (int j = 0; j < 3; ++j) source += std::to_string(i * 10 + j) + " ";
    source += "])";
  }
  source += " } }";
  auto document = MustParse(source);
  ASSERT_NE(document, nullptr);
  const Field& outer = FirstField(*document);
  ASSERT_NE(outer.selection_set, nullptr);
  const auto& fields = outer.selection_set->selections;
  ASSERT_EQ(fields.size(), static_cast<size_t>(kFields));
  for (int i = 0; i < kFields; ++i) {
    const auto* field = fields[i]->As<Field>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->name.value, "f" + std::to_string(i));
    ASSERT_EQ(field->arguments.size(), 1u);
    const auto* list = field->arguments[0]->value->As<ListValue>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->values.size(), 3u);
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(list->values[j]->As<IntValue>()->value,
                std::to_string(i * 10 + j));
    }
  }
}

TEST(ParserTest, NamesAndNumbersPointIntoTheDocumentsSource) {
  auto document = MustParse("{ field(n: 12.5e3) }");
  ASSERT_NE(document, nullptr);
  const Field& field = FirstField(*document);
  std::string_view source = document->source();
  EXPECT_GE(field.name.value.data(), source.data());
  EXPECT_LE(field.name.value.data() + field.name.value.size(),
            source.data() + source.size());
  EXPECT_EQ(field.arguments[0]->value->As<FloatValue>()->value, "12.5e3");
}

}  // namespace
}  // namespace graphql::language
