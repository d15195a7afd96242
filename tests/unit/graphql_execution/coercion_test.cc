#include "graphql/execution/coercion.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace graphql::execution
