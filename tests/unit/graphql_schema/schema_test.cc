#include "graphql/schema/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace graphql::schema {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

std::unique_ptr<Schema> BuildOrDie(std::vector<Source> sources) {
  auto built = Schema::Build(sources);
  EXPECT_TRUE(built.ok()) << built.error().message;
  return built.ok() ? std::move(built).value() : nullptr;
}

std::string BuildError(std::vector<Source> sources) {
  auto built = Schema::Build(sources);
  if (built.ok()) return "<built>";
  return built.error().message;
}

// The program's own schema files, read from the checkout so that these
// tests follow every edit of them.
std::vector<Source> ProgramSources() {
  const char* root = std::getenv("ABSENSI_SOURCE_DIR");
  std::string dir = std::string(root ? root : ".") + "/graphqls/";
  std::vector<Source> sources;
  for (const char* file :
       {"schema.graphqls", "staff.graphqls", "transabsensi.graphqls"}) {
    std::ifstream in(dir + file);
    EXPECT_TRUE(in) << "cannot read " << dir << file
                    << " (set ABSENSI_SOURCE_DIR)";
    std::stringstream text;
    text << in.rdbuf();
    sources.push_back({std::string("../graphqls/") + file, text.str()});
  }
  return sources;
}

std::vector<std::string> FieldNames(const Type* type) {
  std::vector<std::string> names;
  for (const Field& field : type->fields) names.push_back(field.name);
  return names;
}

// "name: Type" for each argument, in order.
std::vector<std::string> Signature(const Field& field) {
  std::vector<std::string> out;
  for (const InputValue& argument : field.arguments) {
    out.push_back(argument.name + ": " + argument.type->ToString());
  }
  return out;
}

class ProgramSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    schema_ = BuildOrDie(ProgramSources());
    ASSERT_NE(schema_, nullptr);
  }
  const Type* Find(std::string_view name) {
    const Type* type = schema_->FindType(name);
    EXPECT_NE(type, nullptr) << name;
    return type;
  }
  std::unique_ptr<Schema> schema_;
};

TEST_F(ProgramSchemaTest, RootsCarryTheirFieldsInSourceOrder) {
  const Type* query = schema_->query_type();
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->name, "Query");
  EXPECT_EQ(query->kind, TypeKind::kObject);
  EXPECT_THAT(FieldNames(query),
              ElementsAre("searchStaffByEmail", "staffGetByStaffId",
                          "staffListBySearch", "queryCheckDistance"));
  const Type* mutation = schema_->mutation_type();
  ASSERT_NE(mutation, nullptr);
  EXPECT_EQ(mutation->name, "Mutation");
  EXPECT_THAT(FieldNames(mutation),
              ElementsAre("loginAttendance", "mutationClockInAttendance",
                          "mutationClockOutAttendance"));
  EXPECT_EQ(schema_->subscription_type(), nullptr);
  EXPECT_EQ(schema_->RootType(language::OperationType::kSubscription), nullptr);
  EXPECT_EQ(schema_->RootType(language::OperationType::kMutation), mutation);
}

TEST_F(ProgramSchemaTest, RootFieldSignatures) {
  const std::vector<std::string> clock = {
      "T_TransactionM_StaffID: String!",
      "T_TransactionM_CompanyID: String!",
      "T_TransactionCurrentLatitude: String!",
      "T_TransactionCurrentLongitude: String!",
      "T_TransactionCurrentDistance: String!",
      "T_TransactionSelfiePhoto: String",
      "token: String!",
      "isSelfie: String!"};
  struct Case {
    const char* type;
    const char* field;
    std::vector<std::string> arguments;
    const char* result;
  };
  const Case cases[] = {
      {"Query", "searchStaffByEmail", {"email: String!"}, "Staff!"},
      {"Query", "staffGetByStaffId", {"staff_id: ID!"}, "Staff!"},
      {"Query",
       "staffListBySearch",
       {"search: String", "page: Int", "maxPerPage: Int"},
       "[Staff!]!"},
      {"Query",
       "queryCheckDistance",
       {"M_StaffID: String!", "M_CompanyID: String!",
        "CurrentLatitude: String!", "CurrentLongitude: String!"},
       "TransAbsensiCheckDistanceResponse!"},
      {"Mutation",
       "loginAttendance",
       {"email: String!", "id_google_sign_in: String!"},
       "Staff!"},
      {"Mutation", "mutationClockInAttendance", clock, "TransAbsensiResponse!"},
      {"Mutation", "mutationClockOutAttendance", clock,
       "TransAbsensiResponse!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "." + c.field);
    const Field* field = Find(c.type)->FindField(c.field);
    ASSERT_NE(field, nullptr);
    EXPECT_THAT(Signature(*field), ElementsAreArray(c.arguments));
    EXPECT_EQ(field->type->ToString(), c.result);
    EXPECT_EQ(field->description, std::nullopt);
    for (const InputValue& argument : field->arguments) {
      EXPECT_EQ(argument.description, std::nullopt);
      EXPECT_EQ(argument.default_value, nullptr);
    }
  }
}

TEST_F(ProgramSchemaTest, RecordTypesHaveTheirFieldsAndNoDescriptions) {
  struct Case {
    const char* type;
    std::vector<std::string> fields;  // "name: Type"
  };
  const Case cases[] = {
      {"Staff",
       {"staff_id: ID!", "nip: String!", "name: String!", "email: String!",
        "phone_number: String", "company_id: ID!", "company_name: String",
        "is_active: String", "is_login: String", "token: String",
        "expired: String", "id_google_sign_in: String!",
        "display_name_google_sign_in: String", "created_at: String",
        "last_updated_at: String"}},
      {"TokenResponse", {"token: String", "message: String"}},
      {"TransAbsensiResponse", {"status: String", "message: String"}},
      {"TransAbsensiCheckDistanceResponse",
       {"status: String", "message: String", "selfie: String",
        "max_distance: String", "current_distance: String", "unit: String"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const Type* type = Find(c.type);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->kind, TypeKind::kObject);
    EXPECT_EQ(type->description, std::nullopt);
    std::vector<std::string> fields;
    for (const Field& field : type->fields) {
      fields.push_back(field.name + ": " + field.type->ToString());
      EXPECT_TRUE(field.arguments.empty());
      EXPECT_FALSE(field.is_deprecated);
    }
    EXPECT_THAT(fields, ElementsAreArray(c.fields));
  }
  // The program adds types and nothing else: no scalar, enum, input or
  // directive of its own.
  std::vector<std::string> program_types;
  for (const Type* type : schema_->types()) {
    if (type->kind != TypeKind::kScalar && type->name.rfind("__", 0) != 0) {
      program_types.push_back(type->name);
    }
  }
  EXPECT_THAT(program_types,
              ::testing::UnorderedElementsAre(
                  "Staff", "TokenResponse", "Query", "Mutation",
                  "TransAbsensiResponse", "TransAbsensiCheckDistanceResponse"));
  EXPECT_EQ(schema_->directives().size(), 5u);
}

TEST_F(ProgramSchemaTest, MetaFieldsAreFoundButNotListed) {
  const Type* query = schema_->query_type();
  const Type* staff = Find("Staff");
  const Field* schema_field = schema_->FindField(query, "__schema");
  ASSERT_NE(schema_field, nullptr);
  EXPECT_EQ(schema_field->type->ToString(), "__Schema!");
  EXPECT_EQ(schema_field->type->of_type, Find("__Schema"));
  const Field* type_field = schema_->FindField(query, "__type");
  ASSERT_NE(type_field, nullptr);
  EXPECT_EQ(type_field->type, Find("__Type"));
  EXPECT_THAT(Signature(*type_field), ElementsAre("name: String!"));
  for (const Type* parent : {query, schema_->mutation_type(), staff}) {
    const Field* typename_field = schema_->FindField(parent, "__typename");
    ASSERT_NE(typename_field, nullptr) << parent->name;
    EXPECT_EQ(typename_field->type->ToString(), "String!");
  }
  // Only the query root answers __schema and __type; leaves have no
  // __typename; nothing of this is a listed field.
  EXPECT_EQ(schema_->FindField(staff, "__schema"), nullptr);
  EXPECT_EQ(schema_->FindField(schema_->mutation_type(), "__type"), nullptr);
  EXPECT_EQ(schema_->FindField(Find("String"), "__typename"), nullptr);
  EXPECT_EQ(query->FindField("__schema"), nullptr);
  EXPECT_EQ(query->FindField("__typename"), nullptr);
  EXPECT_EQ(schema_->FindField(query, "nope"), nullptr);
  EXPECT_EQ(schema_->FindField(query, "queryCheckDistance"),
            query->FindField("queryCheckDistance"));
}

TEST_F(ProgramSchemaTest, WrappersAreInterned) {
  const Type* string_type = Find("String");
  const Type* non_null = schema_->FindNonNullOf(string_type);
  ASSERT_NE(non_null, nullptr);
  EXPECT_EQ(Find("Staff")->FindField("nip")->type, non_null);
  EXPECT_EQ(Find("Query")
                ->FindField("searchStaffByEmail")
                ->FindArgument("email")
                ->type,
            non_null);
  const Type* list = Find("Query")->FindField("staffListBySearch")->type;
  EXPECT_EQ(list->kind, TypeKind::kNonNull);
  EXPECT_EQ(list->of_type->kind, TypeKind::kList);
  EXPECT_EQ(list->Named(), Find("Staff"));
  EXPECT_EQ(schema_->FindListOf(schema_->FindNonNullOf(Find("Staff"))),
            list->of_type);
  // Never spelled anywhere, so never interned.
  EXPECT_EQ(schema_->FindListOf(Find("Float")), nullptr);
}

// The prelude as clients see it through introspection.
class PreludeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    schema_ = BuildOrDie({{"q.graphqls", "type Query { a: Int }"}});
    ASSERT_NE(schema_, nullptr);
  }
  std::unique_ptr<Schema> schema_;
};

TEST_F(PreludeTest, HoldsExactlyTheStandardTypesAndDirectives) {
  std::vector<std::string> types;
  for (const Type* type : schema_->types()) types.push_back(type->name);
  EXPECT_THAT(types, ElementsAre("Int", "Float", "String", "Boolean", "ID",
                                 "__Schema", "__Type", "__TypeKind", "__Field",
                                 "__InputValue", "__EnumValue", "__Directive",
                                 "__DirectiveLocation", "Query"));
  struct DirectiveCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<DirectiveLocation> locations;
  };
  using L = DirectiveLocation;
  const DirectiveCase expected[] = {
      {"include",
       {"if: Boolean!"},
       {L::kField, L::kFragmentSpread, L::kInlineFragment}},
      {"skip",
       {"if: Boolean!"},
       {L::kField, L::kFragmentSpread, L::kInlineFragment}},
      {"deprecated",
       {"reason: String"},
       {L::kFieldDefinition, L::kArgumentDefinition, L::kInputFieldDefinition,
        L::kEnumValue, L::kDirectiveDefinition}},
      {"specifiedBy", {"url: String!"}, {L::kScalar}},
      {"defer",
       {"if: Boolean", "label: String"},
       {L::kFragmentSpread, L::kInlineFragment}},
  };
  ASSERT_EQ(schema_->directives().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Directive* directive = schema_->directives()[i];
    SCOPED_TRACE(directive->name);
    EXPECT_EQ(directive->name, expected[i].name);
    EXPECT_EQ(schema_->FindDirective(expected[i].name), directive);
    EXPECT_FALSE(directive->is_repeatable);
    EXPECT_TRUE(directive->description.has_value());
    std::vector<std::string> arguments;
    for (const InputValue& argument : directive->arguments) {
      arguments.push_back(argument.name + ": " + argument.type->ToString());
    }
    EXPECT_THAT(arguments, ElementsAreArray(expected[i].arguments));
    EXPECT_THAT(directive->locations, ElementsAreArray(expected[i].locations));
  }
  EXPECT_EQ(schema_->FindDirective("oneOf"), nullptr);

  const auto* reason =
      schema_->FindDirective("deprecated")->FindArgument("reason");
  ASSERT_NE(reason->default_value, nullptr);
  EXPECT_EQ(reason->default_value->As<language::StringValue>()->value,
            "No longer supported");
  const auto* defer_if = schema_->FindDirective("defer")->FindArgument("if");
  ASSERT_NE(defer_if->default_value, nullptr);
  EXPECT_TRUE(defer_if->default_value->As<language::BooleanValue>()->value);
}

TEST_F(PreludeTest, IntrospectionTypesHaveTheStandardMembers) {
  struct Case {
    const char* type;
    std::vector<std::string> fields;  // "name: Type" or "name(args): Type"
  };
  const Case cases[] = {
      {"__Schema",
       {"description: String", "types: [__Type!]!", "queryType: __Type!",
        "mutationType: __Type", "subscriptionType: __Type",
        "directives: [__Directive!]!"}},
      {"__Type",
       {"kind: __TypeKind!", "name: String", "description: String",
        "specifiedByURL: String",
        "fields(includeDeprecated: Boolean = false): [__Field!]",
        "interfaces: [__Type!]", "possibleTypes: [__Type!]",
        "enumValues(includeDeprecated: Boolean = false): [__EnumValue!]",
        "inputFields: [__InputValue!]", "ofType: __Type"}},
      {"__Field",
       {"name: String!", "description: String", "args: [__InputValue!]!",
        "type: __Type!", "isDeprecated: Boolean!",
        "deprecationReason: String"}},
      {"__InputValue",
       {"name: String!", "description: String", "type: __Type!",
        "defaultValue: String"}},
      {"__EnumValue",
       {"name: String!", "description: String", "isDeprecated: Boolean!",
        "deprecationReason: String"}},
      {"__Directive",
       {"name: String!", "description: String", "isRepeatable: Boolean!",
        "locations: [__DirectiveLocation!]!", "args: [__InputValue!]!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const Type* type = schema_->FindType(c.type);
    ASSERT_NE(type, nullptr);
    EXPECT_TRUE(type->description.has_value());
    std::vector<std::string> fields;
    for (const Field& field : type->fields) {
      std::string text = field.name;
      for (const InputValue& argument : field.arguments) {
        EXPECT_EQ(argument.default_value->As<language::BooleanValue>()->value,
                  false);
        text += "(" + argument.name + ": " + argument.type->ToString() +
                " = false)";
      }
      fields.push_back(text + ": " + field.type->ToString());
    }
    EXPECT_THAT(fields, ElementsAreArray(c.fields));
  }

  std::vector<std::string> kinds;
  for (const EnumValue& value : schema_->FindType("__TypeKind")->enum_values) {
    kinds.push_back(value.name);
  }
  EXPECT_THAT(kinds, ElementsAre("SCALAR", "OBJECT", "INTERFACE", "UNION",
                                 "ENUM", "INPUT_OBJECT", "LIST", "NON_NULL"));
  // Every location the enum names has the same spelling as the C++ side.
  const Type* locations = schema_->FindType("__DirectiveLocation");
  ASSERT_EQ(locations->enum_values.size(), 20u);
  for (size_t i = 0; i < locations->enum_values.size(); ++i) {
    EXPECT_EQ(locations->enum_values[i].name,
              DirectiveLocationName(static_cast<DirectiveLocation>(i)));
    EXPECT_EQ(DirectiveLocationFromName(locations->enum_values[i].name),
              static_cast<DirectiveLocation>(i));
  }
  for (size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(TypeKindName(static_cast<TypeKind>(i)), kinds[i]);
  }
}

TEST_F(PreludeTest, ScalarDescriptionsAreTheStandardTexts) {
  EXPECT_EQ(schema_->FindType("Boolean")->description,
            "The `Boolean` scalar type represents `true` or `false`.");
  EXPECT_THAT(*schema_->FindType("ID")->description,
              HasSubstr("any string (such as `\"4\"`) or integer (such as "
                        "`4`) input value will be accepted as an ID."));
  EXPECT_EQ(schema_->FindType("Int")->specified_by_url, std::nullopt);
}

TEST(SchemaBuildTest, DeprecationAndSpecifiedByAreApplied) {
  auto schema = BuildOrDie({{"s.graphqls", R"(
    scalar Date @specifiedBy(url: "https://example.com/date")
    enum Color { RED GREEN @deprecated BLUE @deprecated(reason: "gone") }
    type Query {
      plain: Int
      old: Int @deprecated
      why: Int @deprecated(reason: "use plain")
      notReally: Int @deprecated(reason: null)
      when: Date
      color: Color
    }
  )"}});
  ASSERT_NE(schema, nullptr);
  const Type* query = schema->query_type();
  struct Case {
    const char* field;
    bool deprecated;
    std::optional<std::string> reason;
  };
  const Case cases[] = {{"plain", false, std::nullopt},
                        {"old", true, "No longer supported"},
                        {"why", true, "use plain"},
                        {"notReally", false, std::nullopt}};
  for (const Case& c : cases) {
    const Field* field = query->FindField(c.field);
    EXPECT_EQ(field->is_deprecated, c.deprecated) << c.field;
    EXPECT_EQ(field->deprecation_reason, c.reason) << c.field;
  }
  const Type* color = schema->FindType("Color");
  EXPECT_FALSE(color->FindEnumValue("RED")->is_deprecated);
  EXPECT_EQ(color->FindEnumValue("GREEN")->deprecation_reason,
            "No longer supported");
  EXPECT_EQ(color->FindEnumValue("BLUE")->deprecation_reason, "gone");
  EXPECT_EQ(schema->FindType("Date")->specified_by_url,
            "https://example.com/date");
}

TEST(SchemaBuildTest, AbstractTypesKnowTheirSubTypes) {
  auto schema = BuildOrDie({{"s.graphqls", R"(
    interface Node { id: ID! }
    interface Named implements Node { id: ID! name: String }
    type User implements Node & Named { id: ID! name: String }
    type Group implements Node { id: ID! }
    type Other { id: ID! }
    union Member = User | Group
    type Query { node: Node member: Member }
  )"}});
  ASSERT_NE(schema, nullptr);
  auto type = [&](const char* name) { return schema->FindType(name); };
  std::vector<std::string> node_types;
  for (const Type* t : type("Node")->possible_types) {
    node_types.push_back(t->name);
  }
  EXPECT_THAT(node_types, ElementsAre("User", "Group"));
  EXPECT_EQ(type("Member")->possible_types.size(), 2u);
  EXPECT_THAT(type("User")->interfaces,
              ElementsAre(type("Node"), type("Named")));
  struct Case {
    const char* abstract;
    const char* sub;
    bool expected;
  };
  const Case cases[] = {
      {"Node", "User", true},     {"Node", "Named", true},
      {"Node", "Group", true},    {"Node", "Other", false},
      {"Named", "Group", false},  {"Member", "User", true},
      {"Member", "Other", false}, {"Node", "Node", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(schema->IsSubType(type(c.abstract), type(c.sub)), c.expected)
        << c.abstract << " > " << c.sub;
  }
}

TEST(SchemaBuildTest, ExplicitSchemaDefinitionNamesTheRoots) {
  auto schema = BuildOrDie({{"s.graphqls", R"(
    """The service."""
    schema { query: Root mutation: Change }
    type Root { a: Int }
    type Change { b: Int }
    type Query { ignored: Int }
  )"}});
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(schema->query_type()->name, "Root");
  EXPECT_EQ(schema->mutation_type()->name, "Change");
  EXPECT_EQ(schema->description(), "The service.");
  EXPECT_NE(schema->FindField(schema->query_type(), "__schema"), nullptr);
  EXPECT_EQ(schema->FindField(schema->FindType("Query"), "__schema"), nullptr);
}

TEST(SchemaBuildTest, ErrorsNameSourceLineAndColumn) {
  struct Case {
    const char* name;
    const char* sdl;
    const char* error;
  };
  const Case cases[] = {
      {"unknown type", "type Query {\n  a: Strin\n}",
       "s.graphqls:2:6: Unknown type \"Strin\"."},
      {"unknown type in list argument", "type Query { a(x: [Nope!]): Int }",
       "s.graphqls:1:20: Unknown type \"Nope\"."},
      {"duplicate field across extensions",
       "type Query { a: Int }\nextend type Query { a: Int }",
       "s.graphqls:2:21: Field \"Query.a\" can only be defined once."},
      {"duplicate type", "type Query { a: Int }\ntype Query { b: Int }",
       "s.graphqls:2:6: There can be only one type named \"Query\"."},
      {"redefined built-in scalar", "scalar String\ntype Query { a: Int }",
       "s.graphqls:1:8: There can be only one type named \"String\"."},
      {"duplicate argument", "type Query { a(x: Int, x: Int): Int }",
       "s.graphqls:1:24: Argument \"Query.a(x:)\" can only be defined once."},
      {"duplicate enum value", "enum E { A A }\ntype Query { e: E }",
       "s.graphqls:1:12: Enum value \"E.A\" can only be defined once."},
      {"scalar extended as an object",
       "scalar Date\nextend type Date { a: Int }\ntype Query { a: Int }",
       "s.graphqls:2:13: Cannot extend non-object type \"Date\"."},
      {"object extended as an enum",
       "type Query { a: Int }\nextend enum Query { A }",
       "s.graphqls:2:13: Cannot extend non-enum type \"Query\"."},
      {"undeclared enum extended", "extend enum E { A }\ntype Query { a: Int }",
       "s.graphqls:1:13: Cannot extend type \"E\" because it is not "
       "defined."},
      {"input type as a field result",
       "input I { a: Int }\ntype Query { f: I }",
       "s.graphqls:2:17: The type of Query.f must be Output Type but got: "
       "I."},
      {"object type as an argument",
       "type O { a: Int }\ntype Query { f(o: [O]): Int }",
       "s.graphqls:2:19: The type of Query.f(o:) must be Input Type but got: "
       "[O]."},
      {"object type as an input field",
       "type O { a: Int }\ninput I { o: O! }\ntype Query { f(i: I): Int }",
       "s.graphqls:2:14: The type of I.o must be Input Type but got: O!."},
      {"unknown directive", "type Query { a: Int @cached }",
       "s.graphqls:1:21: Unknown directive \"@cached\"."},
      {"directive at the wrong place", "type Query @deprecated { a: Int }",
       "s.graphqls:1:12: Directive \"@deprecated\" may not be used on "
       "OBJECT."},
      {"required directive argument left out",
       "scalar Date @specifiedBy\ntype Query { a: Date }",
       "s.graphqls:1:13: Directive \"@specifiedBy\" argument \"url\" of type "
       "\"String!\" is required, but it was not provided."},
      {"unknown directive argument",
       "type Query { a: Int @deprecated(why: \"x\") }",
       "s.graphqls:1:33: Unknown argument \"why\" on directive "
       "\"@deprecated\"."},
      {"directive repeated", "type Query { a: Int @deprecated @deprecated }",
       "s.graphqls:1:33: The directive \"@deprecated\" can only be used once "
       "at this location."},
      {"deprecation reason not a string",
       "type Query { a: Int @deprecated(reason: 5) }",
       "s.graphqls:1:41: Argument \"reason\" has invalid value 5."},
      {"duplicate directive definition",
       "directive @skip(if: Boolean!) on FIELD\ntype Query { a: Int }",
       "s.graphqls:1:12: There can be only one directive named \"@skip\"."},
      {"no query root", "type Mutation { a: Int }",
       "s.graphqls: Query root type must be provided."},
      {"query root not an object", "schema { query: Q }\nscalar Q",
       "s.graphqls:1:17: Query root type must be Object type, it cannot be "
       "Q."},
      {"reserved name", "type Query { __secret: Int }",
       "s.graphqls:1:14: Name \"__secret\" must not begin with \"__\", which "
       "is reserved by GraphQL introspection."},
      {"object without fields", "type Query { a: Int }\ntype Empty",
       "s.graphqls:2:1: Type Empty must define one or more fields."},
      {"interface field missing",
       "interface Node { id: ID! }\ntype User implements Node { name: String "
       "}\ntype Query { u: User }",
       "s.graphqls:2:22: Interface field Node.id expected but User does not "
       "provide it."},
      {"interface field of another type",
       "interface Node { id: ID! }\ntype User implements Node { id: String "
       "}\ntype Query { u: User }",
       "s.graphqls:2:29: Interface field Node.id expects type ID! but User.id "
       "is type String."},
      {"implementing an object",
       "type A { a: Int }\ntype Query implements A "
       "{ a: Int }",
       "s.graphqls:2:23: Type Query must only implement Interface types, it "
       "cannot implement A."},
      {"union of a scalar", "union U = Int\ntype Query { u: U }",
       "s.graphqls:1:11: Union type U can only include Object types, it "
       "cannot include Int."},
      {"input cycle", "input I { self: I! }\ntype Query { f(i: I): Int }",
       "s.graphqls:1:1: Cannot reference Input Object \"I\" within itself "
       "through a series of non-null fields: \"self\"."},
      {"required argument deprecated",
       "type Query { f(a: Int! @deprecated): Int }",
       "s.graphqls:1:16: Required argument Query.f(a:) cannot be "
       "deprecated."},
      {"syntax error", "type Query {",
       "s.graphqls:1:13: Syntax Error: Expected Name, found <EOF>."},
      {"operation in a schema source", "type Query { a: Int }\n{ a }",
       "s.graphqls:2:1: A schema source may hold only type-system "
       "definitions, not OperationDefinition."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildError({{"s.graphqls", c.sdl}}), c.error) << c.name;
  }
}

TEST(SchemaBuildTest, EveryProblemIsReportedAtOnceWithItsOwnSource) {
  std::string error = BuildError({
      {"a.graphqls", "type Query { a: Nope }"},
      {"b.graphqls", "extend type Query { b: AlsoNope }"},
  });
  EXPECT_EQ(error,
            "a.graphqls:1:17: Unknown type \"Nope\".\n"
            "b.graphqls:1:24: Unknown type \"AlsoNope\".");
}

TEST(SchemaBuildTest, ExtensionsAcrossSourcesAppendInOrder) {
  auto schema = BuildOrDie({
      {"a.graphqls", "extend type Query { first: Int }"},
      {"b.graphqls", ""},
      {"c.graphqls",
       "extend type Query { second: Int }\ntype Query2 { x: Int }"},
  });
  ASSERT_NE(schema, nullptr);
  EXPECT_THAT(FieldNames(schema->query_type()), ElementsAre("first", "second"));
}

}  // namespace
}  // namespace graphql::schema
