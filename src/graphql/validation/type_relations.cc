#include "graphql/validation/type_relations.h"

#include <algorithm>

namespace graphql::validation {

using schema::Type;
using schema::TypeKind;

bool IsPossibleSubType(const Type* abstract, const Type* maybe_sub) {
  if (abstract == nullptr || maybe_sub == nullptr) return false;
  if (abstract->kind == TypeKind::kUnion) {
    return std::find(abstract->possible_types.begin(),
                     abstract->possible_types.end(),
                     maybe_sub) != abstract->possible_types.end();
  }
  if (abstract->kind == TypeKind::kInterface) {
    return std::find(maybe_sub->interfaces.begin(), maybe_sub->interfaces.end(),
                     abstract) != maybe_sub->interfaces.end();
  }
  return false;
}

bool IsTypeSubTypeOf(const Type* maybe_sub, const Type* super) {
  if (maybe_sub == super) return true;
  if (super->IsNonNull()) {
    return maybe_sub->IsNonNull() &&
           IsTypeSubTypeOf(maybe_sub->of_type, super->of_type);
  }
  if (maybe_sub->IsNonNull()) return IsTypeSubTypeOf(maybe_sub->of_type, super);
  if (super->IsList()) {
    return maybe_sub->IsList() &&
           IsTypeSubTypeOf(maybe_sub->of_type, super->of_type);
  }
  if (maybe_sub->IsList()) return false;
  return super->IsAbstract() &&
         (maybe_sub->kind == TypeKind::kInterface ||
          maybe_sub->kind == TypeKind::kObject) &&
         IsPossibleSubType(super, maybe_sub);
}

bool DoTypesOverlap(const Type* a, const Type* b) {
  if (a == b) return true;
  if (a->IsAbstract()) {
    if (b->IsAbstract()) {
      // Some object type of `a` is also one of `b`.
      for (const Type* possible : a->possible_types) {
        if (possible->kind == TypeKind::kObject &&
            IsPossibleSubType(b, possible)) {
          return true;
        }
      }
      return false;
    }
    return IsPossibleSubType(a, b);
  }
  if (b->IsAbstract()) return IsPossibleSubType(b, a);
  return false;
}

}  // namespace graphql::validation
