// Every variable an operation defines is used, in it or in the fragments it
// reaches.
#include <fmt/format.h>

#include <unordered_set>
#include <vector>

#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class NoUnusedVariables : public Rule {
 public:
  explicit NoUnusedVariables(ValidationContext& context)
      : Rule(context, {Kind::kOperationDefinition, Kind::kVariableDefinition},
             {Kind::kOperationDefinition}),
        definitions_(context.arena()) {}

  bool Enter(const Node& node) override {
    if (node.kind == Kind::kOperationDefinition) {
      definitions_.clear();
    } else {
      definitions_.push_back(static_cast<const VariableDefinition*>(&node));
    }
    return true;
  }

  void Leave(const Node& node) override {
    const auto& operation = static_cast<const OperationDefinition&>(node);
    const auto* usages = context_.GetRecursiveVariableUsages(&operation);
    if (usages == nullptr) return;
    std::pmr::unordered_set<std::string_view> used(context_.arena());
    for (const VariableUsage& usage : *usages)
      used.insert(usage.node->name.value);
    for (const VariableDefinition* definition : definitions_) {
      const std::string_view name = definition->variable->name.value;
      if (used.contains(name)) continue;
      context_.ReportError(
          operation.name.empty()
              ? fmt::format("Variable \"${}\" is never used.", name)
              : fmt::format("Variable \"${}\" is never used in operation "
                            "\"{}\".",
                            name, operation.name.value),
          *definition);
    }
  }

 private:
  std::pmr::vector<const VariableDefinition*> definitions_;
};

}  // namespace

RulePtr MakeNoUnusedVariablesRule(ValidationContext& context) {
  return MakeRule<NoUnusedVariables>(context);
}

}  // namespace graphql::validation::rules
