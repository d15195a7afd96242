// Fragments never spread themselves, directly or through other fragments.
#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

class NoFragmentCycles : public Rule {
 public:
  explicit NoFragmentCycles(ValidationContext& context)
      : Rule(context, {Kind::kOperationDefinition, Kind::kFragmentDefinition},
             {}),
        visited_(context.arena()),
        spread_path_(context.arena()),
        path_index_(context.arena()) {}

  bool Enter(const Node& node) override {
    if (const auto* fragment = node.As<FragmentDefinition>()) {
      DetectCycles(*fragment);
    }
    return false;
  }

 private:
  // Depth-first search along the spreads; the path of spreads taken so far
  // names each cycle found.
  void DetectCycles(const FragmentDefinition& fragment) {
    const std::string_view name = fragment.name.value;
    if (!visited_.insert(name).second) return;
    const auto& spreads = context_.GetFragmentSpreads(fragment.selection_set);
    if (spreads.empty()) return;
    path_index_[name] = spread_path_.size();
    for (const FragmentSpread* spread : spreads) {
      if (context_.done()) return;
      const std::string_view spread_name = spread->name.value;
      auto cycle = path_index_.find(spread_name);
      spread_path_.push_back(spread);
      if (cycle == path_index_.end()) {
        if (const FragmentDefinition* next =
                context_.GetFragment(spread_name)) {
          DetectCycles(*next);
        }
      } else {
        std::string via;
        std::vector<SourceLocation> locations;
        for (size_t i = cycle->second; i < spread_path_.size(); ++i) {
          locations.push_back(spread_path_[i]->loc);
          if (i + 1 < spread_path_.size()) {
            if (!via.empty()) via.append(", ");
            via.append(fmt::format("\"{}\"", spread_path_[i]->name.value));
          }
        }
        context_.ReportError(
            fmt::format(
                "Cannot spread fragment \"{}\" within itself{}", spread_name,
                via.empty() ? std::string(".") : fmt::format(" via {}.", via)),
            std::move(locations));
      }
      spread_path_.pop_back();
    }
    path_index_.erase(name);
  }

  std::pmr::unordered_set<std::string_view> visited_;
  std::pmr::vector<const FragmentSpread*> spread_path_;
  std::pmr::unordered_map<std::string_view, size_t> path_index_;
};

}  // namespace

RulePtr MakeNoFragmentCyclesRule(ValidationContext& context) {
  return MakeRule<NoFragmentCycles>(context);
}

}  // namespace graphql::validation::rules
