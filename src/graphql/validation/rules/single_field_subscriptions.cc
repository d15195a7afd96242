// A subscription selects exactly one root field, and no introspection field.
//
// Our schemas may have no subscription root at all. The reference accepts
// such a subscription here and fails it only when executing; we refuse it
// at validation, with "Schema does not support operation type
// "subscription"." at the operation, reported where this rule reports, so
// that a client learns it before anything runs.
#include <fmt/format.h>

#include <string_view>
#include <unordered_set>
#include <vector>

#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT

// Whether @skip/@include, when given a literal, keep the selection.
bool IsIncluded(List<Directive> directives) {
  for (const Directive* directive : directives) {
    const bool skip = directive->name.value == "skip";
    if (!skip && directive->name.value != "include") continue;
    for (const Argument* argument : directive->arguments) {
      if (argument->name.value != "if") continue;
      if (const auto* value = argument->value->As<BooleanValue>()) {
        if (value->value == skip) return false;
      }
    }
  }
  return true;
}

struct FieldGroup {
  std::string_view key;
  std::vector<const language::Field*> fields;
};

class SingleFieldSubscriptions : public Rule {
 public:
  explicit SingleFieldSubscriptions(ValidationContext& context)
      : Rule(context, {Kind::kOperationDefinition}, {}) {}

  bool Enter(const Node& node) override {
    const auto& operation = static_cast<const OperationDefinition&>(node);
    if (operation.operation != OperationType::kSubscription) return true;
    const schema::Type* root = context_.schema().subscription_type();
    if (root == nullptr) {
      context_.ReportError(
          "Schema does not support operation type \"subscription\".", node);
      return true;
    }
    if (!context_.SpendFragmentWork(
            static_cast<int64_t>(context_.document().definitions.size()))) {
      return true;
    }
    std::vector<FieldGroup> groups;
    std::unordered_set<std::string_view> visited;
    if (!Collect(root, operation.selection_set, groups, visited)) return true;
    const std::string_view name = operation.name.value;
    if (groups.size() > 1) {
      std::vector<SourceLocation> extra;
      for (size_t i = 1; i < groups.size(); ++i) {
        for (const language::Field* field : groups[i].fields) {
          extra.push_back(field->loc);
        }
      }
      context_.ReportError(
          name.empty()
              ? std::string(
                    "Anonymous Subscription must select only one top level "
                    "field.")
              : fmt::format("Subscription \"{}\" must select only one top "
                            "level field.",
                            name),
          std::move(extra));
    }
    for (const FieldGroup& group : groups) {
      if (!group.fields[0]->name.value.starts_with("__")) continue;
      std::vector<SourceLocation> locations;
      for (const language::Field* field : group.fields) {
        locations.push_back(field->loc);
      }
      context_.ReportError(
          name.empty()
              ? std::string("Anonymous Subscription must not select an "
                            "introspection top level field.")
              : fmt::format("Subscription \"{}\" must not select an "
                            "introspection top level field.",
                            name),
          std::move(locations));
    }
    return true;
  }

 private:
  bool ConditionMatches(const NamedType* condition, const schema::Type* type) {
    if (condition == nullptr) return true;
    const schema::Type* conditional = context_.types().FromAst(condition);
    if (conditional == type) return true;
    return conditional != nullptr && conditional->IsAbstract() &&
           context_.schema().IsSubType(conditional, type);
  }

  // Past any real document's nesting (fragments can nest beyond the
  // parser's limit), give up rather than the stack.
  static constexpr int kMaxNesting = 500;

  bool Collect(const schema::Type* root, const SelectionSet* set,
               std::vector<FieldGroup>& groups,
               std::unordered_set<std::string_view>& visited, int depth = 0) {
    if (depth > kMaxNesting) {
      context_.Abort();
      return false;
    }
    if (!context_.SpendFragmentWork(
            static_cast<int64_t>(set->selections.size()))) {
      return false;
    }
    for (const Selection* selection : set->selections) {
      List<Directive> directives;
      if (const auto* field = selection->As<language::Field>()) {
        directives = field->directives;
      } else if (const auto* spread = selection->As<FragmentSpread>()) {
        directives = spread->directives;
      } else {
        directives = static_cast<const InlineFragment*>(selection)->directives;
      }
      if (!context_.SpendFragmentWork(
              static_cast<int64_t>(directives.size()))) {
        return false;
      }
      for (const Directive* directive : directives) {
        if ((directive->name.value == "skip" ||
             directive->name.value == "include") &&
            !context_.SpendFragmentWork(
                static_cast<int64_t>(directive->arguments.size()))) {
          return false;
        }
      }
    }
    for (const Selection* selection : set->selections) {
      if (const auto* field = selection->As<language::Field>()) {
        if (!IsIncluded(field->directives)) continue;
        const std::string_view key = field->response_key();
        FieldGroup* group = nullptr;
        for (FieldGroup& existing : groups) {
          if (existing.key == key) group = &existing;
        }
        if (group == nullptr) group = &groups.emplace_back(FieldGroup{key, {}});
        group->fields.push_back(field);
      } else if (const auto* inline_fragment =
                     selection->As<InlineFragment>()) {
        if (!IsIncluded(inline_fragment->directives) ||
            !ConditionMatches(inline_fragment->type_condition, root)) {
          continue;
        }
        if (!Collect(root, inline_fragment->selection_set, groups, visited,
                     depth + 1)) {
          return false;
        }
      } else {
        const auto* spread = static_cast<const FragmentSpread*>(selection);
        if (visited.contains(spread->name.value) ||
            !IsIncluded(spread->directives)) {
          continue;
        }
        visited.insert(spread->name.value);
        const FragmentDefinition* fragment =
            context_.GetFragment(spread->name.value);
        if (fragment == nullptr ||
            !ConditionMatches(fragment->type_condition, root)) {
          continue;
        }
        if (!Collect(root, fragment->selection_set, groups, visited,
                     depth + 1)) {
          return false;
        }
      }
    }
    return true;
  }
};

}  // namespace

RulePtr MakeSingleFieldSubscriptionsRule(ValidationContext& context) {
  return MakeRule<SingleFieldSubscriptions>(context);
}

}  // namespace graphql::validation::rules
