// The executable schema of the attendance service: the loaded schema bound
// to the resolvers and records, field by field, from tables.
//
// `NewExecutableSchema` binds, on the engine's `BoundSchema` over the
// configured schema (the program's own `ParsedSchema()` when none is
// given):
// - every `Query` and `Mutation` field to its operation of the
//   `QueryResolver` or `MutationResolver` that `ResolverRoot` hands out per
//   call, the field's arguments read in schema order (arguments.h), the
//   record answered written through the record's bindings, an absent record
//   reported as a null in a non-null field;
// - every field of `Staff`, `TransAbsensiResponse` and
//   `TransAbsensiCheckDistanceResponse` to the record member of the same
//   meaning (model/models.h), served without a virtual call;
// - `__schema`, `__type` and the introspection types' fields.
// Binding fails when the schema and the tables disagree (a field without a
// binding, an operation whose parameters do not match the arguments).
//
// `Complexity` looks a "Type.field" key up among the 32 fields of the
// program's types; the process sets no callback, so it always answers not
// found there.
//
// Thread safety: built once at start, immutable afterwards, shared by all
// requests. The resolver root must outlive the executable schema.
#ifndef ABSENSI_GRAPH_GENERATED_EXECUTABLE_SCHEMA_H_
#define ABSENSI_GRAPH_GENERATED_EXECUTABLE_SCHEMA_H_

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "graph/generated/resolvers.h"
#include "graphql/execution/bound_schema.h"
#include "graphql/execution/resolver.h"
#include "graphql/schema/schema.h"
#include "util/result.h"

namespace graphql::introspection {
class Introspection;
}

namespace graph::generated {

// The schema defines no directives of its own.
struct DirectiveRoot {};

// A complexity callback: the child complexity, then the field's arguments.
using ComplexityFunction = std::function<int(
    int child_complexity, const graphql::execution::ArgumentValues& args)>;

// One optional callback per field of the program's types, keyed
// "Type.field" ("Query.queryCheckDistance", "Staff.nip").
class ComplexityRoot {
 public:
  // The 32 keys, grouped by type in the order Mutation, Query, Staff,
  // TokenResponse, TransAbsensiCheckDistanceResponse, TransAbsensiResponse.
  static std::span<const std::string_view> Keys();

  // False, and nothing set, for a key outside Keys().
  bool Set(std::string_view key, ComplexityFunction callback);
  const ComplexityFunction* Find(std::string_view key) const;

 private:
  std::unordered_map<std::string, ComplexityFunction> callbacks_;
};

struct Config {
  const graphql::schema::Schema* Schema = nullptr;  // null: ParsedSchema()
  const ResolverRoot* Resolvers = nullptr;
  DirectiveRoot Directives;
  ComplexityRoot Complexity;
};

class ExecutableSchema {
 public:
  ~ExecutableSchema();

  const graphql::schema::Schema& Schema() const { return *schema_; }
  // What the transports execute operations against.
  const graphql::execution::BoundSchema& bound_schema() const {
    return *bound_schema_;
  }

  // The callback's value and true, or 0 and false when the key is unknown,
  // has no callback, or the arguments cannot be read.
  std::pair<int, bool> Complexity(
      std::string_view type_name, std::string_view field_name,
      int child_complexity,
      const graphql::execution::ArgumentValues& raw_arguments) const;

 private:
  friend util::Result<std::unique_ptr<ExecutableSchema>> NewExecutableSchema(
      Config config);
  ExecutableSchema() = default;

  const graphql::schema::Schema* schema_ = nullptr;
  const ResolverRoot* resolvers_ = nullptr;
  DirectiveRoot directives_;
  ComplexityRoot complexity_;
  std::unique_ptr<graphql::introspection::Introspection> introspection_;
  std::unique_ptr<graphql::execution::BoundSchema> bound_schema_;
};

util::Result<std::unique_ptr<ExecutableSchema>> NewExecutableSchema(
    Config config);

}  // namespace graph::generated

#endif  // ABSENSI_GRAPH_GENERATED_EXECUTABLE_SCHEMA_H_
