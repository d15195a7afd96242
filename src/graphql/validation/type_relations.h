// Relations between types used by several rules.
//
// Thread safety: stateless functions over an immutable schema.
#ifndef ABSENSI_GRAPHQL_VALIDATION_TYPE_RELATIONS_H_
#define ABSENSI_GRAPHQL_VALIDATION_TYPE_RELATIONS_H_

#include "graphql/schema/schema.h"

namespace graphql::validation {

// Whether `maybe_sub` is a possible type of the abstract type `abstract`
// (an object or interface implementing it, a member of the union).
bool IsPossibleSubType(const schema::Type* abstract,
                       const schema::Type* maybe_sub);

// Whether a value of `maybe_sub` may stand where `super` is expected.
bool IsTypeSubTypeOf(const schema::Type* maybe_sub, const schema::Type* super);

// Whether some object could be of both composite types.
bool DoTypesOverlap(const schema::Type* a, const schema::Type* b);

}  // namespace graphql::validation

#endif  // ABSENSI_GRAPHQL_VALIDATION_TYPE_RELATIONS_H_
