#include "graphql/language/ast.h"

#include <iterator>
#include <utility>

namespace graphql::language {

namespace {

constexpr std::string_view kKindNames[] = {
    "Document",
    "OperationDefinition",
    "VariableDefinition",
    "SelectionSet",
    "Field",
    "Argument",
    "FragmentSpread",
    "InlineFragment",
    "FragmentDefinition",
    "Variable",
    "IntValue",
    "FloatValue",
    "StringValue",
    "BooleanValue",
    "NullValue",
    "EnumValue",
    "ListValue",
    "ObjectValue",
    "ObjectField",
    "Directive",
    "NamedType",
    "ListType",
    "NonNullType",
    "OperationTypeDefinition",
    "FieldDefinition",
    "InputValueDefinition",
    "EnumValueDefinition",
    "SchemaDefinition",
    "ScalarTypeDefinition",
    "ObjectTypeDefinition",
    "InterfaceTypeDefinition",
    "UnionTypeDefinition",
    "EnumTypeDefinition",
    "InputObjectTypeDefinition",
    "DirectiveDefinition",
    "SchemaExtension",
    "ScalarTypeExtension",
    "ObjectTypeExtension",
    "InterfaceTypeExtension",
    "UnionTypeExtension",
    "EnumTypeExtension",
    "InputObjectTypeExtension",
};
static_assert(static_cast<size_t>(Kind::kInputObjectTypeExtension) + 1 ==
              std::size(kKindNames));

// The root of a document that has not been parsed (yet): no definitions.
const DocumentNode kEmptyDocument{{Kind::kDocument, {1, 1, 0}}, {}};

}  // namespace

std::string_view KindName(Kind kind) {
  auto index = static_cast<size_t>(kind);
  return index < std::size(kKindNames) ? kKindNames[index] : std::string_view();
}

std::string_view OperationTypeName(OperationType type) {
  switch (type) {
    case OperationType::kQuery:
      return "query";
    case OperationType::kMutation:
      return "mutation";
    case OperationType::kSubscription:
      return "subscription";
  }
  return "query";
}

Document::Document(std::string source, std::string source_name)
    : source_(std::move(source)),
      source_name_(std::move(source_name)),
      root_(&kEmptyDocument) {}

Document::Document(std::string source, std::string source_name,
                   size_t arena_hint)
    : source_(std::move(source)),
      source_name_(std::move(source_name)),
      arena_(arena_hint),
      root_(&kEmptyDocument) {}

}  // namespace graphql::language
