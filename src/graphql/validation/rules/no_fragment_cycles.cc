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
        path_index_(context.arena()),
        stack_(context.arena()) {}

  bool Enter(const Node& node) override {
    if (const auto* fragment = node.As<FragmentDefinition>()) {
      DetectCycles(*fragment);
    }
    return false;
  }

 private:
  struct Frame {
    std::string_view name;
    const std::pmr::vector<const FragmentSpread*>* spreads;
    size_t next = 0;
  };

  // Starts the search at a fragment not yet visited; false when there is
  // nothing to search below it.
  bool Start(const FragmentDefinition& fragment) {
    const std::string_view name = fragment.name.value;
    if (!visited_.insert(name).second) return false;
    const auto& spreads = context_.GetFragmentSpreads(fragment.selection_set);
    if (spreads.empty()) return false;
    path_index_[name] = spread_path_.size();
    stack_.push_back(Frame{name, &spreads});
    return true;
  }

  // Depth-first search along the spreads, with an explicit stack so that
  // long fragment chains cannot exhaust the thread's; the path of spreads
  // taken so far names each cycle found.
  void DetectCycles(const FragmentDefinition& fragment) {
    if (!Start(fragment)) return;
    while (!stack_.empty() && !context_.done()) {
      Frame& frame = stack_.back();
      if (frame.next == frame.spreads->size()) {
        path_index_.erase(frame.name);
        stack_.pop_back();
        // The spread that led into the finished fragment.
        if (!stack_.empty()) spread_path_.pop_back();
        continue;
      }
      const FragmentSpread* spread = (*frame.spreads)[frame.next++];
      const std::string_view spread_name = spread->name.value;
      auto cycle = path_index_.find(spread_name);
      spread_path_.push_back(spread);
      if (cycle == path_index_.end()) {
        const FragmentDefinition* next = context_.GetFragment(spread_name);
        if (next != nullptr && Start(*next)) continue;
      } else {
        ReportCycle(spread_name, cycle->second);
      }
      spread_path_.pop_back();
    }
    stack_.clear();
    spread_path_.clear();
  }

  void ReportCycle(std::string_view spread_name, size_t from) {
    std::string via;
    std::vector<SourceLocation> locations;
    for (size_t i = from; i < spread_path_.size(); ++i) {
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

  std::pmr::unordered_set<std::string_view> visited_;
  std::pmr::vector<const FragmentSpread*> spread_path_;
  std::pmr::unordered_map<std::string_view, size_t> path_index_;
  std::pmr::vector<Frame> stack_;
};

}  // namespace

RulePtr MakeNoFragmentCyclesRule(ValidationContext& context) {
  return MakeRule<NoFragmentCycles>(context);
}

}  // namespace graphql::validation::rules
