// Every directive is defined and used at a location it allows.
#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

// The location name of a directive applied to `node`; `grandparent` tells
// input fields from arguments. Empty for nodes that take no directives.
std::string_view LocationOf(const Node& node, const Node* grandparent) {
  switch (node.kind) {
    case Kind::kOperationDefinition:
      switch (static_cast<const OperationDefinition&>(node).operation) {
        case OperationType::kQuery:
          return "QUERY";
        case OperationType::kMutation:
          return "MUTATION";
        case OperationType::kSubscription:
          return "SUBSCRIPTION";
      }
      return {};
    case Kind::kField:
      return "FIELD";
    case Kind::kFragmentSpread:
      return "FRAGMENT_SPREAD";
    case Kind::kInlineFragment:
      return "INLINE_FRAGMENT";
    case Kind::kFragmentDefinition:
      return "FRAGMENT_DEFINITION";
    case Kind::kVariableDefinition:
      return "VARIABLE_DEFINITION";
    case Kind::kSchemaDefinition:
    case Kind::kSchemaExtension:
      return "SCHEMA";
    case Kind::kScalarTypeDefinition:
    case Kind::kScalarTypeExtension:
      return "SCALAR";
    case Kind::kObjectTypeDefinition:
    case Kind::kObjectTypeExtension:
      return "OBJECT";
    case Kind::kFieldDefinition:
      return "FIELD_DEFINITION";
    case Kind::kInterfaceTypeDefinition:
    case Kind::kInterfaceTypeExtension:
      return "INTERFACE";
    case Kind::kUnionTypeDefinition:
    case Kind::kUnionTypeExtension:
      return "UNION";
    case Kind::kEnumTypeDefinition:
    case Kind::kEnumTypeExtension:
      return "ENUM";
    case Kind::kEnumValueDefinition:
      return "ENUM_VALUE";
    case Kind::kInputObjectTypeDefinition:
    case Kind::kInputObjectTypeExtension:
      return "INPUT_OBJECT";
    case Kind::kInputValueDefinition:
      // Only a definition counts: the reference reads arguments of an
      // input object extension's fields as argument definitions too.
      return grandparent != nullptr &&
                     grandparent->kind == Kind::kInputObjectTypeDefinition
                 ? "INPUT_FIELD_DEFINITION"
                 : "ARGUMENT_DEFINITION";
    default:
      return {};
  }
}

class KnownDirectives : public Rule {
 public:
  explicit KnownDirectives(ValidationContext& context)
      : Rule(context, {Kind::kDirective}, {}) {}

  bool Enter(const Node& node) override {
    const std::string_view name =
        static_cast<const Directive&>(node).name.value;
    const Node* applied_to = context_.Ancestor(0);
    const std::string_view location =
        applied_to != nullptr ? LocationOf(*applied_to, context_.Ancestor(1))
                              : std::string_view();
    // A definition in the document itself takes precedence.
    const DirectiveDefinition* local = context_.GetLocalDirective(name);
    bool allowed = false;
    if (local != nullptr) {
      for (const Name* allowed_location : local->locations) {
        allowed |= allowed_location->value == location;
      }
    } else if (const schema::Directive* directive =
                   context_.schema().FindDirective(name)) {
      for (schema::DirectiveLocation l : directive->locations) {
        allowed |= schema::DirectiveLocationName(l) == location;
      }
    } else {
      context_.ReportError(fmt::format("Unknown directive \"@{}\".", name),
                           node);
      return true;
    }
    if (!location.empty() && !allowed) {
      context_.ReportError(
          fmt::format("Directive \"@{}\" may not be used on {}.", name,
                      location),
          node);
    }
    return true;
  }
};

}  // namespace

RulePtr MakeKnownDirectivesRule(ValidationContext& context) {
  return MakeRule<KnownDirectives>(context);
}

}  // namespace graphql::validation::rules
