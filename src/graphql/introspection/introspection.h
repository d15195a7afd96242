// Introspection: `__schema`, `__type` and the fields of the introspection
// types, answered from a built Schema through the executor.
//
// `Introspection` looks at the schema once, when it is made, and keeps what
// depends on nothing else: each type's field and enum-value lists with and
// without the deprecated members, and the printed default of every input
// value. `Bind` then binds the resolvers of `Query.__schema`, `Query.__type`
// and of every field of `__Schema`, `__Type`, `__Field`, `__InputValue`,
// `__EnumValue` and `__Directive` to a bound schema; the objects those
// resolvers hand to the executor are the schema's own (`Type`, `Field`, ...),
// borrowed for the schema's lifetime.
//
// Answers follow the standard: `name` and `description` of wrappers are
// null; `fields`, `interfaces`, `possibleTypes`, `enumValues` and
// `inputFields` are null for the kinds they do not apply to; `fields` and
// `enumValues` leave deprecated members out unless `includeDeprecated` is
// true; `__type` of an unknown name is null.
//
// Thread safety: immutable after construction; the resolvers may run on any
// number of threads. The object must outlive every bound schema it was
// bound to.
#ifndef ABSENSI_GRAPHQL_INTROSPECTION_INTROSPECTION_H_
#define ABSENSI_GRAPHQL_INTROSPECTION_INTROSPECTION_H_

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "graphql/execution/bound_schema.h"
#include "graphql/schema/schema.h"
#include "util/result.h"

namespace graphql::introspection {

class Introspection {
 public:
  // `schema` must outlive this object.
  explicit Introspection(const schema::Schema& schema);
  Introspection(const Introspection&) = delete;
  Introspection& operator=(const Introspection&) = delete;

  // Binds every introspection resolver. `executable` must be built over the
  // same schema.
  util::Status Bind(execution::BoundSchema& executable) const;

  // The members `fields` or `enumValues` lists for `type`.
  const std::vector<const schema::Field*>& Fields(
      const schema::Type& type, bool include_deprecated) const;
  const std::vector<const schema::EnumValue*>& EnumValues(
      const schema::Type& type, bool include_deprecated) const;
  // The `defaultValue` text of an argument, input field or directive
  // argument of the schema; null when it has none.
  const std::optional<std::string>& DefaultValue(
      const schema::InputValue& value) const;

 private:
  struct TypeLists {
    std::vector<const schema::Field*> fields;
    std::vector<const schema::Field*> current_fields;
    std::vector<const schema::EnumValue*> enum_values;
    std::vector<const schema::EnumValue*> current_enum_values;
  };

  void AddDefaults(const std::vector<schema::InputValue>& values);

  const schema::Schema* schema_;
  std::unordered_map<const schema::Type*, TypeLists> lists_;
  std::unordered_map<const schema::InputValue*, std::optional<std::string>>
      defaults_;
};

}  // namespace graphql::introspection

#endif  // ABSENSI_GRAPHQL_INTROSPECTION_INTROSPECTION_H_
