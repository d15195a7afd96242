#include "graphql/introspection/introspection.h"

#include <string_view>
#include <utility>

#include "graphql/introspection/default_value.h"

namespace graphql::introspection {
namespace {

using execution::FieldResolver;
using execution::MemberResolver;
using execution::Resolved;
using execution::ResolveParams;
using schema::TypeKind;
using Answer = util::Result<Resolved>;

const Introspection& Self(const void* data) {
  return *static_cast<const Introspection*>(data);
}

// A list of borrowed schema objects, given as pointers or as the objects
// of a contiguous range that lives in the schema or the introspection.
template <typename Range>
Resolved ObjectList(const Range& items) {
  using Element = std::remove_cvref_t<decltype(*std::data(items))>;
  return Resolved::Sequence(
      std::data(items), std::size(items), [](const void* data, size_t index) {
        const Element& item = static_cast<const Element*>(data)[index];
        if constexpr (std::is_pointer_v<Element>) {
          return Resolved::Object(item);
        } else {
          return Resolved::Object(&item);
        }
      });
}

bool IncludeDeprecated(const ResolveParams& params) {
  const execution::Value* value =
      params.arguments == nullptr ? nullptr
                                  : params.arguments->Find("includeDeprecated");
  return value != nullptr &&
         value->kind() == execution::Value::Kind::kBoolean && value->boolean();
}

bool HasFields(const schema::Type& type) {
  return type.kind == TypeKind::kObject || type.kind == TypeKind::kInterface;
}

// ---------------------------------------------------------------- roots

Answer QuerySchema(const void*, const ResolveParams& params) {
  return Resolved::Object(params.schema);
}

Answer QueryType(const void*, const ResolveParams& params) {
  const execution::Value* name = params.arguments->Find("name");
  if (name == nullptr || name->kind() != execution::Value::Kind::kString) {
    return Resolved::Null();
  }
  return Resolved::Object(params.schema->FindType(name->text()));
}

// ---------------------------------------------------------------- __Schema

Answer SchemaDescription(const void*, const ResolveParams& params) {
  return Resolved::OptionalStringView(
      params.Source<schema::Schema>().description());
}

Answer SchemaTypes(const void*, const ResolveParams& params) {
  return ObjectList(params.Source<schema::Schema>().types());
}

Answer SchemaQueryType(const void*, const ResolveParams& params) {
  return Resolved::Object(params.Source<schema::Schema>().query_type());
}

Answer SchemaMutationType(const void*, const ResolveParams& params) {
  return Resolved::Object(params.Source<schema::Schema>().mutation_type());
}

Answer SchemaSubscriptionType(const void*, const ResolveParams& params) {
  return Resolved::Object(params.Source<schema::Schema>().subscription_type());
}

Answer SchemaDirectives(const void*, const ResolveParams& params) {
  return ObjectList(params.Source<schema::Schema>().directives());
}

// ---------------------------------------------------------------- __Type

Answer TypeKindAnswer(const void*, const ResolveParams& params) {
  return Resolved::StringView(
      schema::TypeKindName(params.Source<schema::Type>().kind));
}

Answer TypeName(const void*, const ResolveParams& params) {
  const auto& type = params.Source<schema::Type>();
  return type.IsWrapper() ? Resolved::Null() : Resolved::StringView(type.name);
}

Answer TypeFields(const void* data, const ResolveParams& params) {
  const auto& type = params.Source<schema::Type>();
  if (!HasFields(type)) return Resolved::Null();
  return ObjectList(Self(data).Fields(type, IncludeDeprecated(params)));
}

Answer TypeInterfaces(const void*, const ResolveParams& params) {
  const auto& type = params.Source<schema::Type>();
  if (!HasFields(type)) return Resolved::Null();
  return ObjectList(type.interfaces);
}

Answer TypePossibleTypes(const void*, const ResolveParams& params) {
  const auto& type = params.Source<schema::Type>();
  if (!type.IsAbstract()) return Resolved::Null();
  return ObjectList(type.possible_types);
}

Answer TypeEnumValues(const void* data, const ResolveParams& params) {
  const auto& type = params.Source<schema::Type>();
  if (type.kind != TypeKind::kEnum) return Resolved::Null();
  return ObjectList(Self(data).EnumValues(type, IncludeDeprecated(params)));
}

Answer TypeInputFields(const void*, const ResolveParams& params) {
  const auto& type = params.Source<schema::Type>();
  if (type.kind != TypeKind::kInputObject) return Resolved::Null();
  return ObjectList(type.input_fields);
}

Answer TypeOfType(const void*, const ResolveParams& params) {
  return Resolved::Object(params.Source<schema::Type>().of_type);
}

// ---------------------------------------------------------------- members

template <typename T>
Answer Arguments(const void*, const ResolveParams& params) {
  return ObjectList(params.Source<T>().arguments);
}

template <typename T>
Answer TypeOf(const void*, const ResolveParams& params) {
  return Resolved::Object(params.Source<T>().type);
}

Answer InputValueDefault(const void* data, const ResolveParams& params) {
  return Resolved::OptionalStringView(
      Self(data).DefaultValue(params.Source<schema::InputValue>()));
}

Answer DirectiveLocations(const void*, const ResolveParams& params) {
  const auto& directive = params.Source<schema::Directive>();
  std::vector<Resolved> out;
  out.reserve(directive.locations.size());
  for (schema::DirectiveLocation location : directive.locations) {
    out.push_back(
        Resolved::StringView(schema::DirectiveLocationName(location)));
  }
  return Resolved::List(std::move(out));
}

struct Binding {
  std::string_view type;
  std::string_view field;
  FieldResolver resolver;
};

FieldResolver Plain(execution::ResolveFunction function) {
  return {function, nullptr};
}

}  // namespace

Introspection::Introspection(const schema::Schema& schema) : schema_(&schema) {
  for (const schema::Type* type : schema.types()) {
    TypeLists& lists = lists_[type];
    for (const schema::Field& field : type->fields) {
      lists.fields.push_back(&field);
      if (!field.is_deprecated) lists.current_fields.push_back(&field);
      AddDefaults(field.arguments);
    }
    for (const schema::EnumValue& value : type->enum_values) {
      lists.enum_values.push_back(&value);
      if (!value.is_deprecated) lists.current_enum_values.push_back(&value);
    }
    AddDefaults(type->input_fields);
  }
  for (const schema::Directive* directive : schema.directives()) {
    AddDefaults(directive->arguments);
  }
}

void Introspection::AddDefaults(const std::vector<schema::InputValue>& values) {
  for (const schema::InputValue& value : values) {
    defaults_.emplace(&value,
                      PrintDefaultValue(value.default_value, value.type));
  }
}

const std::vector<const schema::Field*>& Introspection::Fields(
    const schema::Type& type, bool include_deprecated) const {
  const TypeLists& lists = lists_.at(&type);
  return include_deprecated ? lists.fields : lists.current_fields;
}

const std::vector<const schema::EnumValue*>& Introspection::EnumValues(
    const schema::Type& type, bool include_deprecated) const {
  const TypeLists& lists = lists_.at(&type);
  return include_deprecated ? lists.enum_values : lists.current_enum_values;
}

const std::optional<std::string>& Introspection::DefaultValue(
    const schema::InputValue& value) const {
  static const std::optional<std::string> kNone;
  auto it = defaults_.find(&value);
  return it == defaults_.end() ? kNone : it->second;
}

util::Status Introspection::Bind(execution::BoundSchema& executable) const {
  if (&executable.schema() != schema_) {
    return util::MakeError(
        "introspection is bound to an executable schema of another schema");
  }
  if (schema_->query_type() == nullptr) {
    return util::MakeError("the schema has no query root");
  }
  const std::string_view query = schema_->query_type()->name;
  const void* self = this;
  const Binding bindings[] = {
      {query, "__schema", Plain(&QuerySchema)},
      {query, "__type", Plain(&QueryType)},

      {"__Schema", "description", Plain(&SchemaDescription)},
      {"__Schema", "types", Plain(&SchemaTypes)},
      {"__Schema", "queryType", Plain(&SchemaQueryType)},
      {"__Schema", "mutationType", Plain(&SchemaMutationType)},
      {"__Schema", "subscriptionType", Plain(&SchemaSubscriptionType)},
      {"__Schema", "directives", Plain(&SchemaDirectives)},

      {"__Type", "kind", Plain(&TypeKindAnswer)},
      {"__Type", "name", Plain(&TypeName)},
      {"__Type", "description",
       MemberResolver<&schema::Type::description>::Get()},
      {"__Type", "specifiedByURL",
       MemberResolver<&schema::Type::specified_by_url>::Get()},
      {"__Type", "fields", {&TypeFields, self}},
      {"__Type", "interfaces", Plain(&TypeInterfaces)},
      {"__Type", "possibleTypes", Plain(&TypePossibleTypes)},
      {"__Type", "enumValues", {&TypeEnumValues, self}},
      {"__Type", "inputFields", Plain(&TypeInputFields)},
      {"__Type", "ofType", Plain(&TypeOfType)},

      {"__Field", "name", MemberResolver<&schema::Field::name>::Get()},
      {"__Field", "description",
       MemberResolver<&schema::Field::description>::Get()},
      {"__Field", "args", Plain(&Arguments<schema::Field>)},
      {"__Field", "type", Plain(&TypeOf<schema::Field>)},
      {"__Field", "isDeprecated",
       MemberResolver<&schema::Field::is_deprecated>::Get()},
      {"__Field", "deprecationReason",
       MemberResolver<&schema::Field::deprecation_reason>::Get()},

      {"__InputValue", "name",
       MemberResolver<&schema::InputValue::name>::Get()},
      {"__InputValue", "description",
       MemberResolver<&schema::InputValue::description>::Get()},
      {"__InputValue", "type", Plain(&TypeOf<schema::InputValue>)},
      {"__InputValue", "defaultValue", {&InputValueDefault, self}},

      {"__EnumValue", "name", MemberResolver<&schema::EnumValue::name>::Get()},
      {"__EnumValue", "description",
       MemberResolver<&schema::EnumValue::description>::Get()},
      {"__EnumValue", "isDeprecated",
       MemberResolver<&schema::EnumValue::is_deprecated>::Get()},
      {"__EnumValue", "deprecationReason",
       MemberResolver<&schema::EnumValue::deprecation_reason>::Get()},

      {"__Directive", "name", MemberResolver<&schema::Directive::name>::Get()},
      {"__Directive", "description",
       MemberResolver<&schema::Directive::description>::Get()},
      {"__Directive", "isRepeatable",
       MemberResolver<&schema::Directive::is_repeatable>::Get()},
      {"__Directive", "locations", Plain(&DirectiveLocations)},
      {"__Directive", "args", Plain(&Arguments<schema::Directive>)},
  };
  for (const Binding& binding : bindings) {
    if (auto status =
            executable.Bind(binding.type, binding.field, binding.resolver);
        !status.ok()) {
      return status;
    }
  }
  return util::OkStatus();
}

}  // namespace graphql::introspection
