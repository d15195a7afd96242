#include "graphql/validation/validation_context.h"

#include <algorithm>
#include <unordered_set>

#include "graphql/validation/walker.h"

namespace graphql::validation {

using language::Kind;

ValidationContext::ValidationContext(const schema::Schema& schema,
                                     const language::DocumentNode& document,
                                     size_t max_errors)
    : arena_(initial_block_, sizeof initial_block_),
      schema_(schema),
      document_(document),
      types_(schema),
      type_info_(types_, &arena_),
      max_errors_(max_errors),
      local_directives_(&arena_),
      local_types_(&arena_),
      fragments_(&arena_),
      spreads_(&arena_),
      referenced_fragments_(&arena_),
      variable_usages_(&arena_),
      recursive_variable_usages_(&arena_) {}

ValidationContext::~ValidationContext() = default;

const language::Node* ValidationContext::Ancestor(size_t up) const {
  if (path_ == nullptr || up >= path_->size()) return nullptr;
  return (*path_)[path_->size() - 1 - up];
}

const language::Node* ValidationContext::TopDefinition() const {
  if (path_ == nullptr || path_->size() < 2) return nullptr;
  return (*path_)[1];
}

void ValidationContext::ReportError(
    std::string message, std::vector<language::SourceLocation> locations) {
  if (done_) return;
  if (errors_.size() >= max_errors_) {
    errors_.push_back(GraphQLError{
        "Too many validation errors, error limit reached. Validation aborted.",
        {},
        {},
        kValidationFailed,
        ErrorKind::kValidation});
    done_ = true;
    return;
  }
  errors_.push_back(GraphQLError{std::move(message),
                                 std::move(locations),
                                 {},
                                 kValidationFailed,
                                 ErrorKind::kValidation});
}

void ValidationContext::Abort() {
  if (done_) return;
  errors_.push_back(GraphQLError{"Validation aborted.",
                                 {},
                                 {},
                                 kValidationFailed,
                                 ErrorKind::kValidation});
  done_ = true;
}

bool ValidationContext::SpendFragmentWork(int64_t cost) {
  if (done_) return false;
  remaining_fragment_work_ -= cost;
  if (remaining_fragment_work_ < 0) {
    Abort();
    return false;
  }
  return true;
}

void ValidationContext::IndexDefinitions() {
  definitions_indexed_ = true;
  // The last definition of a name wins, as in the reference.
  for (const language::Definition* definition : document_.definitions) {
    if (const auto* fragment = definition->As<language::FragmentDefinition>()) {
      fragments_[fragment->name.value] = fragment;
    } else if (const auto* directive =
                   definition->As<language::DirectiveDefinition>()) {
      local_directives_[directive->name.value] = directive;
    } else if (definition->kind >= Kind::kScalarTypeDefinition &&
               definition->kind <= Kind::kInputObjectTypeDefinition) {
      local_types_[static_cast<const language::TypeDefinition*>(definition)
                       ->name.value] = true;
    }
  }
}

const language::DirectiveDefinition* ValidationContext::GetLocalDirective(
    std::string_view name) {
  if (!definitions_indexed_) IndexDefinitions();
  if (local_directives_.empty()) return nullptr;
  auto it = local_directives_.find(name);
  return it == local_directives_.end() ? nullptr : it->second;
}

bool ValidationContext::IsTypeDefinedLocally(std::string_view name) {
  if (!definitions_indexed_) IndexDefinitions();
  return !local_types_.empty() && local_types_.contains(name);
}

const language::FragmentDefinition* ValidationContext::GetFragment(
    std::string_view name) {
  if (!definitions_indexed_) IndexDefinitions();
  auto it = fragments_.find(name);
  return it == fragments_.end() ? nullptr : it->second;
}

const std::pmr::vector<const language::FragmentSpread*>&
ValidationContext::GetFragmentSpreads(const language::SelectionSet* set) {
  auto [it, inserted] = spreads_.try_emplace(set);
  if (inserted && set != nullptr) {
    std::pmr::vector<const language::SelectionSet*> to_visit(&arena_);
    to_visit.push_back(set);
    while (!to_visit.empty()) {
      const language::SelectionSet* current = to_visit.back();
      to_visit.pop_back();
      for (const language::Selection* selection : current->selections) {
        if (const auto* spread = selection->As<language::FragmentSpread>()) {
          it->second.push_back(spread);
        } else if (const auto* field = selection->As<language::Field>()) {
          if (field->selection_set != nullptr) {
            to_visit.push_back(field->selection_set);
          }
        } else if (const auto* inline_fragment =
                       selection->As<language::InlineFragment>()) {
          if (inline_fragment->selection_set != nullptr) {
            to_visit.push_back(inline_fragment->selection_set);
          }
        }
      }
    }
  }
  return it->second;
}

const std::pmr::vector<const language::FragmentDefinition*>*
ValidationContext::GetRecursivelyReferencedFragments(
    std::span<const language::OperationDefinition* const> operations) {
  // The directly spread names, first occurrence order, and their sorted
  // form as the cache key (the reference caches by the set of names).
  std::pmr::vector<std::string_view> names(&arena_);
  std::pmr::unordered_set<std::string_view> seen(&arena_);
  for (const language::OperationDefinition* operation : operations) {
    for (const language::FragmentSpread* spread :
         GetFragmentSpreads(operation->selection_set)) {
      if (seen.insert(spread->name.value).second) {
        names.push_back(spread->name.value);
      }
    }
  }
  std::pmr::vector<std::string_view> sorted(names, &arena_);
  std::sort(sorted.begin(), sorted.end());
  std::pmr::string key(&arena_);
  for (std::string_view name : sorted) {
    key.append(name);
    key.push_back(',');
  }
  auto it = referenced_fragments_.find(key);
  if (it != referenced_fragments_.end()) return &it->second;

  std::pmr::vector<const language::FragmentDefinition*> fragments(&arena_);
  if (!SpendFragmentWork(static_cast<int64_t>(names.size()))) return nullptr;
  // `names` grows while it is walked, like the reference's Set.
  for (size_t i = 0; i < names.size(); ++i) {
    const language::FragmentDefinition* fragment = GetFragment(names[i]);
    if (fragment == nullptr) continue;
    fragments.push_back(fragment);
    const auto& spreads = GetFragmentSpreads(fragment->selection_set);
    if (!SpendFragmentWork(static_cast<int64_t>(spreads.size()))) {
      return nullptr;
    }
    for (const language::FragmentSpread* spread : spreads) {
      if (seen.insert(spread->name.value).second) {
        names.push_back(spread->name.value);
      }
    }
  }
  // Node-based map: the vector stays where it is as the map grows.
  return &referenced_fragments_.emplace(std::move(key), std::move(fragments))
              .first->second;
}

namespace {

// Collects the variables used below a definition, with the input type each
// use expects; variable definitions themselves are skipped.
class UsageCollector {
 public:
  UsageCollector(const TypeInfo& type_info,
                 std::pmr::vector<VariableUsage>& out)
      : type_info_(type_info), out_(out) {}
  bool Enter(const language::Node& node) {
    if (node.kind == Kind::kVariableDefinition) return false;
    if (node.kind == Kind::kVariable) {
      out_.push_back(
          VariableUsage{static_cast<const language::Variable*>(&node),
                        type_info_.input_type(), type_info_.default_value(),
                        type_info_.parent_input_type()});
    }
    return true;
  }
  void Leave(const language::Node&) {}
  bool done() const { return false; }

 private:
  const TypeInfo& type_info_;
  std::pmr::vector<VariableUsage>& out_;
};

}  // namespace

const std::pmr::vector<VariableUsage>& ValidationContext::GetVariableUsages(
    const language::Node* definition) {
  auto [it, inserted] = variable_usages_.try_emplace(definition);
  if (inserted) {
    TypeInfo type_info(types_, &arena_);
    UsageCollector collector(type_info, it->second);
    Walker<UsageCollector> walker(type_info, collector, &arena_);
    walker.Walk(definition);
  }
  return it->second;
}

const std::pmr::vector<VariableUsage>*
ValidationContext::GetRecursiveVariableUsages(
    const language::OperationDefinition* operation) {
  auto cached = recursive_variable_usages_.find(operation);
  if (cached != recursive_variable_usages_.end()) return &cached->second;

  const language::OperationDefinition* const operations[] = {operation};
  const auto* fragments = GetRecursivelyReferencedFragments(operations);
  if (fragments == nullptr) return nullptr;
  auto fragment_usages = recursive_variable_usages_.find(fragments);
  if (fragment_usages == recursive_variable_usages_.end()) {
    if (!SpendFragmentWork(static_cast<int64_t>(fragments->size()))) {
      return nullptr;
    }
    std::pmr::vector<VariableUsage> usages(&arena_);
    for (const language::FragmentDefinition* fragment : *fragments) {
      const auto& local = GetVariableUsages(fragment);
      if (!SpendFragmentWork(static_cast<int64_t>(local.size()))) {
        return nullptr;
      }
      usages.insert(usages.end(), local.begin(), local.end());
    }
    fragment_usages =
        recursive_variable_usages_.emplace(fragments, std::move(usages)).first;
  }
  if (!SpendFragmentWork(
          static_cast<int64_t>(fragment_usages->second.size()))) {
    return nullptr;
  }
  std::pmr::vector<VariableUsage> usages(GetVariableUsages(operation), &arena_);
  usages.insert(usages.end(), fragment_usages->second.begin(),
                fragment_usages->second.end());
  return &recursive_variable_usages_.emplace(operation, std::move(usages))
              .first->second;
}

}  // namespace graphql::validation
