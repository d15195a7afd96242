// Argument names are unique per field and per directive.
#include <fmt/format.h>

#include <utility>
#include <vector>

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
    if (arguments.size() < 2) return true;
    std::vector<std::pair<std::string_view, std::vector<SourceLocation>>>
        groups;
    for (const Argument* argument : arguments) {
      auto group = groups.begin();
      while (group != groups.end() && group->first != argument->name.value) {
        ++group;
      }
      if (group == groups.end()) {
        groups.emplace_back(argument->name.value,
                            std::vector<SourceLocation>{argument->name.loc});
      } else {
        group->second.push_back(argument->name.loc);
      }
    }
    for (auto& [name, locations] : groups) {
      if (locations.size() > 1) {
        context_.ReportError(
            fmt::format("There can be only one argument named \"{}\".", name),
            std::move(locations));
      }
    }
    return true;
  }
};

}  // namespace

RulePtr MakeUniqueArgumentNamesRule(ValidationContext& context) {
  return MakeRule<UniqueArgumentNames>(context);
}

}  // namespace graphql::validation::rules
