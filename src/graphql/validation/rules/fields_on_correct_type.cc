// Every selected field is defined on the type it is selected on.
#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graphql/validation/rules/rules.h"
#include "graphql/validation/suggestions.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT
using schema::Type;
using schema::TypeKind;

// Sorts as the reference's engine does for short arrays (one run, extended
// by binary insertion). The comparison above is not transitive when an
// interface, its implementation and an unrelated type meet, so only the same
// algorithm gives the same order; long lists (never seen in practice) fall
// back to a stable sort.
template <typename Compare>
void SortLikeReference(std::vector<const Type*>& items, Compare compare) {
  const size_t n = items.size();
  if (n < 2) return;
  if (n >= 64) {
    std::stable_sort(
        items.begin(), items.end(),
        [&](const Type* a, const Type* b) { return compare(a, b) < 0; });
    return;
  }
  size_t run = 2;
  const bool descending = compare(items[1], items[0]) < 0;
  for (size_t i = 2; i < n; ++i) {
    const int order = compare(items[i], items[i - 1]);
    if (descending ? order >= 0 : order < 0) break;
    ++run;
  }
  if (descending) std::reverse(items.begin(), items.begin() + run);
  for (size_t start = run; start < n; ++start) {
    const Type* pivot = items[start];
    size_t left = 0;
    size_t right = start;
    while (left < right) {
      const size_t mid = left + ((right - left) >> 1);
      if (compare(pivot, items[mid]) < 0) {
        right = mid;
      } else {
        left = mid + 1;
      }
    }
    for (size_t i = start; i > left; --i) items[i] = items[i - 1];
    items[left] = pivot;
  }
}

// Types below an abstract type that do define the field, the most used
// first, interfaces before their implementations, then by name.
std::vector<std::string_view> SuggestedTypeNames(const schema::Schema& schema,
                                                 const Type* type,
                                                 std::string_view field_name) {
  if (!type->IsAbstract()) return {};
  std::vector<const Type*> suggested;
  std::unordered_map<const Type*, int> usage;
  for (const Type* possible : type->possible_types) {
    if (possible->kind != TypeKind::kObject) continue;
    if (possible->FindField(field_name) == nullptr) continue;
    if (usage.try_emplace(possible, 0).second) suggested.push_back(possible);
    usage[possible] = 1;
    for (const Type* interface : possible->interfaces) {
      if (interface->FindField(field_name) == nullptr) continue;
      if (usage.try_emplace(interface, 0).second)
        suggested.push_back(interface);
      ++usage[interface];
    }
  }
  auto compare = [&](const Type* a, const Type* b) {
    int diff = usage[b] - usage[a];
    if (diff != 0) return diff;
    if (a->kind == TypeKind::kInterface && schema.IsSubType(a, b)) return -1;
    if (b->kind == TypeKind::kInterface && schema.IsSubType(b, a)) return 1;
    return NaturalCompare(a->name, b->name);
  };
  SortLikeReference(suggested, compare);
  std::vector<std::string_view> names;
  for (const Type* t : suggested) names.push_back(t->name);
  return names;
}

std::vector<std::string_view> SuggestedFieldNames(const Type* type,
                                                  std::string_view field_name) {
  if (type->kind != TypeKind::kObject && type->kind != TypeKind::kInterface) {
    return {};
  }
  std::vector<std::string_view> names;
  for (const schema::Field& field : type->fields) names.push_back(field.name);
  return SuggestionList(field_name, names);
}

class FieldsOnCorrectType : public Rule {
 public:
  explicit FieldsOnCorrectType(ValidationContext& context)
      : Rule(context, {Kind::kField}, {}) {}

  bool Enter(const Node& node) override {
    const Type* type = context_.type_info().parent_type();
    if (type == nullptr || context_.type_info().field_def() != nullptr) {
      return true;
    }
    const std::string_view name =
        static_cast<const language::Field&>(node).name.value;
    std::string suggestion =
        DidYouMean(SuggestedTypeNames(context_.schema(), type, name),
                   "to use an inline fragment on");
    if (suggestion.empty()) {
      suggestion = DidYouMean(SuggestedFieldNames(type, name));
    }
    context_.ReportError(fmt::format("Cannot query field \"{}\" on type "
                                     "\"{}\".{}",
                                     name, type->name, suggestion),
                         node);
    return true;
  }
};

}  // namespace

RulePtr MakeFieldsOnCorrectTypeRule(ValidationContext& context) {
  return MakeRule<FieldsOnCorrectType>(context);
}

}  // namespace graphql::validation::rules
