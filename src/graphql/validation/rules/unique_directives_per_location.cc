// A non-repeatable directive appears at most once per location; a type's
// definition and its extensions count as one location.
#include <fmt/format.h>

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

// The directives of a node, empty for kinds without any.
List<Directive> DirectivesOf(const Node& node) {
  switch (node.kind) {
    case Kind::kOperationDefinition:
      return static_cast<const OperationDefinition&>(node).directives;
    case Kind::kVariableDefinition:
      return static_cast<const VariableDefinition&>(node).directives;
    case Kind::kField:
      return static_cast<const language::Field&>(node).directives;
    case Kind::kFragmentSpread:
      return static_cast<const FragmentSpread&>(node).directives;
    case Kind::kInlineFragment:
      return static_cast<const InlineFragment&>(node).directives;
    case Kind::kFragmentDefinition:
      return static_cast<const FragmentDefinition&>(node).directives;
    case Kind::kSchemaDefinition:
    case Kind::kSchemaExtension:
      return static_cast<const SchemaDefinition&>(node).directives;
    case Kind::kFieldDefinition:
      return static_cast<const FieldDefinition&>(node).directives;
    case Kind::kInputValueDefinition:
      return static_cast<const InputValueDefinition&>(node).directives;
    case Kind::kEnumValueDefinition:
      return static_cast<const EnumValueDefinition&>(node).directives;
    default:
      if (const auto* type = node.As<TypeDefinition>()) return type->directives;
      return {};
  }
}

constexpr KindSet kKindsWithDirectives = {Kind::kOperationDefinition,
                                          Kind::kVariableDefinition,
                                          Kind::kField,
                                          Kind::kFragmentSpread,
                                          Kind::kInlineFragment,
                                          Kind::kFragmentDefinition,
                                          Kind::kSchemaDefinition,
                                          Kind::kSchemaExtension,
                                          Kind::kFieldDefinition,
                                          Kind::kInputValueDefinition,
                                          Kind::kEnumValueDefinition,
                                          Kind::kScalarTypeDefinition,
                                          Kind::kObjectTypeDefinition,
                                          Kind::kInterfaceTypeDefinition,
                                          Kind::kUnionTypeDefinition,
                                          Kind::kEnumTypeDefinition,
                                          Kind::kInputObjectTypeDefinition,
                                          Kind::kScalarTypeExtension,
                                          Kind::kObjectTypeExtension,
                                          Kind::kInterfaceTypeExtension,
                                          Kind::kUnionTypeExtension,
                                          Kind::kEnumTypeExtension,
                                          Kind::kInputObjectTypeExtension};

using Seen = std::pmr::vector<std::pair<std::string_view, SourceLocation>>;

class UniqueDirectivesPerLocation : public Rule {
 public:
  explicit UniqueDirectivesPerLocation(ValidationContext& context)
      : Rule(context, kKindsWithDirectives, {}),
        schema_seen_(context.arena()),
        type_seen_(context.arena()) {}

  bool Enter(const Node& node) override {
    List<Directive> directives = DirectivesOf(node);
    if (directives.empty()) return true;
    Seen local(context_.arena());
    Seen* seen = &local;
    if (node.kind == Kind::kSchemaDefinition ||
        node.kind == Kind::kSchemaExtension) {
      seen = &schema_seen_;
    } else if (const auto* type = node.As<TypeDefinition>()) {
      seen = &type_seen_[type->name.value];
    }
    for (const Directive* directive : directives) {
      const std::string_view name = directive->name.value;
      if (!IsUnique(name)) continue;
      auto it = seen->begin();
      while (it != seen->end() && it->first != name) ++it;
      if (it != seen->end()) {
        context_.ReportError(
            fmt::format("The directive \"@{}\" can only be used once at this "
                        "location.",
                        name),
            {it->second, directive->loc});
      } else {
        seen->emplace_back(name, directive->loc);
      }
    }
    return true;
  }

 private:
  bool IsUnique(std::string_view name) {
    const DirectiveDefinition* local = context_.GetLocalDirective(name);
    if (local != nullptr) return !local->repeatable;
    const schema::Directive* directive = context_.schema().FindDirective(name);
    return directive != nullptr && !directive->is_repeatable;
  }

  Seen schema_seen_;
  std::pmr::unordered_map<std::string_view, Seen> type_seen_;
};

}  // namespace

RulePtr MakeUniqueDirectivesPerLocationRule(ValidationContext& context) {
  return MakeRule<UniqueDirectivesPerLocation>(context);
}

}  // namespace graphql::validation::rules
