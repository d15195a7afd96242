#include "graphql/execution/coercion.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>

#include <string>

#include "graphql/language/parser.h"
#include "graphql/schema/schema.h"
#include "testing/on_fiber.h"

namespace graphql::execution {
namespace {

// An input type that nests itself, so that coercion follows a value as deep
// as the JSON reader lets one be.
constexpr char kSdl[] = R"(
input Tree { kids: [Tree] leaf: String }
type Query { tree(t: Tree): String }
)";

TEST(CoercionTest, ValuesAsDeepAsTheBoundCoerceWithinAFibersStack) {
  std::vector<schema::Source> sources = {{"tree.graphqls", kSdl}};
  auto schema = schema::Schema::Build(sources);
  ASSERT_TRUE(schema.ok()) << schema.error().message;
  auto document = language::Parse("query($t: Tree) { tree(t: $t) }");
  ASSERT_TRUE(document.ok());
  const auto* operation =
      (*document)->definitions()[0]->As<language::OperationDefinition>();
  const auto* field =
      operation->selection_set->selections[0]->As<language::Field>();
  const schema::Field* definition =
      (*schema)->FindField((*schema)->FindType("Query"), "tree");

  // {"t":{"kids":[{"kids":[ ... {"leaf":"x"} ... ]}]}}, kMaxJsonDepth deep.
  std::string open = "{\"t\":", close = "}";
  size_t depth = 1;
  for (; depth + 3 <= kMaxJsonDepth; depth += 2) {
    open += "{\"kids\":[";
    close = "]}" + close;
  }
  const std::string text = open + "{\"leaf\":\"x\"}" + close;
  auto inputs = ParseJson(text);
  ASSERT_TRUE(inputs.ok()) << inputs.error().message;

  testing_support::RunOnFiber([&] {
    auto variables = CoerceVariableValues(**schema, *operation, *inputs);
    ASSERT_TRUE(variables.ok()) << variables.error().front().message;
    auto arguments =
        CoerceArgumentValues(*definition, field->arguments, &*variables);
    ASSERT_TRUE(arguments.ok()) << arguments.error().message;
    ASSERT_NE(arguments->Find("t"), nullptr);
    EXPECT_EQ(arguments->Find("t")->ToJson(), text.substr(5, text.size() - 6));
  });
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TEST(CoercionTest, ManyVariablesAgainstALargeObjectCostInProportion) {
  std::vector<schema::Source> sources = {{"tree.graphqls", kSdl}};
  auto schema = schema::Schema::Build(sources);
  ASSERT_TRUE(schema.ok());
  // `definitions` String variables, read from an object of ten times as
  // many members; the least CPU time of a few coercions.
  auto cpu_seconds = [&](int definitions) {
    std::string query = "query(";
    for (int i = 0; i < definitions; ++i)
      query += " $v" + std::to_string(i * 10) + ": String";
    query += ") { __typename }";
    auto document = language::Parse(query);
    EXPECT_TRUE(document.ok());
    const auto* operation =
        (*document)->definitions()[0]->As<language::OperationDefinition>();
    std::string json = "{";
    for (int i = 0; i < definitions * 10; ++i)
      json += (i ? ",\"v" : "\"v") + std::to_string(i) + "\":\"x\"";
    auto inputs = ParseJson(json + "}");
    EXPECT_TRUE(inputs.ok());
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      const double start = ThreadCpuSeconds();
      auto variables = CoerceVariableValues(**schema, *operation, *inputs);
      for (int i = 0; i < definitions; i += 7)
        EXPECT_EQ(variables->Find("v" + std::to_string(i * 10))->text(), "x");
      EXPECT_EQ(variables->Find("v1"), nullptr);
      best = std::min(best, ThreadCpuSeconds() - start);
    }
    return best;
  };
  // Ten times the definitions and members may cost about ten times as
  // much; each definition searching the members costs a hundred times.
  const double small = cpu_seconds(600);
  const double large = cpu_seconds(6000);
  EXPECT_LT(large, 30 * std::max(small, 1e-3)) << small << " " << large;
}

}  // namespace
}  // namespace graphql::execution
