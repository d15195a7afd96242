// Every argument is defined by its field or directive.
#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "graphql/validation/rules/rules.h"
#include "graphql/validation/suggestions.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class KnownArgumentNames : public Rule {
 public:
  explicit KnownArgumentNames(ValidationContext& context)
      : Rule(context, {Kind::kDirective, Kind::kArgument}, {}) {}

  bool Enter(const Node& node) override {
    if (const auto* directive = node.As<Directive>()) {
      CheckDirective(*directive);
      return false;  // its arguments are done
    }
    const TypeInfo& info = context_.type_info();
    const schema::Field* field = info.field_def();
    const schema::Type* parent = info.parent_type();
    if (info.argument() != nullptr || field == nullptr || parent == nullptr) {
      return true;
    }
    const std::string_view name = static_cast<const Argument&>(node).name.value;
    std::vector<std::string_view> known;
    for (const schema::InputValue& argument : field->arguments) {
      known.push_back(argument.name);
    }
    context_.ReportError(
        fmt::format("Unknown argument \"{}\" on field \"{}.{}\".{}", name,
                    parent->name, field->name,
                    DidYouMean(SuggestionList(name, known))),
        node);
    return true;
  }

 private:
  void CheckDirective(const Directive& directive) {
    const std::string_view name = directive.name.value;
    const DirectiveDefinition* local = context_.GetLocalDirective(name);
    const schema::Directive* defined =
        local == nullptr ? context_.schema().FindDirective(name) : nullptr;
    if (local == nullptr && defined == nullptr) return;
    auto known_names = [&] {
      std::vector<std::string_view> known;
      if (local != nullptr) {
        for (const InputValueDefinition* argument : local->arguments) {
          known.push_back(argument->name.value);
        }
      } else {
        for (const schema::InputValue& argument : defined->arguments) {
          known.push_back(argument.name);
        }
      }
      return known;
    };
    for (const Argument* argument : directive.arguments) {
      const std::string_view arg_name = argument->name.value;
      bool found = false;
      if (local != nullptr) {
        for (const InputValueDefinition* a : local->arguments) {
          found |= a->name.value == arg_name;
        }
      } else {
        found = defined->FindArgument(arg_name) != nullptr;
      }
      if (found) continue;
      context_.ReportError(
          fmt::format("Unknown argument \"{}\" on directive \"@{}\".{}",
                      arg_name, name,
                      DidYouMean(SuggestionList(arg_name, known_names()))),
          *argument);
    }
  }
};

}  // namespace

RulePtr MakeKnownArgumentNamesRule(ValidationContext& context) {
  return MakeRule<KnownArgumentNames>(context);
}

}  // namespace graphql::validation::rules
