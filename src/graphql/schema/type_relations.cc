#include "graphql/schema/type_relations.h"

namespace graphql::schema {

bool IsTypeSubTypeOf(const Schema& schema, const Type* maybe_sub,
                     const Type* super) {
  if (maybe_sub == super) return true;
  if (super->IsNonNull()) {
    return maybe_sub->IsNonNull() &&
           IsTypeSubTypeOf(schema, maybe_sub->of_type, super->of_type);
  }
  if (maybe_sub->IsNonNull()) {
    return IsTypeSubTypeOf(schema, maybe_sub->of_type, super);
  }
  if (super->IsList()) {
    return maybe_sub->IsList() &&
           IsTypeSubTypeOf(schema, maybe_sub->of_type, super->of_type);
  }
  if (maybe_sub->IsList()) return false;
  return super->IsAbstract() &&
         (maybe_sub->kind == TypeKind::kInterface ||
          maybe_sub->kind == TypeKind::kObject) &&
         schema.IsSubType(super, maybe_sub);
}

bool DoTypesOverlap(const Schema& schema, const Type* a, const Type* b) {
  if (a == b) return true;
  if (a->IsAbstract()) {
    if (b->IsAbstract()) {
      // Some object type of `a` is also one of `b`.
      for (const Type* possible : a->possible_types) {
        if (possible->kind == TypeKind::kObject &&
            schema.IsSubType(b, possible)) {
          return true;
        }
      }
      return false;
    }
    return schema.IsSubType(a, b);
  }
  if (b->IsAbstract()) return schema.IsSubType(b, a);
  return false;
}

}  // namespace graphql::schema
