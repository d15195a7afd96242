// Fields answered under one response key can be merged: same field, same
// arguments and compatible types, recursively through their selections and
// through fragments, unless their parent types are distinct object types
// (then only the types and sub-selections must agree).
//
// The search is the reference's, memo for memo: field collections are
// cached per (parent type, selection set) and remember which fragments they
// were compared with; fragment pairs are compared once per exclusivity; a
// fixed budget bounds the work for hostile documents, and exhausting it ends
// validation with "Validation aborted.".
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graphql/validation/rules/rules.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT
using schema::Type;
using schema::TypeKind;

constexpr size_t kMaxConflictDetailLength = 1000;
constexpr size_t kMaxConflictNodes = 20;
constexpr int64_t kComplexityBudget = 500000;
constexpr int kMaxNesting = 500;

struct FieldDetail;

// Filled in only for fields that overlap with another.
struct FieldInfo {
  explicit FieldInfo(std::pmr::memory_resource* arena) : comparisons(arena) {}
  std::pmr::unordered_map<const FieldInfo*, std::optional<std::string>>
      comparisons;
  const Type* named_type = nullptr;
  std::optional<std::string> type_string;
};

struct FieldDetail {
  const Type* parent_type = nullptr;
  const language::Field* node = nullptr;
  const schema::Field* definition = nullptr;
  bool is_simple_leaf = false;
  FieldInfo* info = nullptr;
};

using FieldList = std::pmr::vector<FieldDetail*>;

struct CollectFieldsResult;

struct Overlap {
  std::string_view response_name;
  const FieldList* fields1;
  const FieldList* fields2;
};

struct CollectFieldsResult {
  explicit CollectFieldsResult(std::pmr::memory_resource* arena)
      : grouped(arena),
        index(arena),
        fragment_names(arena),
        compared_fragments(arena),
        overlapping(arena) {}

  // Response keys in first-occurrence order, with their fields.
  std::pmr::vector<std::pair<std::string_view, FieldList>> grouped;
  // Built only once there are more keys than a scan handles well.
  std::pmr::unordered_map<std::string_view, size_t> index;
  std::pmr::vector<std::string_view> fragment_names;
  // Fragment name -> whether the comparison was a mutually exclusive one.
  std::pmr::unordered_map<std::string_view, bool> compared_fragments;
  std::pmr::unordered_map<const CollectFieldsResult*, std::pmr::vector<Overlap>>
      overlapping;

  static constexpr size_t kScanLimit = 16;

  const FieldList* Find(std::string_view key) const {
    if (grouped.size() <= kScanLimit) {
      for (const auto& [name, fields] : grouped) {
        if (name == key) return &fields;
      }
      return nullptr;
    }
    auto it = index.find(key);
    return it == index.end() ? nullptr : &grouped[it->second].second;
  }

  FieldList& Add(std::string_view key) {
    if (const FieldList* found = Find(key))
      return *const_cast<FieldList*>(found);
    grouped.emplace_back(key, FieldList(grouped.get_allocator().resource()));
    if (grouped.size() == kScanLimit + 1) {
      for (size_t i = 0; i < grouped.size(); ++i) {
        index.emplace(grouped[i].first, i);
      }
    } else if (grouped.size() > kScanLimit + 1) {
      index.emplace(key, grouped.size() - 1);
    }
    return grouped.back().second;
  }
};

struct PairHash {
  template <typename A, typename B>
  size_t operator()(const std::pair<A, B>& pair) const {
    return std::hash<A>()(pair.first) * 31 + std::hash<B>()(pair.second);
  }
};

struct Conflict {
  std::string_view response_name;
  std::string reason;
  std::vector<const language::Field*> fields1;
  std::vector<const language::Field*> fields2;
};

std::string MaybeAbbreviate(std::string_view text) {
  if (text.size() <= kMaxConflictDetailLength) return std::string(text);
  return std::string(text.substr(0, kMaxConflictDetailLength)) + "...";
}

// A canonical spelling of a literal: equal exactly when the reference's
// stringified forms are (input object fields sorted by name).
void AppendCanonical(std::string& out, const Value& value) {
  auto append_string = [&out](std::string_view s) {
    out.append(std::to_string(s.size()));
    out.push_back(':');
    out.append(s);
  };
  out.push_back(static_cast<char>('A' + static_cast<int>(value.kind)));
  switch (value.kind) {
    case Kind::kVariable:
      append_string(static_cast<const Variable&>(value).name.value);
      break;
    case Kind::kIntValue:
      append_string(static_cast<const IntValue&>(value).value);
      break;
    case Kind::kFloatValue:
      append_string(static_cast<const FloatValue&>(value).value);
      break;
    case Kind::kStringValue: {
      const auto& string = static_cast<const StringValue&>(value);
      append_string(string.value);
      out.push_back(string.block ? 'b' : 'q');
      break;
    }
    case Kind::kBooleanValue:
      out.push_back(static_cast<const BooleanValue&>(value).value ? 't' : 'f');
      break;
    case Kind::kEnumValue:
      append_string(static_cast<const EnumValue&>(value).value);
      break;
    case Kind::kListValue:
      out.push_back('[');
      for (const Value* item : static_cast<const ListValue&>(value).values) {
        AppendCanonical(out, *item);
      }
      out.push_back(']');
      break;
    case Kind::kObjectValue: {
      std::vector<const ObjectField*> fields(
          static_cast<const ObjectValue&>(value).fields.begin(),
          static_cast<const ObjectValue&>(value).fields.end());
      std::stable_sort(fields.begin(), fields.end(),
                       [](const ObjectField* a, const ObjectField* b) {
                         return a->name.value < b->name.value;
                       });
      out.push_back('{');
      for (const ObjectField* field : fields) {
        append_string(field->name.value);
        AppendCanonical(out, *field->value);
      }
      out.push_back('}');
      break;
    }
    default:
      break;
  }
}

std::string Canonical(const Value& value) {
  std::string out;
  AppendCanonical(out, value);
  return out;
}

class OverlappingFieldsCanBeMerged : public Rule {
 public:
  explicit OverlappingFieldsCanBeMerged(ValidationContext& context)
      : Rule(context, {Kind::kSelectionSet}, {}),
        details_(context.arena()),
        infos_(context.arena()),
        results_(context.arena()),
        collected_(context.arena()),
        compared_pairs_(context.arena()) {}

  bool Enter(const Node& node) override {
    const auto& set = static_cast<const SelectionSet&>(node);
    const Node* parent = context_.Ancestor(0);
    if (parent != nullptr && parent->kind == Kind::kInlineFragment) return true;
    if (set.selections.size() <= 1 &&
        (set.selections.empty() ||
         set.selections[0]->kind != Kind::kInlineFragment)) {
      return true;
    }
    std::vector<Conflict> conflicts = FindConflictsWithinSelectionSet(
        context_.type_info().parent_type(), set);
    if (context_.done()) return true;
    for (Conflict& conflict : conflicts) {
      std::vector<SourceLocation> locations;
      for (const language::Field* field : conflict.fields1) {
        locations.push_back(field->loc);
      }
      for (const language::Field* field : conflict.fields2) {
        locations.push_back(field->loc);
      }
      context_.ReportError(
          fmt::format("Fields \"{}\" conflict because {}. Use different "
                      "aliases on the fields to fetch both if this was "
                      "intentional.",
                      MaybeAbbreviate(conflict.response_name), conflict.reason),
          std::move(locations));
    }
    return true;
  }

 private:
  bool Spend(int64_t cost) {
    if (context_.done()) return false;
    remaining_budget_ -= cost;
    if (remaining_budget_ < 0) {
      context_.Abort();
      return false;
    }
    return true;
  }

  std::vector<Conflict> FindConflictsWithinSelectionSet(
      const Type* parent_type, const SelectionSet& set) {
    std::vector<Conflict> conflicts;
    CollectFieldsResult* fields = CollectFields(parent_type, &set);
    CollectConflictsWithin(conflicts, *fields);
    const auto& names = fields->fragment_names;
    if (!names.empty() && (!fields->grouped.empty() || names.size() > 1)) {
      for (size_t i = 0; i < names.size() && !context_.done(); ++i) {
        CollectConflictsBetweenFieldsAndFragment(conflicts, false, *fields,
                                                 names[i]);
        for (size_t j = i + 1; j < names.size() && !context_.done(); ++j) {
          CollectConflictsBetweenFragments(conflicts, false, names[i],
                                           names[j]);
        }
      }
    }
    return conflicts;
  }

  // Compares the fields with a fragment and, transitively, with the
  // fragments it spreads. A depth-first walk in the reference's order, with
  // an explicit stack so that long fragment chains cannot exhaust the
  // thread's.
  void CollectConflictsBetweenFieldsAndFragment(
      std::vector<Conflict>& conflicts, bool exclusive,
      CollectFieldsResult& fields, std::string_view fragment_name) {
    std::pmr::vector<std::string_view> pending(context_.arena());
    pending.push_back(fragment_name);
    while (!pending.empty() && !context_.done()) {
      const std::string_view name = pending.back();
      pending.pop_back();
      if (!Spend(1)) return;
      if (fields.grouped.empty()) continue;
      auto compared = fields.compared_fragments.find(name);
      // Only a non-exclusive comparison covers an exclusive one too.
      if (compared != fields.compared_fragments.end() &&
          (!compared->second || exclusive)) {
        continue;
      }
      fields.compared_fragments[name] = exclusive;
      const FragmentDefinition* fragment = context_.GetFragment(name);
      if (fragment == nullptr) continue;
      CollectFieldsResult* fragment_fields = CollectFragmentFields(*fragment);
      if (fragment_fields == &fields) continue;
      CollectConflictsBetween(conflicts, exclusive, fields, *fragment_fields);
      const auto& next = fragment_fields->fragment_names;
      pending.insert(pending.end(), next.rbegin(), next.rend());
    }
  }

  // Compares two fragments and, transitively, each with the fragments the
  // other spreads; same walk as above.
  void CollectConflictsBetweenFragments(std::vector<Conflict>& conflicts,
                                        bool exclusive, std::string_view first,
                                        std::string_view second) {
    std::pmr::vector<std::pair<std::string_view, std::string_view>> pending(
        context_.arena());
    pending.emplace_back(first, second);
    while (!pending.empty() && !context_.done()) {
      const auto [name1, name2] = pending.back();
      pending.pop_back();
      if (!Spend(2)) return;
      if (name1 == name2) continue;
      if (PairCompared(name1, name2, exclusive)) continue;
      compared_pairs_[{name1, name2}] = exclusive;
      const FragmentDefinition* fragment1 = context_.GetFragment(name1);
      const FragmentDefinition* fragment2 = context_.GetFragment(name2);
      if (fragment1 == nullptr || fragment2 == nullptr) continue;
      CollectFieldsResult* fields1 = CollectFragmentFields(*fragment1);
      CollectFieldsResult* fields2 = CollectFragmentFields(*fragment2);
      CollectConflictsBetween(conflicts, exclusive, *fields1, *fields2);
      // First the first fragment against those the second spreads, then
      // those the first spreads against the second: pushed in reverse.
      const auto& spread1 = fields1->fragment_names;
      const auto& spread2 = fields2->fragment_names;
      for (auto it = spread1.rbegin(); it != spread1.rend(); ++it) {
        pending.emplace_back(*it, name2);
      }
      for (auto it = spread2.rbegin(); it != spread2.rend(); ++it) {
        pending.emplace_back(name1, *it);
      }
    }
  }

  // Whether the pair was compared; a non-exclusive question needs a
  // non-exclusive answer.
  bool PairCompared(std::string_view a, std::string_view b, bool exclusive) {
    for (const auto& key : {std::make_pair(a, b), std::make_pair(b, a)}) {
      auto it = compared_pairs_.find(key);
      if (it != compared_pairs_.end() && (exclusive || !it->second)) {
        return true;
      }
    }
    return false;
  }

  std::vector<Conflict> FindConflictsBetweenSubSelectionSets(
      bool exclusive, const Type* parent_type1, const SelectionSet* set1,
      const Type* parent_type2, const SelectionSet* set2) {
    std::vector<Conflict> conflicts;
    CollectFieldsResult* fields1 = CollectFields(parent_type1, set1);
    CollectFieldsResult* fields2 = CollectFields(parent_type2, set2);
    CollectConflictsBetween(conflicts, exclusive, *fields1, *fields2);
    for (std::string_view name : fields2->fragment_names) {
      if (context_.done()) return conflicts;
      CollectConflictsBetweenFieldsAndFragment(conflicts, exclusive, *fields1,
                                               name);
    }
    for (std::string_view name : fields1->fragment_names) {
      if (context_.done()) return conflicts;
      CollectConflictsBetweenFieldsAndFragment(conflicts, exclusive, *fields2,
                                               name);
    }
    for (std::string_view name1 : fields1->fragment_names) {
      for (std::string_view name2 : fields2->fragment_names) {
        if (context_.done()) return conflicts;
        CollectConflictsBetweenFragments(conflicts, exclusive, name1, name2);
      }
    }
    return conflicts;
  }

  void CollectConflictsWithin(std::vector<Conflict>& conflicts,
                              const CollectFieldsResult& fields) {
    for (const auto& [name, details] : fields.grouped) {
      for (size_t i = 0; i < details.size(); ++i) {
        for (size_t j = i + 1; j < details.size(); ++j) {
          if (context_.done()) return;
          if (auto conflict =
                  FindConflict(false, name, *details[i], *details[j])) {
            conflicts.push_back(std::move(*conflict));
          }
        }
      }
    }
  }

  void CollectConflictsBetween(std::vector<Conflict>& conflicts, bool exclusive,
                               CollectFieldsResult& fields1,
                               const CollectFieldsResult& fields2) {
    if (fields1.grouped.empty() || fields2.grouped.empty()) return;
    const std::pmr::vector<Overlap>* overlaps =
        OverlappingFields(fields1, fields2);
    if (overlaps == nullptr) return;
    for (const Overlap& overlap : *overlaps) {
      for (FieldDetail* field1 : *overlap.fields1) {
        for (FieldDetail* field2 : *overlap.fields2) {
          if (context_.done()) return;
          if (auto conflict = FindConflict(exclusive, overlap.response_name,
                                           *field1, *field2)) {
            conflicts.push_back(std::move(*conflict));
          }
        }
      }
    }
  }

  const std::pmr::vector<Overlap>* OverlappingFields(
      CollectFieldsResult& fields1, const CollectFieldsResult& fields2) {
    auto cached = fields1.overlapping.find(&fields2);
    if (cached != fields1.overlapping.end()) return &cached->second;
    std::pmr::vector<Overlap> overlaps(context_.arena());
    for (const auto& [name, details1] : fields1.grouped) {
      if (!Spend(1)) return nullptr;
      if (const auto* details2 = fields2.Find(name)) {
        overlaps.push_back(Overlap{name, &details1, details2});
      }
    }
    return &fields1.overlapping.emplace(&fields2, std::move(overlaps))
                .first->second;
  }

  FieldInfo& Info(FieldDetail& detail) {
    if (detail.info == nullptr) {
      detail.info = &infos_.emplace_back(context_.arena());
      if (detail.definition != nullptr) {
        detail.info->named_type = detail.definition->type->Named();
      }
    }
    return *detail.info;
  }

  std::optional<Conflict> FindConflict(bool parents_exclusive,
                                       std::string_view response_name,
                                       FieldDetail& detail1,
                                       FieldDetail& detail2) {
    const Type* parent1 = detail1.parent_type;
    const Type* parent2 = detail2.parent_type;
    const bool exclusive =
        parents_exclusive ||
        (parent1 != parent2 && parent1 != nullptr && parent2 != nullptr &&
         parent1->kind == TypeKind::kObject &&
         parent2->kind == TypeKind::kObject);
    if (!Spend(2)) return std::nullopt;
    const language::Field* node1 = detail1.node;
    const language::Field* node2 = detail2.node;
    const Type* type1 =
        detail1.definition != nullptr ? detail1.definition->type : nullptr;
    const Type* type2 =
        detail2.definition != nullptr ? detail2.definition->type : nullptr;
    if (detail1.is_simple_leaf && detail2.is_simple_leaf && type1 == type2 &&
        node1->name.value == node2->name.value) {
      return std::nullopt;
    }
    if (!exclusive) {
      FieldInfo& info1 = Info(detail1);
      FieldInfo& info2 = Info(detail2);
      auto cached = info1.comparisons.find(&info2);
      if (cached == info1.comparisons.end()) {
        std::optional<std::string> reason;
        if (node1->name.value != node2->name.value) {
          reason = fmt::format("\"{}\" and \"{}\" are different fields",
                               MaybeAbbreviate(node1->name.value),
                               MaybeAbbreviate(node2->name.value));
        } else {
          std::optional<bool> same = SameArguments(*node1, *node2);
          if (!same.has_value()) return std::nullopt;
          if (!*same) reason = "they have differing arguments";
        }
        cached = info1.comparisons.emplace(&info2, std::move(reason)).first;
      }
      if (cached->second.has_value()) {
        return Conflict{response_name, *cached->second, {node1}, {node2}};
      }
    }
    if (type1 != nullptr && type2 != nullptr) {
      std::optional<bool> conflicting = DoTypesConflict(type1, type2);
      if (!conflicting.has_value()) return std::nullopt;
      if (*conflicting) {
        FieldInfo& info1 = Info(detail1);
        FieldInfo& info2 = Info(detail2);
        if (!info1.type_string) info1.type_string = type1->ToString();
        if (!info2.type_string) info2.type_string = type2->ToString();
        return Conflict{response_name,
                        fmt::format("they return conflicting types \"{}\" and "
                                    "\"{}\"",
                                    *info1.type_string, *info2.type_string),
                        {node1},
                        {node2}};
      }
    }
    if (node1->selection_set != nullptr && node2->selection_set != nullptr) {
      // Fragments can nest selections beyond the parser's depth limit;
      // past any real document's depth, give up rather than the stack.
      if (nesting_ >= kMaxNesting) {
        context_.Abort();
        return std::nullopt;
      }
      const Type* named1 = Info(detail1).named_type;
      const Type* named2 = Info(detail2).named_type;
      ++nesting_;
      std::vector<Conflict> conflicts = FindConflictsBetweenSubSelectionSets(
          exclusive, named1, node1->selection_set, named2,
          node2->selection_set);
      --nesting_;
      if (context_.done()) return std::nullopt;
      return SubfieldConflicts(conflicts, response_name, node1, node2);
    }
    return std::nullopt;
  }

  // Null when the budget ran out.
  std::optional<bool> SameArguments(const language::Field& field1,
                                    const language::Field& field2) {
    if (field1.arguments.empty()) return field2.arguments.empty();
    if (field1.arguments.size() != field2.arguments.size()) return false;
    for (const Argument* argument1 : field1.arguments) {
      if (!Spend(1)) return std::nullopt;
      // The last argument of a name counts, as in a map of them.
      const Argument* argument2 = nullptr;
      for (const Argument* candidate : field2.arguments) {
        if (candidate->name.value == argument1->name.value) {
          argument2 = candidate;
        }
      }
      if (argument2 == nullptr) return false;
      if (Canonical(*argument1->value) != Canonical(*argument2->value)) {
        return false;
      }
    }
    return true;
  }

  // Whether no value could be of both types; null when the budget ran out.
  std::optional<bool> DoTypesConflict(const Type* type1, const Type* type2) {
    if (type1 == type2) return false;
    if (!Spend(1)) return std::nullopt;
    if (type1->IsList()) {
      return type2->IsList() ? DoTypesConflict(type1->of_type, type2->of_type)
                             : true;
    }
    if (type2->IsList()) return true;
    if (type1->IsNonNull()) {
      return type2->IsNonNull()
                 ? DoTypesConflict(type1->of_type, type2->of_type)
                 : true;
    }
    if (type2->IsNonNull()) return true;
    if (type1->IsLeaf() || type2->IsLeaf()) return type1 != type2;
    return false;
  }

  static std::optional<Conflict> SubfieldConflicts(
      const std::vector<Conflict>& conflicts, std::string_view response_name,
      const language::Field* node1, const language::Field* node2) {
    if (conflicts.empty()) return std::nullopt;
    std::string message;
    for (const Conflict& conflict : conflicts) {
      if (!message.empty()) message.append(" and ");
      message.append(fmt::format("subfields \"{}\" conflict because {}",
                                 MaybeAbbreviate(conflict.response_name),
                                 conflict.reason));
      if (message.size() > kMaxConflictDetailLength) break;
    }
    Conflict result{response_name, MaybeAbbreviate(message), {node1}, {node2}};
    CollectConflictNodes(result.fields1, conflicts, &Conflict::fields1);
    CollectConflictNodes(result.fields2, conflicts, &Conflict::fields2);
    return result;
  }

  // Appends the nodes of the nested conflicts, up to a total of twenty,
  // taking each conflict's last ones first.
  static void CollectConflictNodes(
      std::vector<const language::Field*>& nodes,
      const std::vector<Conflict>& conflicts,
      std::vector<const language::Field*> Conflict::*side) {
    for (const Conflict& conflict : conflicts) {
      const auto& from = conflict.*side;
      const size_t remaining = kMaxConflictNodes - nodes.size();
      const size_t take = std::min(remaining, from.size());
      nodes.insert(nodes.end(), from.end() - static_cast<ptrdiff_t>(take),
                   from.end());
      if (nodes.size() == kMaxConflictNodes) break;
    }
  }

  CollectFieldsResult* CollectFields(const Type* parent_type,
                                     const SelectionSet* set) {
    auto [it, inserted] = collected_.try_emplace({parent_type, set}, nullptr);
    if (inserted) {
      it->second = &results_.emplace_back(context_.arena());
      CollectFieldsImpl(parent_type, set, *it->second);
    }
    return it->second;
  }

  CollectFieldsResult* CollectFragmentFields(
      const FragmentDefinition& fragment) {
    return CollectFields(context_.types().FromAst(fragment.type_condition),
                         fragment.selection_set);
  }

  void CollectFieldsImpl(const Type* parent_type, const SelectionSet* set,
                         CollectFieldsResult& result) {
    if (set == nullptr) return;
    for (const Selection* selection : set->selections) {
      if (const auto* field = selection->As<language::Field>()) {
        const schema::Field* definition = nullptr;
        if (parent_type != nullptr &&
            (parent_type->kind == TypeKind::kObject ||
             parent_type->kind == TypeKind::kInterface)) {
          definition = parent_type->FindField(field->name.value);
        }
        FieldDetail& detail = details_.emplace_back();
        detail.parent_type = parent_type;
        detail.node = field;
        detail.definition = definition;
        detail.is_simple_leaf =
            field->arguments.empty() && field->selection_set == nullptr;
        result.Add(field->response_key()).push_back(&detail);
      } else if (const auto* spread = selection->As<FragmentSpread>()) {
        bool seen = false;
        for (std::string_view name : result.fragment_names) {
          seen |= name == spread->name.value;
        }
        if (!seen) result.fragment_names.push_back(spread->name.value);
      } else if (const auto* inline_fragment =
                     selection->As<InlineFragment>()) {
        const Type* type =
            inline_fragment->type_condition != nullptr
                ? context_.types().FromAst(inline_fragment->type_condition)
                : parent_type;
        CollectFieldsImpl(type, inline_fragment->selection_set, result);
      }
    }
  }

  int64_t remaining_budget_ = kComplexityBudget;
  int nesting_ = 0;
  std::pmr::deque<FieldDetail> details_;
  std::pmr::deque<FieldInfo> infos_;
  std::pmr::deque<CollectFieldsResult> results_;
  std::pmr::unordered_map<std::pair<const Type*, const SelectionSet*>,
                          CollectFieldsResult*, PairHash>
      collected_;
  std::pmr::unordered_map<std::pair<std::string_view, std::string_view>, bool,
                          PairHash>
      compared_pairs_;
};

}  // namespace

RulePtr MakeOverlappingFieldsCanBeMergedRule(ValidationContext& context) {
  return MakeRule<OverlappingFieldsCanBeMerged>(context);
}

}  // namespace graphql::validation::rules
