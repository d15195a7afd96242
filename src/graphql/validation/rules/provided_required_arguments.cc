// Every required argument (non-null, without default) of a field or
// directive is given. Checked on leaving, so errors deeper down come first.
#include <fmt/format.h>

#include "graphql/language/printer.h"
#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

bool IsGiven(List<Argument> arguments, std::string_view name) {
  for (const Argument* argument : arguments) {
    if (argument->name.value == name) return true;
  }
  return false;
}

class ProvidedRequiredArguments : public Rule {
 public:
  explicit ProvidedRequiredArguments(ValidationContext& context)
      : Rule(context, {}, {Kind::kField, Kind::kDirective}) {}

  void Leave(const Node& node) override {
    if (const auto* directive = node.As<Directive>()) {
      LeaveDirective(*directive);
      return;
    }
    const schema::Field* field = context_.type_info().field_def();
    if (field == nullptr) return;
    const auto& given = static_cast<const language::Field&>(node).arguments;
    for (const schema::InputValue& argument : field->arguments) {
      if (argument.type->IsNonNull() && argument.default_value == nullptr &&
          !IsGiven(given, argument.name)) {
        context_.ReportError(
            fmt::format("Field \"{}\" argument \"{}\" of type \"{}\" is "
                        "required, but it was not provided.",
                        field->name, argument.name, argument.type->ToString()),
            node);
      }
    }
  }

 private:
  void LeaveDirective(const Directive& directive) {
    const std::string_view name = directive.name.value;
    if (const DirectiveDefinition* local = context_.GetLocalDirective(name)) {
      for (const InputValueDefinition* argument : local->arguments) {
        if (argument->type->kind == Kind::kNonNullType &&
            argument->default_value == nullptr &&
            !IsGiven(directive.arguments, argument->name.value)) {
          Report(directive, argument->name.value,
                 language::PrintType(*argument->type));
        }
      }
    } else if (const schema::Directive* defined =
                   context_.schema().FindDirective(name)) {
      for (const schema::InputValue& argument : defined->arguments) {
        if (argument.type->IsNonNull() && argument.default_value == nullptr &&
            !IsGiven(directive.arguments, argument.name)) {
          Report(directive, argument.name, argument.type->ToString());
        }
      }
    }
  }

  void Report(const Directive& directive, std::string_view argument,
              const std::string& type) {
    context_.ReportError(
        fmt::format("Directive \"@{}\" argument \"{}\" of type \"{}\" is "
                    "required, but it was not provided.",
                    directive.name.value, argument, type),
        directive);
  }
};

}  // namespace

RulePtr MakeProvidedRequiredArgumentsRule(ValidationContext& context) {
  return MakeRule<ProvidedRequiredArguments>(context);
}

}  // namespace graphql::validation::rules
