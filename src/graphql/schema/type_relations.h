// Relations between the types of one schema, for the schema's own checks,
// validation and execution alike. Membership of an abstract type is
// Schema::IsSubType, an index built with the schema; these relations build
// on it and on the interned wrapper types (one Type per wrapped form, so
// equal types are equal pointers).
//
// Thread safety: stateless functions over an immutable schema.
#ifndef ABSENSI_GRAPHQL_SCHEMA_TYPE_RELATIONS_H_
#define ABSENSI_GRAPHQL_SCHEMA_TYPE_RELATIONS_H_

#include "graphql/schema/schema.h"

namespace graphql::schema {

// Whether a value of `maybe_sub` may stand where `super` is expected: the
// same type, a non-null type for its nullable form, lists of such types, or
// an object or interface below the abstract type `super`.
bool IsTypeSubTypeOf(const Schema& schema, const Type* maybe_sub,
                     const Type* super);

// Whether some object could be of both composite types.
bool DoTypesOverlap(const Schema& schema, const Type* a, const Type* b);

}  // namespace graphql::schema

#endif  // ABSENSI_GRAPHQL_SCHEMA_TYPE_RELATIONS_H_
