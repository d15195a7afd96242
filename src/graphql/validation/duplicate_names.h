// Grouping of named nodes by name, for the rules that report names used
// more than once (arguments of one field, variables of one operation).
//
// Thread safety: stateless.
#ifndef ABSENSI_GRAPHQL_VALIDATION_DUPLICATE_NAMES_H_
#define ABSENSI_GRAPHQL_VALIDATION_DUPLICATE_NAMES_H_

#include <memory_resource>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "graphql/language/ast.h"

namespace graphql::validation {

// Calls `report(name, locations)` for every name that `name_of` gives more
// than one item, in order of first occurrence, with the location of each
// use. Allocates only when a name repeats.
template <typename T, typename NameOf, typename Report>
void ForEachRepeatedName(std::span<const T* const> items, NameOf name_of,
                         std::pmr::memory_resource* arena, Report report) {
  if (items.size() < 2) return;
  bool repeated = false;
  if (items.size() <= 32) {
    for (size_t i = 1; i < items.size() && !repeated; ++i) {
      for (size_t j = 0; j < i && !repeated; ++j) {
        repeated = name_of(items[i]).value == name_of(items[j]).value;
      }
    }
  } else {
    std::pmr::unordered_set<std::string_view> seen(arena);
    for (const T* item : items) {
      if (!seen.insert(name_of(item).value).second) repeated = true;
    }
  }
  if (!repeated) return;
  std::vector<
      std::pair<std::string_view, std::vector<language::SourceLocation>>>
      groups;
  for (const T* item : items) {
    const language::Name& name = name_of(item);
    auto group = groups.begin();
    while (group != groups.end() && group->first != name.value) ++group;
    if (group == groups.end()) {
      groups.emplace_back(name.value,
                          std::vector<language::SourceLocation>{name.loc});
    } else {
      group->second.push_back(name.loc);
    }
  }
  for (auto& [name, locations] : groups) {
    if (locations.size() > 1) report(name, std::move(locations));
  }
}

}  // namespace graphql::validation

#endif  // ABSENSI_GRAPHQL_VALIDATION_DUPLICATE_NAMES_H_
