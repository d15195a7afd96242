// Variables are of input types: scalars, enums and input objects.
#include <fmt/format.h>

#include "graphql/language/printer.h"
#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class VariablesAreInputTypes : public Rule {
 public:
  explicit VariablesAreInputTypes(ValidationContext& context)
      : Rule(context, {Kind::kVariableDefinition}, {}) {}

  bool Enter(const Node& node) override {
    const auto& definition = static_cast<const VariableDefinition&>(node);
    const schema::Type* type = context_.types().FromAst(definition.type);
    if (type != nullptr && !type->IsInputType()) {
      context_.ReportError(
          fmt::format("Variable \"${}\" cannot be non-input type \"{}\".",
                      definition.variable->name.value,
                      language::PrintType(*definition.type)),
          *definition.type);
    }
    return true;
  }
};

}  // namespace

RulePtr MakeVariablesAreInputTypesRule(ValidationContext& context) {
  return MakeRule<VariablesAreInputTypes>(context);
}

}  // namespace graphql::validation::rules
