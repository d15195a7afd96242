// Introspection may nest its list fields (fields, interfaces,
// possibleTypes, inputFields) at most three deep, counting through
// fragments, so that one request cannot walk the type graph endlessly.
#include <string_view>
#include <unordered_map>

#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

constexpr int kMaxListsDepth = 3;

bool IsIntrospectionList(std::string_view name) {
  return name == "fields" || name == "interfaces" || name == "possibleTypes" ||
         name == "inputFields";
}

// Fragment name -> the entry depth a check reached it from.
using Depths = std::pmr::unordered_map<std::string_view, int>;

class MaxIntrospectionDepth : public Rule {
 public:
  explicit MaxIntrospectionDepth(ValidationContext& context)
      : Rule(context, {Kind::kField}, {}),
        checked_(context.arena()),
        exceeded_(context.arena()),
        stack_(context.arena()) {}

  bool Enter(const Node& node) override {
    const std::string_view name =
        static_cast<const language::Field&>(node).name.value;
    if (name != "__schema" && name != "__type") return true;
    if (TooDeep(node)) {
      context_.ReportError("Maximum introspection depth exceeded", node);
      return false;
    }
    return true;
  }

 private:
  // A selection set being searched; `fragment` names the fragment whose
  // body it is, when it was reached through a spread.
  struct Frame {
    const SelectionSet* set;
    size_t next;
    int depth;
    std::string_view fragment;
  };
  enum class Step { kFalse, kTrue, kDescend };

  // Depth-first search from an introspection root field, with an explicit
  // stack so that long fragment chains cannot exhaust the thread's. A
  // fragment that exceeded from some depth exceeds from any deeper one; one
  // already searched from as deep or deeper needs no second look.
  bool TooDeep(const Node& root) {
    Depths visited(context_.arena());
    stack_.clear();
    if (Visit(root, 0, visited) != Step::kDescend) return false;
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == frame.set->selections.size()) {
        if (!frame.fragment.empty()) checked_[frame.fragment] = frame.depth;
        stack_.pop_back();
        continue;
      }
      const Selection* child = frame.set->selections[frame.next++];
      if (Visit(*child, frame.depth, visited) == Step::kTrue) {
        for (const Frame& open : stack_) {
          if (!open.fragment.empty()) exceeded_[open.fragment] = open.depth;
        }
        stack_.clear();
        return true;
      }
    }
    return false;
  }

  Step Visit(const Node& node, int depth, Depths& visited) {
    if (const auto* spread = node.As<FragmentSpread>()) {
      const std::string_view name = spread->name.value;
      if (auto it = exceeded_.find(name);
          it != exceeded_.end() && it->second <= depth) {
        return Step::kTrue;
      }
      if (auto it = visited.find(name);
          it != visited.end() && it->second >= depth) {
        return Step::kFalse;
      }
      if (auto it = checked_.find(name);
          it != checked_.end() && it->second >= depth) {
        return Step::kFalse;
      }
      const FragmentDefinition* fragment = context_.GetFragment(name);
      if (fragment == nullptr) return Step::kFalse;
      visited[name] = depth;
      return Descend(fragment->selection_set, depth, name);
    }
    if (const auto* field = node.As<language::Field>()) {
      if (IsIntrospectionList(field->name.value) && ++depth >= kMaxListsDepth) {
        return Step::kTrue;
      }
      return Descend(field->selection_set, depth, {});
    }
    return Descend(static_cast<const InlineFragment&>(node).selection_set,
                   depth, {});
  }

  Step Descend(const SelectionSet* set, int depth, std::string_view fragment) {
    if (set == nullptr) return Step::kFalse;
    stack_.push_back(Frame{set, 0, depth, fragment});
    return Step::kDescend;
  }

  Depths checked_;
  Depths exceeded_;
  std::pmr::vector<Frame> stack_;
};

}  // namespace

RulePtr MakeMaxIntrospectionDepthRule(ValidationContext& context) {
  return MakeRule<MaxIntrospectionDepth>(context);
}

}  // namespace graphql::validation::rules
