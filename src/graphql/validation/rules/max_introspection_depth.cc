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
        exceeded_(context.arena()) {}

  bool Enter(const Node& node) override {
    const std::string_view name =
        static_cast<const language::Field&>(node).name.value;
    if (name != "__schema" && name != "__type") return true;
    Depths visited(context_.arena());
    if (TooDeep(node, visited, 0)) {
      context_.ReportError("Maximum introspection depth exceeded", node);
      return false;
    }
    return true;
  }

 private:
  bool TooDeep(const Node& node, Depths& visited, int depth) {
    if (const auto* spread = node.As<FragmentSpread>()) {
      const std::string_view name = spread->name.value;
      // A fragment that exceeded from some depth exceeds from any deeper one;
      // one already checked from as deep or deeper needs no second look.
      if (auto it = exceeded_.find(name);
          it != exceeded_.end() && it->second <= depth) {
        return true;
      }
      if (auto it = visited.find(name);
          it != visited.end() && it->second >= depth) {
        return false;
      }
      if (auto it = checked_.find(name);
          it != checked_.end() && it->second >= depth) {
        return false;
      }
      const FragmentDefinition* fragment = context_.GetFragment(name);
      if (fragment == nullptr) return false;
      visited[name] = depth;
      if (TooDeep(*fragment, visited, depth)) {
        exceeded_[name] = depth;
        return true;
      }
      checked_[name] = depth;
      return false;
    }
    const SelectionSet* set = nullptr;
    if (const auto* field = node.As<language::Field>()) {
      if (IsIntrospectionList(field->name.value) && ++depth >= kMaxListsDepth) {
        return true;
      }
      set = field->selection_set;
    } else if (const auto* inline_fragment = node.As<InlineFragment>()) {
      set = inline_fragment->selection_set;
    } else if (const auto* fragment = node.As<FragmentDefinition>()) {
      set = fragment->selection_set;
    }
    if (set == nullptr) return false;
    for (const Selection* child : set->selections) {
      if (TooDeep(*child, visited, depth)) return true;
    }
    return false;
  }

  Depths checked_;
  Depths exceeded_;
};

}  // namespace

RulePtr MakeMaxIntrospectionDepthRule(ValidationContext& context) {
  return MakeRule<MaxIntrospectionDepth>(context);
}

}  // namespace graphql::validation::rules
