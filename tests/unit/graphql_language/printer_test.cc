// PrintValue and PrintType: the text validation messages and introspection
// default values show, as the reference printer writes it.
#include "graphql/language/printer.h"

#include <gtest/gtest.h>

#include <string>

#include "graphql/language/parser.h"

namespace graphql::language {
namespace {

// Parses `{ f(v: <literal>) }` and prints the argument's value back.
std::string Reprint(const std::string& literal) {
  auto result = Parse("{ f(v: " + literal + ") }");
  if (!result.ok()) return "parse error: " + result.error().message;
  const auto* op = (*result)->definitions()[0]->As<OperationDefinition>();
  const auto* field = op->selection_set->selections[0]->As<Field>();
  return PrintValue(*field->arguments[0]->value);
}

TEST(PrintValueTest, PrintsLiteralsAsTheReference) {
  struct Case {
    const char* literal;
    const char* printed;
  };
  const Case cases[] = {
      {"1", "1"},
      {"-1.50e+3", "-1.50e+3"},
      {"true", "true"},
      {"null", "null"},
      {"ENUM_VALUE", "ENUM_VALUE"},
      {"$var", "$var"},
      {"[1,2 , 3]", "[1, 2, 3]"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"{a:1,b:\"x\" c: [{d: null}]}", "{a: 1, b: \"x\", c: [{d: null}]}"},
      {R"("abc")", R"("abc")"},
      // Short escapes where they exist, \u00XX for other controls (C1
      // included), the rest as it is.
      {R"("q\" b\\ s\/ \b\f\n\r\t")", R"("q\" b\\ s/ \b\f\n\r\t")"},
      {R"("\u0000\u0007\u000b\u001f\u007f\u0080\u009f\u00a0é")",
       "\"\\u0000\\u0007\\u000B\\u001F\\u007F\\u0080\\u009F\u00a0é\""},
      // Block strings stay block strings, laid out for readability.
      {R"("""block""")", R"("""block""")"},
      {R"("""  indented""")", R"("""  indented""")"},
      {"\"\"\"a\n b\"\"\"", "\"\"\"\na\nb\n\"\"\""},
      {"\"\"\"\n\"\"\"", "\"\"\"\"\"\""},
      {R"("""ends with "quote" """)", R"("""ends with "quote" """)"},
      {R"("""has \""" inside""")", R"("""has \""" inside""")"},
      {R"("""ends with \"""""")", "\"\"\"\nends with \\\"\"\"\n\"\"\""},
      {"[\"\"\"x\"\"\", {a: \"\"\"y\nz\"\"\"}]",
       "[\"\"\"x\"\"\", {a: \"\"\"\ny\nz\n\"\"\"}]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Reprint(c.literal), c.printed) << c.literal;
  }
}

TEST(PrintValueTest, LongSingleLineBlockStringGoesOnItsOwnLine) {
  const std::string seventy(70, 'x');
  EXPECT_EQ(Reprint("\"\"\"" + seventy + "\"\"\""),
            "\"\"\"" + seventy + "\"\"\"");
  EXPECT_EQ(Reprint("\"\"\"" + seventy + "y\"\"\""),
            "\"\"\"\n" + seventy + "y\n\"\"\"");
  // Length counts UTF-16 units: 35 two-byte letters are 35, not 70.
  std::string letters;
  for (int i = 0; i < 71; ++i) letters += "é";
  EXPECT_EQ(Reprint("\"\"\"" + letters + "\"\"\""),
            "\"\"\"\n" + letters + "\n\"\"\"");
}

TEST(PrintValueTest, BlockStringValuesNoDocumentCanSpell) {
  // Values built by hand (the parser cannot produce a block string ending in
  // a quote or a backslash, or one whose later lines are all indented).
  struct Case {
    const char* value;
    const char* printed;
  };
  const Case cases[] = {
      {"say \"hi\"", "\"\"\"\nsay \"hi\"\n\"\"\""},
      {"back\\", "\"\"\"\nback\\\n\"\"\""},
      {" lead\nx", "\"\"\"\n lead\nx\n\"\"\""},
      {"a\n b", "\"\"\"\na\n b\n\"\"\""},
  };
  for (const Case& c : cases) {
    StringValue value;
    value.kind = Kind::kStringValue;
    value.value = c.value;
    value.block = true;
    EXPECT_EQ(PrintValue(value), c.printed) << c.value;
  }
}

TEST(PrintTypeTest, PrintsWrappers) {
  auto result = Parse("query ($a: Int, $b: [Int!]!, $c: [[String]!]) { f }");
  ASSERT_TRUE(result.ok());
  const auto* op = (*result)->definitions()[0]->As<OperationDefinition>();
  const char* expected[] = {"Int", "[Int!]!", "[[String]!]"};
  ASSERT_EQ(op->variable_definitions.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(PrintType(*op->variable_definitions[i]->type), expected[i]);
  }
}

}  // namespace
}  // namespace graphql::language
