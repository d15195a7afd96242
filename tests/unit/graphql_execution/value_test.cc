#include "graphql/execution/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace graphql::execution {
namespace {

TEST(ParseJsonTest, KeepsNumberLexemesAndMemberOrder) {
  struct Case {
    const char* json;
    const char* compact;  // ToJson of the parsed value
  };
  const Case cases[] = {
      {R"({"b": -6.2000, "a": [1E+2, 0, -0.0, 12345678901234567890123]})",
       R"({"b":-6.2000,"a":[1E+2,0,-0.0,12345678901234567890123]})"},
      {R"( {"s":"a\"\\\/\u00e9\n", "t":true,"f":false,"n":null} )",
       R"({"s":"a\"\\/é\n","t":true,"f":false,"n":null})"},
      // A repeated key keeps its first place and its last value.
      {R"({"x":1,"y":2,"x":3})", R"({"x":3,"y":2})"},
      {"7", "7"},
      {R"("text")", R"("text")"},
      {"[]", "[]"},
      {"{}", "{}"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseJson(c.json);
    ASSERT_TRUE(parsed.ok()) << c.json << ": " << parsed.error().message;
    EXPECT_EQ(parsed->ToJson(), c.compact) << c.json;
  }
}

TEST(ParseJsonTest, RejectsMalformedText) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "01", "1.", "-", "{} {}",
                          "[1] x", "tru", "\"unterminated", "{\"a\" 1}", "NaN",
                          "1 2", "nope", "nul", "{\"a\":nope}", "[nulll]"}) {
    EXPECT_FALSE(ParseJson(bad).ok()) << bad;
  }
}

TEST(ParseJsonTest, DocumentsOfAnySizeInAnyOrderParseAlike) {
  // Small and large documents take different parsers; one after the other,
  // each must parse on its own terms, a failure leaving nothing behind.
  const std::string large = "[\"" + std::string(200 << 10, 'x') + "\"]";
  const std::string small = R"({"a":[1,2]})";
  for (int round = 0; round < 2; ++round) {
    for (const std::string* text : {&small, &large, &small}) {
      auto parsed = ParseJson(*text);
      ASSERT_TRUE(parsed.ok()) << parsed.error().message;
      EXPECT_EQ(parsed->ToJson(), *text);
    }
    EXPECT_FALSE(ParseJson(large.substr(0, large.size() - 1)).ok());
    EXPECT_FALSE(ParseJson("{\"a\":").ok());
  }
}

TEST(ValueTest, InspectPrintsAsTheReferenceDoes) {
  struct Case {
    const char* json;
    const char* inspected;
  };
  const Case cases[] = {
      {"1.50", "1.5"},
      {"1e3", "1000"},
      {"1e21", "1e+21"},
      {"0.0000001", "1e-7"},
      {"-0.000001", "-0.000001"},
      {R"("a\"b")", R"("a\"b")"},
      {R"([1, "x", [2, [3]]])", R"([1, "x", [2, [Array]]])"},
      {R"({"a": 1, "b-c": {"d": {}}})", R"({ a: 1, "b-c": { d: {} } })"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseJson(c.json);
    ASSERT_TRUE(parsed.ok()) << c.json;
    EXPECT_EQ(parsed->Inspect(), c.inspected) << c.json;
  }
}

TEST(ValueTest, WholeNumbers) {
  EXPECT_EQ(Value::Number("42").ToInt64(), 42);
  EXPECT_EQ(Value::Number("1.0").ToInt64(), 1);
  EXPECT_EQ(Value::Number("-2e2").ToInt64(), -200);
  EXPECT_EQ(Value::Number("1.5").ToInt64(), std::nullopt);
  EXPECT_EQ(Value::String("1").ToInt64(), std::nullopt);
}

// A photograph passes through several copies of the request's values; its
// text must be shared by them, not copied, and still read as its own.
TEST(ValueTest, CopiesShareALongTextAndReadAsTheOriginal) {
  const std::string photo(50000, 'A');
  const Value original = Value::String(photo);
  const Value copy = original;
  EXPECT_EQ(copy.text().data(), original.text().data());
  EXPECT_EQ(copy.text(), photo);
  EXPECT_EQ(copy, Value::String(photo));
  EXPECT_NE(copy, Value::String(photo + "A"));
  EXPECT_NE(copy, Value::Number(photo));

  // Long and short texts compare and convert alike.
  const std::string digits = "1" + std::string(2000, '0');
  EXPECT_EQ(Value::Number(digits).ToDouble(), HUGE_VAL);
  EXPECT_EQ(Value::Number("0.5" + std::string(2000, '0')).ToInt64(),
            std::nullopt);
  EXPECT_EQ(Value::Number(std::string(1500, '0') + "7").ToInt64(), 7);
}

}  // namespace
}  // namespace graphql::execution
