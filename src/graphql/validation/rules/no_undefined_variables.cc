// Every variable used by an operation, in it or in the fragments it
// reaches, is defined by that operation.
#include <fmt/format.h>

#include <unordered_set>

#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class NoUndefinedVariables : public Rule {
 public:
  explicit NoUndefinedVariables(ValidationContext& context)
      : Rule(context, {Kind::kOperationDefinition, Kind::kVariableDefinition},
             {Kind::kOperationDefinition}),
        defined_(context.arena()) {}

  bool Enter(const Node& node) override {
    if (node.kind == Kind::kOperationDefinition) {
      defined_.clear();
    } else {
      defined_.insert(
          static_cast<const VariableDefinition&>(node).variable->name.value);
    }
    return true;
  }

  void Leave(const Node& node) override {
    const auto& operation = static_cast<const OperationDefinition&>(node);
    const auto* usages = context_.GetRecursiveVariableUsages(&operation);
    if (usages == nullptr) return;
    for (const VariableUsage& usage : *usages) {
      const std::string_view name = usage.node->name.value;
      if (defined_.contains(name)) continue;
      context_.ReportError(
          operation.name.empty()
              ? fmt::format("Variable \"${}\" is not defined.", name)
              : fmt::format("Variable \"${}\" is not defined by operation "
                            "\"{}\".",
                            name, operation.name.value),
          {usage.node->loc, operation.loc});
    }
  }

 private:
  std::pmr::unordered_set<std::string_view> defined_;
};

}  // namespace

RulePtr MakeNoUndefinedVariablesRule(ValidationContext& context) {
  return MakeRule<NoUndefinedVariables>(context);
}

}  // namespace graphql::validation::rules
