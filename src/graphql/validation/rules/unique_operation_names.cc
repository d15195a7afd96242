// Operation names are unique within a document.
#include <fmt/format.h>

#include <unordered_map>

#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class UniqueOperationNames : public Rule {
 public:
  explicit UniqueOperationNames(ValidationContext& context)
      : Rule(context, {Kind::kOperationDefinition, Kind::kFragmentDefinition},
             {}),
        known_(context.arena()) {}

  bool Enter(const Node& node) override {
    if (const auto* operation = node.As<OperationDefinition>()) {
      const Name& name = operation->name;
      if (!name.empty()) {
        auto [it, inserted] = known_.try_emplace(name.value, name.loc);
        if (!inserted) {
          context_.ReportError(
              fmt::format("There can be only one operation named \"{}\".",
                          name.value),
              {it->second, name.loc});
        }
      }
    }
    return false;
  }

 private:
  std::pmr::unordered_map<std::string_view, SourceLocation> known_;
};

}  // namespace

RulePtr MakeUniqueOperationNamesRule(ValidationContext& context) {
  return MakeRule<UniqueOperationNames>(context);
}

}  // namespace graphql::validation::rules
