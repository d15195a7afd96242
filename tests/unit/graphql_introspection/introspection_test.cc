#include "graphql/introspection/introspection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphql/introspection/default_value.h"

namespace graphql::introspection {
namespace {

using ::testing::ElementsAre;

std::unique_ptr<schema::Schema> BuildOrDie(const std::string& sdl) {
  std::vector<schema::Source> sources = {{"s.graphqls", sdl}};
  auto built = schema::Schema::Build(sources);
  EXPECT_TRUE(built.ok()) << built.error().message;
  return built.ok() ? std::move(built).value() : nullptr;
}

// Each default is read as a value of its type and written back, the way
// the reference implementation answers `defaultValue`.
TEST(PrintDefaultValueTest, NormalisesTheLiteralThroughItsType) {
  auto schema = BuildOrDie(R"(
    enum Color { RED GREEN }
    input Point { x: Int = 1, y: Int, label: String }
    input Strict { need: Int! }
    type Query {
      int(v: Int = 5): Int
      intTooBig(v: Int = 3000000000): Int
      intFromString(v: Int = "5"): Int
      float(v: Float = 1.50): Int
      floatFromInt(v: Float = 2): Int
      floatExponent(v: Float = 1e21): Int
      string(v: String = "a\"b\\c\n\u0001\u007f"): Int
      idInteger(v: ID = "4"): Int
      idText(v: ID = "x4"): Int
      idLiteral(v: ID = 7): Int
      boolean(v: Boolean = true): Int
      nullDefault(v: Boolean = null): Int
      nonNull(v: Int! = 5): Int
      single(v: [Int] = 1): Int
      list(v: [Int] = [1, null, 3]): Int
      nonNullItems(v: [Int!] = [1, null]): Int
      nested(v: [[String]] = [["a"], "b"]): Int
      enum(v: Color = GREEN): Int
      enumUnknown(v: Color = BLUE): Int
      object(v: Point = {label: "p", y: 2}): Int
      objectEmpty(v: Point = {}): Int
      objectMissingRequired(v: Strict = {}): Int
      none(v: Int): Int
    }
  )");
  ASSERT_NE(schema, nullptr);
  Introspection introspection(*schema);
  struct Case {
    const char* field;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"int", "5"},
      {"intTooBig", std::nullopt},
      {"intFromString", std::nullopt},
      {"float", "1.5"},
      {"floatFromInt", "2"},
      {"floatExponent", "1e+21"},
      {"string", R"("a\"b\\c\n\u0001\u007F")"},
      {"idInteger", "4"},
      {"idText", "\"x4\""},
      {"idLiteral", "7"},
      {"boolean", "true"},
      {"nullDefault", "null"},
      {"nonNull", "5"},
      {"single", "[1]"},
      {"list", "[1, null, 3]"},
      {"nonNullItems", std::nullopt},
      {"nested", R"([["a"], ["b"]])"},
      {"enum", "GREEN"},
      {"enumUnknown", std::nullopt},
      {"object", R"({x: 1, y: 2, label: "p"})"},
      {"objectEmpty", "{x: 1}"},
      {"objectMissingRequired", std::nullopt},
      {"none", std::nullopt},
  };
  for (const Case& c : cases) {
    const schema::Field* field = schema->query_type()->FindField(c.field);
    ASSERT_NE(field, nullptr) << c.field;
    EXPECT_EQ(introspection.DefaultValue(field->arguments[0]), c.text)
        << c.field;
  }
  // Input fields have their defaults too.
  EXPECT_EQ(introspection.DefaultValue(
                *schema->FindType("Point")->FindInputField("x")),
            "1");
}

TEST(IntrospectionTest, PreludeDefaultsAndDeprecationFilters) {
  auto schema = BuildOrDie(R"(
    enum Mood { CALM OLD @deprecated }
    type Query { now: Int before: Int @deprecated(reason: "use now") }
  )");
  ASSERT_NE(schema, nullptr);
  Introspection introspection(*schema);

  const schema::Field* fields = schema->FindType("__Type")->FindField("fields");
  EXPECT_EQ(introspection.DefaultValue(fields->arguments[0]), "false");
  const schema::Directive* deprecated = schema->FindDirective("deprecated");
  EXPECT_EQ(introspection.DefaultValue(deprecated->arguments[0]),
            "\"No longer supported\"");
  EXPECT_EQ(
      introspection.DefaultValue(schema->FindDirective("defer")->arguments[0]),
      "true");
  EXPECT_EQ(
      introspection.DefaultValue(schema->FindDirective("skip")->arguments[0]),
      std::nullopt);

  auto names = [](const auto& items) {
    std::vector<std::string> out;
    for (const auto* item : items) out.push_back(item->name);
    return out;
  };
  const schema::Type& query = *schema->query_type();
  EXPECT_THAT(names(introspection.Fields(query, false)), ElementsAre("now"));
  EXPECT_THAT(names(introspection.Fields(query, true)),
              ElementsAre("now", "before"));
  const schema::Type& mood = *schema->FindType("Mood");
  EXPECT_THAT(names(introspection.EnumValues(mood, false)),
              ElementsAre("CALM"));
  EXPECT_THAT(names(introspection.EnumValues(mood, true)),
              ElementsAre("CALM", "OLD"));
}

TEST(IntrospectionTest, BindsOnlyToABoundSchemaOfItsOwnSchema) {
  auto schema = BuildOrDie("type Query { a: Int }");
  auto other = BuildOrDie("type Query { b: Int }");
  ASSERT_NE(schema, nullptr);
  ASSERT_NE(other, nullptr);
  Introspection introspection(*schema);

  execution::BoundSchema executable(*schema);
  ASSERT_TRUE(introspection.Bind(executable).ok());
  for (const char* type : {"__Schema", "__Type", "__Field", "__InputValue",
                           "__EnumValue", "__Directive"}) {
    for (const schema::Field& field : schema->FindType(type)->fields) {
      EXPECT_NE(executable.Find(&field), nullptr) << type << "." << field.name;
    }
  }
  EXPECT_NE(executable.Find(&schema->schema_meta_field()), nullptr);
  EXPECT_NE(executable.Find(&schema->type_meta_field()), nullptr);

  execution::BoundSchema foreign(*other);
  EXPECT_FALSE(introspection.Bind(foreign).ok());
}

}  // namespace
}  // namespace graphql::introspection
