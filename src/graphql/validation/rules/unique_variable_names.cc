// Variable names are unique within an operation.
#include <fmt/format.h>

#include <vector>

#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class UniqueVariableNames : public Rule {
 public:
  explicit UniqueVariableNames(ValidationContext& context)
      : Rule(context, {Kind::kOperationDefinition}, {}) {}

  bool Enter(const Node& node) override {
    const auto& definitions =
        static_cast<const OperationDefinition&>(node).variable_definitions;
    // Groups by name, in first-occurrence order; operations rarely define
    // more than a handful of variables.
    std::vector<std::pair<std::string_view, std::vector<SourceLocation>>>
        groups;
    for (const VariableDefinition* definition : definitions) {
      const Name& name = definition->variable->name;
      auto group = groups.begin();
      while (group != groups.end() && group->first != name.value) ++group;
      if (group == groups.end()) {
        groups.emplace_back(name.value, std::vector<SourceLocation>{name.loc});
      } else {
        group->second.push_back(name.loc);
      }
    }
    for (auto& [name, locations] : groups) {
      if (locations.size() > 1) {
        context_.ReportError(
            fmt::format("There can be only one variable named \"${}\".", name),
            std::move(locations));
      }
    }
    return true;
  }
};

}  // namespace

RulePtr MakeUniqueVariableNamesRule(ValidationContext& context) {
  return MakeRule<UniqueVariableNames>(context);
}

}  // namespace graphql::validation::rules
