// Every fragment is spread, directly or through other fragments, by some
// operation.
#include <fmt/format.h>

#include <unordered_set>
#include <vector>

#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class NoUnusedFragments : public Rule {
 public:
  explicit NoUnusedFragments(ValidationContext& context)
      : Rule(context, {Kind::kOperationDefinition, Kind::kFragmentDefinition},
             {Kind::kDocument}),
        operations_(context.arena()),
        fragments_(context.arena()) {}

  bool Enter(const Node& node) override {
    if (const auto* operation = node.As<OperationDefinition>()) {
      operations_.push_back(operation);
    } else {
      fragments_.push_back(static_cast<const FragmentDefinition*>(&node));
    }
    return false;
  }

  void Leave(const Node&) override {
    const auto* used = context_.GetRecursivelyReferencedFragments(operations_);
    if (used == nullptr) return;
    std::pmr::unordered_set<std::string_view> used_names(context_.arena());
    for (const FragmentDefinition* fragment : *used) {
      used_names.insert(fragment->name.value);
    }
    for (const FragmentDefinition* fragment : fragments_) {
      if (!used_names.contains(fragment->name.value)) {
        context_.ReportError(
            fmt::format("Fragment \"{}\" is never used.", fragment->name.value),
            *fragment);
      }
    }
  }

 private:
  std::pmr::vector<const OperationDefinition*> operations_;
  std::pmr::vector<const FragmentDefinition*> fragments_;
};

}  // namespace

RulePtr MakeNoUnusedFragmentsRule(ValidationContext& context) {
  return MakeRule<NoUnusedFragments>(context);
}

}  // namespace graphql::validation::rules
