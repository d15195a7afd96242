#include "graphql/execution/value.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "testing/on_fiber.h"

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

// `depth` levels of containers around a number: arrays, objects, or the
// two in turn.
std::string Nested(size_t depth, int shape) {
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    const bool array = shape == 0 || (shape == 2 && i % 2 == 0);
    open += array ? "[" : "{\"k\":";
    close += array ? "]" : "}";
  }
  std::reverse(close.begin(), close.end());
  return open + "1" + close;
}

TEST(ParseJsonTest, NestingUpToTheBoundParsesAndEveryWalkFitsAFiber) {
  for (int shape = 0; shape < 3; ++shape) {
    const std::string text = Nested(kMaxJsonDepth, shape);
    testing_support::RunOnFiber([&] {
      auto parsed = ParseJson(text);
      ASSERT_TRUE(parsed.ok()) << parsed.error().message;
      const Value copy = *parsed;
      EXPECT_TRUE(copy == *parsed);
      EXPECT_EQ(copy.ToJson(), text);
      EXPECT_FALSE(copy.Inspect().empty());
    });
  }
}

TEST(ParseJsonTest, NestingBeyondTheBoundIsRefusedWithoutRecursing) {
  for (size_t depth : {kMaxJsonDepth + 1, size_t{18000}, size_t{1000000}}) {
    for (int shape = 0; shape < 3; ++shape) {
      const std::string text = Nested(depth, shape);
      testing_support::RunOnFiber([&] {
        auto parsed = ParseJson(text);
        ASSERT_FALSE(parsed.ok()) << depth;
        EXPECT_EQ(parsed.error().message,
                  "The JSON document was too deep (too many nested objects "
                  "and arrays)");
      });
    }
  }
}

TEST(ParseJsonTest, RepeatedKeysKeepTheirFirstPlaceAndLastValue) {
  struct Case {
    std::string json;
    std::string compact;
  };
  std::string many, many_compact;
  for (int i = 0; i < 40; ++i) {
    many += (i ? "," : "") + std::string("\"m") + std::to_string(i % 13) +
            "\":" + std::to_string(i);
  }
  for (int i = 0; i < 13; ++i) {
    const int last = i + 13 * ((39 - i) / 13);
    many_compact += (i ? "," : "") + std::string("\"m") + std::to_string(i) +
                    "\":" + std::to_string(last);
  }
  const Case cases[] = {
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
      {R"({"a":1,"b":2,"a":3,"b":[4]})", R"({"a":3,"b":[4]})"},
      {R"({"a":{"x":1,"x":2},"a":{"y":3,"y":4}})", R"({"a":{"y":4}})"},
      {"{" + many + "}", "{" + many_compact + "}"},
      {"[{" + many + "},{" + many + "}]",
       "[{" + many_compact + "},{" + many_compact + "}]"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseJson(c.json);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->ToJson(), c.compact) << c.json;
  }
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The least CPU time of a few parses, which the machine's other work
// lengthens least.
double ParseCpuSeconds(const std::string& text) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const double start = ThreadCpuSeconds();
    auto parsed = ParseJson(text);
    const double spent = ThreadCpuSeconds() - start;
    EXPECT_TRUE(parsed.ok());
    best = std::min(best, spent);
  }
  return best;
}

TEST(ParseJsonTest, ObjectsCostInProportionToTheirMembers) {
  // Ten times the members may cost about ten times as much; a cost that
  // grows with the square of them costs a hundred times.
  auto object = [](int members) {
    std::string text = "{";
    for (int i = 0; i < members; ++i) {
      text += (i ? ",\"" : "\"") + std::to_string(i * 7919 % members) +
              "\":" + std::to_string(i);
    }
    return text + "}";
  };
  const double small = ParseCpuSeconds(object(10000));
  const double large = ParseCpuSeconds(object(100000));
  EXPECT_LT(large, 30 * std::max(small, 1e-3)) << small << " " << large;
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
