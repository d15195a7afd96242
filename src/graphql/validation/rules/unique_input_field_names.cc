// Field names are unique within each input object value.
#include <fmt/format.h>

#include <utility>
#include <vector>

#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class UniqueInputFieldNames : public Rule {
 public:
  explicit UniqueInputFieldNames(ValidationContext& context)
      : Rule(context, {Kind::kObjectValue, Kind::kObjectField},
             {Kind::kObjectValue}),
        known_(context.arena()) {}

  bool Enter(const Node& node) override {
    if (node.kind == Kind::kObjectValue) {
      known_.emplace_back();
      return true;
    }
    if (known_.empty()) return true;
    const Name& name = static_cast<const ObjectField&>(node).name;
    auto& known = known_.back();
    for (const auto& [seen, loc] : known) {
      if (seen == name.value) {
        context_.ReportError(
            fmt::format("There can be only one input field named \"{}\".",
                        name.value),
            {loc, name.loc});
        return true;
      }
    }
    known.emplace_back(name.value, name.loc);
    return true;
  }

  void Leave(const Node&) override { known_.pop_back(); }

 private:
  std::pmr::vector<
      std::pmr::vector<std::pair<std::string_view, SourceLocation>>>
      known_;
};

}  // namespace

RulePtr MakeUniqueInputFieldNamesRule(ValidationContext& context) {
  return MakeRule<UniqueInputFieldNames>(context);
}

}  // namespace graphql::validation::rules
