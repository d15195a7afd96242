// Every variable is used only where its type is allowed: a nullable
// variable stands in a non-null position only when the variable or the
// position has a non-null default.
#include <fmt/format.h>

#include <string_view>
#include <unordered_map>

#include "graphql/schema/type_relations.h"
#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT
using schema::Type;

bool AllowedUsage(const schema::Schema& schema, const Type* variable_type,
                  const Value* variable_default, const Type* location_type,
                  const Value* location_default) {
  if (location_type->IsNonNull() && !variable_type->IsNonNull()) {
    const bool has_variable_default =
        variable_default != nullptr &&
        variable_default->kind != Kind::kNullValue;
    if (!has_variable_default && location_default == nullptr) return false;
    return schema::IsTypeSubTypeOf(schema, variable_type,
                                   location_type->of_type);
  }
  return schema::IsTypeSubTypeOf(schema, variable_type, location_type);
}

class VariablesInAllowedPosition : public Rule {
 public:
  explicit VariablesInAllowedPosition(ValidationContext& context)
      : Rule(context, {Kind::kOperationDefinition, Kind::kVariableDefinition},
             {Kind::kOperationDefinition}),
        definitions_(context.arena()) {}

  bool Enter(const Node& node) override {
    if (node.kind == Kind::kOperationDefinition) {
      definitions_.clear();
    } else {
      const auto& definition = static_cast<const VariableDefinition&>(node);
      definitions_[definition.variable->name.value] = &definition;
    }
    return true;
  }

  void Leave(const Node& node) override {
    const auto* usages = context_.GetRecursiveVariableUsages(
        static_cast<const OperationDefinition*>(&node));
    if (usages == nullptr) return;
    for (const VariableUsage& usage : *usages) {
      const std::string_view name = usage.node->name.value;
      auto it = definitions_.find(name);
      if (it == definitions_.end() || usage.type == nullptr) continue;
      const VariableDefinition& definition = *it->second;
      const Type* variable_type = context_.types().FromAst(definition.type);
      if (variable_type == nullptr ||
          AllowedUsage(context_.schema(), variable_type,
                       definition.default_value, usage.type,
                       usage.default_value)) {
        continue;
      }
      context_.ReportError(
          fmt::format("Variable \"${}\" of type \"{}\" used in position "
                      "expecting type \"{}\".",
                      name, variable_type->ToString(), usage.type->ToString()),
          {definition.loc, usage.node->loc});
    }
  }

 private:
  std::pmr::unordered_map<std::string_view, const VariableDefinition*>
      definitions_;
};

}  // namespace

RulePtr MakeVariablesInAllowedPositionRule(ValidationContext& context) {
  return MakeRule<VariablesInAllowedPosition>(context);
}

}  // namespace graphql::validation::rules
