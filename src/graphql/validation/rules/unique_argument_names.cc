// Argument names are unique per field and per directive.
#include <fmt/format.h>

#include "graphql/validation/duplicate_names.h"
#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class UniqueArgumentNames : public Rule {
 public:
  explicit UniqueArgumentNames(ValidationContext& context)
      : Rule(context, {Kind::kField, Kind::kDirective}, {}) {}

  bool Enter(const Node& node) override {
    List<Argument> arguments =
        node.kind == Kind::kField
            ? static_cast<const language::Field&>(node).arguments
            : static_cast<const Directive&>(node).arguments;
    ForEachRepeatedName(
        arguments,
        [](const Argument* argument) -> const Name& { return argument->name; },
        context_.arena(),
        [this](std::string_view name, std::vector<SourceLocation> locations) {
          context_.ReportError(
              fmt::format("There can be only one argument named \"{}\".", name),
              std::move(locations));
        });
    return true;
  }
};

}  // namespace

RulePtr MakeUniqueArgumentNamesRule(ValidationContext& context) {
  return MakeRule<UniqueArgumentNames>(context);
}

}  // namespace graphql::validation::rules
