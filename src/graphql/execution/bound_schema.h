// A bound schema: a built Schema plus the resolver of every field, which is
// what the executor runs operations against.
//
// Resolvers are bound by (type name, field name) at start, before the first
// operation runs; the table is keyed by the field's definition, so a lookup
// during execution is one hash of a pointer. The meta-fields are bound like
// any other field: introspection binds `Query.__schema` and `Query.__type`
// (found through Schema::FindField) and the fields of `__Schema`, `__Type`,
// `__Field`, `__InputValue`, `__EnumValue` and `__Directive`. `__typename`
// is answered by the executor itself and cannot be bound.
//
// The executor itself guards the meta-fields: when the operation disables
// introspection, `__schema` and `__type` answer the field error
// "introspection disabled" without calling their resolvers; a `__type`
// resolver that answers null or nothing gives null without an error.
//
// A field without a resolver is a fault at that field ("no resolver for
// Type.field"), contained like any other.
//
// Thread safety: Bind is for start-up only; afterwards the
// object is immutable and shared by all operations without locks.
#ifndef ABSENSI_GRAPHQL_EXECUTION_BOUND_SCHEMA_H_
#define ABSENSI_GRAPHQL_EXECUTION_BOUND_SCHEMA_H_

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "graphql/error.h"
#include "graphql/execution/resolver.h"
#include "graphql/schema/schema.h"
#include "util/result.h"

namespace graphql::execution {

// A resolver as any callable; slower than a FieldResolver (one more
// indirection), for fields where that does not matter.
using ResolverCallable =
    std::function<util::Result<Resolved>(const ResolveParams& params)>;

class BoundSchema {
 public:
  // `schema` must outlive this object.
  explicit BoundSchema(const schema::Schema& schema);
  BoundSchema(const BoundSchema&) = delete;
  BoundSchema& operator=(const BoundSchema&) = delete;

  const schema::Schema& schema() const { return *schema_; }

  // Binds the resolver of `type_name.field_name`, replacing an earlier one.
  // Fails when the schema has no such object type or field, or for
  // `__typename`.
  util::Status Bind(std::string_view type_name, std::string_view field_name,
                    FieldResolver resolver);
  util::Status Bind(std::string_view type_name, std::string_view field_name,
                    ResolverCallable resolver);

  // The resolver of `field` (a definition of this schema), or null.
  const FieldResolver* Find(const schema::Field* field) const {
    auto it = resolvers_.find(field);
    return it == resolvers_.end() ? nullptr : &it->second;
  }

 private:
  const schema::Schema* schema_;
  std::unordered_map<const schema::Field*, FieldResolver> resolvers_;
  std::deque<ResolverCallable> callables_;  // stable addresses
};

}  // namespace graphql::execution

#endif  // ABSENSI_GRAPHQL_EXECUTION_BOUND_SCHEMA_H_
