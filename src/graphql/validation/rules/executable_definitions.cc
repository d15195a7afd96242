// Every definition of a request must be an operation or a fragment.
#include <fmt/format.h>

#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class ExecutableDefinitions : public Rule {
 public:
  explicit ExecutableDefinitions(ValidationContext& context)
      : Rule(context, {Kind::kDocument}, {}) {}

  bool Enter(const Node& node) override {
    for (const Definition* definition :
         static_cast<const DocumentNode&>(node).definitions) {
      if (definition->kind == Kind::kOperationDefinition ||
          definition->kind == Kind::kFragmentDefinition) {
        continue;
      }
      std::string name;
      if (definition->As<SchemaDefinition>() != nullptr) {
        name = "schema";
      } else if (const auto* type = definition->As<TypeDefinition>()) {
        name = fmt::format("\"{}\"", type->name.value);
      } else if (const auto* directive =
                     definition->As<DirectiveDefinition>()) {
        name = fmt::format("\"{}\"", directive->name.value);
      }
      context_.ReportError(
          fmt::format("The {} definition is not executable.", name),
          *definition);
    }
    return false;
  }
};

}  // namespace

RulePtr MakeExecutableDefinitionsRule(ValidationContext& context) {
  return MakeRule<ExecutableDefinitions>(context);
}

}  // namespace graphql::validation::rules
