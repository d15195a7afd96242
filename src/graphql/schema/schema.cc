#include "graphql/schema/schema.h"

#include <array>

namespace graphql::schema {
namespace {

constexpr std::array<std::string_view, 8> kTypeKindNames = {
    "SCALAR", "OBJECT",       "INTERFACE", "UNION",
    "ENUM",   "INPUT_OBJECT", "LIST",      "NON_NULL",
};

template <typename Map, typename Vector>
auto FindIn(const Map& index, const Vector& items, std::string_view name)
    -> decltype(&items[0]) {
  auto it = index.find(name);
  return it == index.end() ? nullptr : &items[it->second];
}

template <typename Vector>
auto FindByName(const Vector& items, std::string_view name)
    -> decltype(&items[0]) {
  for (const auto& item : items) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

}  // namespace

std::string_view TypeKindName(TypeKind kind) {
  return kTypeKindNames[static_cast<size_t>(kind)];
}

// The grammar's list of location names is in the order of DirectiveLocation.
std::string_view DirectiveLocationName(DirectiveLocation location) {
  return language::DirectiveLocationNames()[static_cast<size_t>(location)];
}

std::optional<DirectiveLocation> DirectiveLocationFromName(
    std::string_view name) {
  std::span<const std::string_view> names = language::DirectiveLocationNames();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      return static_cast<DirectiveLocation>(i);
    }
  }
  return std::nullopt;
}

const InputValue* Field::FindArgument(std::string_view name) const {
  return FindByName(arguments, name);
}

const InputValue* Directive::FindArgument(std::string_view name) const {
  return FindByName(arguments, name);
}

bool Directive::AllowedAt(DirectiveLocation location) const {
  for (DirectiveLocation allowed : locations) {
    if (allowed == location) return true;
  }
  return false;
}

const Field* Type::FindField(std::string_view name) const {
  return FindIn(field_index, fields, name);
}

const EnumValue* Type::FindEnumValue(std::string_view name) const {
  return FindIn(enum_value_index, enum_values, name);
}

const InputValue* Type::FindInputField(std::string_view name) const {
  return FindIn(input_field_index, input_fields, name);
}

const Type* Type::Named() const {
  const Type* type = this;
  while (type->IsWrapper()) type = type->of_type;
  return type;
}

bool Type::IsLeaf() const {
  return kind == TypeKind::kScalar || kind == TypeKind::kEnum;
}

bool Type::IsComposite() const {
  return kind == TypeKind::kObject || kind == TypeKind::kInterface ||
         kind == TypeKind::kUnion;
}

bool Type::IsAbstract() const {
  return kind == TypeKind::kInterface || kind == TypeKind::kUnion;
}

bool Type::IsInputType() const {
  const Type* named = Named();
  return named->IsLeaf() || named->kind == TypeKind::kInputObject;
}

bool Type::IsOutputType() const {
  const Type* named = Named();
  return named->IsLeaf() || named->IsComposite();
}

std::string Type::ToString() const {
  switch (kind) {
    case TypeKind::kList:
      return "[" + of_type->ToString() + "]";
    case TypeKind::kNonNull:
      return of_type->ToString() + "!";
    default:
      return name;
  }
}

Schema::Schema() = default;
Schema::~Schema() = default;

const Type* Schema::RootType(language::OperationType operation) const {
  switch (operation) {
    case language::OperationType::kQuery:
      return query_type_;
    case language::OperationType::kMutation:
      return mutation_type_;
    case language::OperationType::kSubscription:
      return subscription_type_;
  }
  return nullptr;
}

const Type* Schema::FindType(std::string_view name) const {
  auto it = type_index_.find(name);
  return it == type_index_.end() ? nullptr : it->second;
}

const Directive* Schema::FindDirective(std::string_view name) const {
  auto it = directive_index_.find(name);
  return it == directive_index_.end() ? nullptr : it->second;
}

const Field* Schema::FindField(const Type* parent,
                               std::string_view name) const {
  if (parent == nullptr) return nullptr;
  // Meta-field names all begin with "__", which no program field may use, so
  // ordinary lookups skip these comparisons.
  if (name.size() > 2 && name[0] == '_' && name[1] == '_') {
    if (name == "__typename" && parent->IsComposite()) {
      return &typename_meta_field_;
    }
    if (parent == query_type_) {
      if (name == "__schema") return &schema_meta_field_;
      if (name == "__type") return &type_meta_field_;
    }
  }
  return parent->FindField(name);
}

bool Schema::IsSubType(const Type* abstract, const Type* object) const {
  if (abstract == object) return true;
  auto it = sub_types_.find(abstract);
  return it != sub_types_.end() && it->second.count(object) != 0;
}

const Type* Schema::FindListOf(const Type* type) const {
  auto it = list_of_.find(type);
  return it == list_of_.end() ? nullptr : it->second;
}

const Type* Schema::FindNonNullOf(const Type* type) const {
  auto it = non_null_of_.find(type);
  return it == non_null_of_.end() ? nullptr : it->second;
}

}  // namespace graphql::schema
