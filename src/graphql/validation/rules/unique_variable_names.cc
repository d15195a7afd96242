// Variable names are unique within an operation.
#include <fmt/format.h>

#include "graphql/validation/duplicate_names.h"
#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class UniqueVariableNames : public Rule {
 public:
  explicit UniqueVariableNames(ValidationContext& context)
      : Rule(context, {Kind::kOperationDefinition}, {}) {}

  bool Enter(const Node& node) override {
    ForEachRepeatedName(
        static_cast<const OperationDefinition&>(node).variable_definitions,
        [](const VariableDefinition* definition) -> const Name& {
          return definition->variable->name;
        },
        context_.arena(),
        [this](std::string_view name, std::vector<SourceLocation> locations) {
          context_.ReportError(
              fmt::format("There can be only one variable named \"${}\".",
                          name),
              std::move(locations));
        });
    return true;
  }
};

}  // namespace

RulePtr MakeUniqueVariableNamesRule(ValidationContext& context) {
  return MakeRule<UniqueVariableNames>(context);
}

}  // namespace graphql::validation::rules
