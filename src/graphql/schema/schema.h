// The type system: a schema built from SDL sources, immutable once built.
//
// `Schema::Build` parses the standard prelude (the five scalars, the
// directives @include, @skip, @deprecated, @specifiedBy and @defer, and the
// introspection types) followed by the program's sources, registers every
// type definition, then applies the extensions in source order; an extension
// of an undeclared name creates an object type. The roots are the types named
// `Query` and `Mutation`; there is no subscription root unless a type named
// `Subscription` exists. `__schema` and `__type` are answerable on the query
// root and `__typename` on every composite type, through `FindField`, but they
// are not members of any type's `fields`.
//
// Wrapper types (lists and non-null) are interned at build time, so two types
// are equal exactly when their pointers are. Every lookup by name is O(1).
//
// Thread safety: immutable after Build; shared by all threads without locks.
#ifndef ABSENSI_GRAPHQL_SCHEMA_SCHEMA_H_
#define ABSENSI_GRAPHQL_SCHEMA_SCHEMA_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "graphql/language/ast.h"
#include "util/result.h"

namespace graphql::schema {

enum class TypeKind : uint8_t {
  kScalar,
  kObject,
  kInterface,
  kUnion,
  kEnum,
  kInputObject,
  kList,
  kNonNull,
};

// The `__TypeKind` name: "SCALAR", "OBJECT", ..., "NON_NULL".
std::string_view TypeKindName(TypeKind kind);

enum class DirectiveLocation : uint8_t {
  kQuery,
  kMutation,
  kSubscription,
  kField,
  kFragmentDefinition,
  kFragmentSpread,
  kInlineFragment,
  kVariableDefinition,
  kSchema,
  kScalar,
  kObject,
  kFieldDefinition,
  kArgumentDefinition,
  kInterface,
  kUnion,
  kEnum,
  kEnumValue,
  kInputObject,
  kInputFieldDefinition,
  kDirectiveDefinition,
};

// The `__DirectiveLocation` name: "QUERY", ..., "DIRECTIVE_DEFINITION".
std::string_view DirectiveLocationName(DirectiveLocation location);
std::optional<DirectiveLocation> DirectiveLocationFromName(
    std::string_view name);

struct Type;

// An argument, an input object field, or a directive argument.
struct InputValue {
  std::string name;
  std::optional<std::string> description;
  const Type* type = nullptr;
  // The literal default as written in the SDL (it lives in the schema's own
  // documents), null when there is none.
  const language::Value* default_value = nullptr;
};

struct Field {
  std::string name;
  std::optional<std::string> description;
  std::vector<InputValue> arguments;  // in declared order
  const Type* type = nullptr;
  bool is_deprecated = false;
  std::optional<std::string> deprecation_reason;

  const InputValue* FindArgument(std::string_view name) const;
};

struct EnumValue {
  std::string name;
  std::optional<std::string> description;
  bool is_deprecated = false;
  std::optional<std::string> deprecation_reason;
};

struct Directive {
  std::string name;
  std::optional<std::string> description;
  std::vector<DirectiveLocation> locations;
  std::vector<InputValue> arguments;
  bool is_repeatable = false;

  const InputValue* FindArgument(std::string_view name) const;
  bool AllowedAt(DirectiveLocation location) const;
};

// A named type (scalar, object, interface, union, enum, input object) or a
// wrapper (list, non-null) around `of_type`. Members that do not apply to the
// kind stay empty.
struct Type {
  TypeKind kind = TypeKind::kScalar;
  std::string name;  // empty for wrappers
  std::optional<std::string> description;
  std::optional<std::string> specified_by_url;  // scalars

  std::vector<Field> fields;                // objects, interfaces
  std::vector<const Type*> interfaces;      // objects, interfaces
  std::vector<const Type*> possible_types;  // interfaces, unions
  std::vector<EnumValue> enum_values;       // enums
  std::vector<InputValue> input_fields;     // input objects
  const Type* of_type = nullptr;            // wrappers

  // Listed fields only; meta-fields are found through Schema::FindField.
  const Field* FindField(std::string_view name) const;
  const EnumValue* FindEnumValue(std::string_view name) const;
  const InputValue* FindInputField(std::string_view name) const;

  bool IsWrapper() const {
    return kind == TypeKind::kList || kind == TypeKind::kNonNull;
  }
  bool IsNonNull() const { return kind == TypeKind::kNonNull; }
  bool IsList() const { return kind == TypeKind::kList; }
  // After unwrapping non-null only.
  const Type* Nullable() const { return IsNonNull() ? of_type : this; }
  // After unwrapping every list and non-null.
  const Type* Named() const;
  bool IsLeaf() const;       // scalar or enum (named type)
  bool IsComposite() const;  // object, interface or union
  bool IsAbstract() const;   // interface or union
  bool IsInputType() const;  // scalar, enum, input object, under wrappers
  bool IsOutputType() const;

  // The reference implementation's spelling: "Int", "[String!]!".
  std::string ToString() const;

  // Built by Schema only.
  std::unordered_map<std::string_view, size_t> field_index;
  std::unordered_map<std::string_view, size_t> enum_value_index;
  std::unordered_map<std::string_view, size_t> input_field_index;
};

// A named schema source: the name labels error positions.
struct Source {
  std::string name;
  std::string text;
};

class Schema {
 public:
  // Builds the schema from the prelude followed by `sources`, in order. On
  // failure the error message names the source, the position and the
  // problem: "../graphqls/staff.graphqls:3:7: Unknown type \"Strin\".", one
  // line per problem found (a syntax error stops at the first).
  static util::Result<std::unique_ptr<Schema>> Build(
      std::span<const Source> sources);

  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;
  ~Schema();

  const Type* query_type() const { return query_type_; }
  const Type* mutation_type() const { return mutation_type_; }
  const Type* subscription_type() const { return subscription_type_; }
  const Type* RootType(language::OperationType operation) const;

  // Every named type, the prelude's included, in registration order.
  std::span<const Type* const> types() const { return types_; }
  const Type* FindType(std::string_view name) const;

  std::span<const Directive* const> directives() const { return directives_; }
  const Directive* FindDirective(std::string_view name) const;

  // A field of `parent` by name, including the meta-fields: `__typename` on
  // every composite type, `__schema` and `__type` on the query root.
  const Field* FindField(const Type* parent, std::string_view name) const;
  const Field& schema_meta_field() const { return schema_meta_field_; }
  const Field& type_meta_field() const { return type_meta_field_; }
  const Field& typename_meta_field() const { return typename_meta_field_; }

  // Whether `object` is `abstract` itself or one of its possible types.
  bool IsSubType(const Type* abstract, const Type* object) const;

  // The interned wrapper around `type`, or null when the schema's sources
  // never spell it (so no field or argument can have that type).
  const Type* FindListOf(const Type* type) const;
  const Type* FindNonNullOf(const Type* type) const;

  const std::optional<std::string>& description() const { return description_; }

 private:
  Schema();
  friend class SchemaBuilder;

  std::vector<std::unique_ptr<language::Document>> documents_;
  std::vector<std::unique_ptr<Type>> owned_types_;  // named and wrappers
  std::vector<const Type*> types_;
  std::unordered_map<std::string_view, const Type*> type_index_;
  std::vector<std::unique_ptr<Directive>> owned_directives_;
  std::vector<const Directive*> directives_;
  std::unordered_map<std::string_view, const Directive*> directive_index_;
  std::unordered_map<const Type*, const Type*> list_of_;
  std::unordered_map<const Type*, const Type*> non_null_of_;
  // For each interface and union: the object and interface types below it.
  std::unordered_map<const Type*, std::unordered_set<const Type*>> sub_types_;
  const Type* query_type_ = nullptr;
  const Type* mutation_type_ = nullptr;
  const Type* subscription_type_ = nullptr;
  Field schema_meta_field_;
  Field type_meta_field_;
  Field typename_meta_field_;
  std::optional<std::string> description_;
};

}  // namespace graphql::schema

#endif  // ABSENSI_GRAPHQL_SCHEMA_SCHEMA_H_
