#include "graph/generated/executable_schema.h"

#include <tuple>
#include <type_traits>
#include <vector>

#include "graph/generated/arguments.h"
#include "graph/generated/sources.h"
#include "graph/model/models.h"
#include "graphql/introspection/introspection.h"

namespace graph::generated {
namespace {

using graphql::execution::ArgumentValues;
using graphql::execution::FieldResolver;
using graphql::execution::MemberResolver;
using graphql::execution::Resolved;
using graphql::execution::ResolveFunction;
using graphql::execution::ResolveParams;

// ------------------------------------------------------------ root fields

template <typename Interface>
std::unique_ptr<Interface> ResolverFor(const ResolverRoot& root);
template <>
std::unique_ptr<QueryResolver> ResolverFor(const ResolverRoot& root) {
  return root.Query();
}
template <>
std::unique_ptr<MutationResolver> ResolverFor(const ResolverRoot& root) {
  return root.Mutation();
}

// A record the domain created: written through the record's bindings, or
// null (a null in a non-null field) when absent.
template <typename T>
Resolved ToResolved(std::optional<T> record) {
  return record ? Resolved::Own(std::move(*record)) : Resolved::Null();
}
template <typename T>
Resolved ToResolved(std::vector<std::optional<T>> records) {
  std::vector<Resolved> items;
  items.reserve(records.size());
  for (std::optional<T>& record : records)
    items.push_back(ToResolved(std::move(record)));
  return Resolved::List(std::move(items));
}

// The field executor of a root field, from the resolver operation serving
// it: reads the arguments in schema order into the operation's parameter
// types, asks the root for a fresh resolver, calls the operation and hands
// its record or error to the engine.
template <auto Method>
struct RootField;

template <typename Interface, typename Answer, typename... Params,
          util::Result<Answer> (Interface::*Method)(const RequestContext&,
                                                    Params...)>
struct RootField<Method> {
  static constexpr size_t kArity = sizeof...(Params);
  using Arguments =
      util::Result<std::tuple<std::decay_t<Params>...>, ArgumentFailure>;

  static Arguments Read(const ArgumentValues& args,
                        const graphql::schema::Field& field) {
    return ReadArguments<std::decay_t<Params>...>(args, field.arguments);
  }

  static util::Result<Resolved> Resolve(const void* data,
                                        const ResolveParams& p) {
    Arguments args = Read(*p.arguments, *p.field);
    if (!args.ok()) {
      if (p.failed_argument != nullptr)
        *p.failed_argument = args.error().argument;
      return util::MakeError(args.error().message);
    }
    const auto& root = *static_cast<const ResolverRoot*>(data);
    std::unique_ptr<Interface> resolver = ResolverFor<Interface>(root);
    RequestContext ctx{p.operation != nullptr ? p.operation->request_context
                                              : nullptr};
    util::Result<Answer> answer = std::apply(
        [&](const auto&... a) { return ((*resolver).*Method)(ctx, a...); },
        args.value());
    if (!answer.ok()) return util::MakeError(answer.error().message);
    return ToResolved(std::move(answer).value());
  }

  static bool ArgumentsReadable(const ArgumentValues& args,
                                const graphql::schema::Field& field) {
    return Read(args, field).ok();
  }
};

struct RootFieldBinding {
  std::string_view type;
  std::string_view field;
  ResolveFunction resolve;
  size_t arity;
  bool (*arguments_readable)(const ArgumentValues&,
                             const graphql::schema::Field&);
};

template <auto Method>
constexpr RootFieldBinding Root(std::string_view type, std::string_view field) {
  using F = RootField<Method>;
  return {type, field, &F::Resolve, F::kArity, &F::ArgumentsReadable};
}

constexpr RootFieldBinding kRootFields[] = {
    Root<&MutationResolver::LoginAttendance>("Mutation", "loginAttendance"),
    Root<&MutationResolver::MutationClockInAttendance>(
        "Mutation", "mutationClockInAttendance"),
    Root<&MutationResolver::MutationClockOutAttendance>(
        "Mutation", "mutationClockOutAttendance"),
    Root<&QueryResolver::QueryCheckDistance>("Query", "queryCheckDistance"),
    Root<&QueryResolver::SearchStaffByEmail>("Query", "searchStaffByEmail"),
    Root<&QueryResolver::StaffGetByStaffID>("Query", "staffGetByStaffId"),
    Root<&QueryResolver::StaffListBySearch>("Query", "staffListBySearch"),
};

// ------------------------------------------------------------ record fields

struct RecordFieldBinding {
  std::string_view type;
  std::string_view field;
  FieldResolver resolver;
};

template <auto Member>
constexpr FieldResolver M() {
  return MemberResolver<Member>::Get();
}

using model::Staff;
using model::TransAbsensiCheckDistanceResponse;
using model::TransAbsensiResponse;

const RecordFieldBinding kRecordFields[] = {
    {"Staff", "staff_id", M<&Staff::StaffID>()},
    {"Staff", "nip", M<&Staff::Nip>()},
    {"Staff", "name", M<&Staff::Name>()},
    {"Staff", "email", M<&Staff::Email>()},
    {"Staff", "phone_number", M<&Staff::PhoneNumber>()},
    {"Staff", "company_id", M<&Staff::CompanyID>()},
    {"Staff", "company_name", M<&Staff::CompanyName>()},
    {"Staff", "is_active", M<&Staff::IsActive>()},
    {"Staff", "is_login", M<&Staff::IsLogin>()},
    {"Staff", "token", M<&Staff::Token>()},
    {"Staff", "expired", M<&Staff::Expired>()},
    {"Staff", "id_google_sign_in", M<&Staff::IDGoogleSignIn>()},
    {"Staff", "display_name_google_sign_in",
     M<&Staff::DisplayNameGoogleSignIn>()},
    {"Staff", "created_at", M<&Staff::CreatedAt>()},
    {"Staff", "last_updated_at", M<&Staff::LastUpdatedAt>()},
    {"TransAbsensiResponse", "status", M<&TransAbsensiResponse::Status>()},
    {"TransAbsensiResponse", "message", M<&TransAbsensiResponse::Message>()},
    {"TransAbsensiCheckDistanceResponse", "status",
     M<&TransAbsensiCheckDistanceResponse::Status>()},
    {"TransAbsensiCheckDistanceResponse", "message",
     M<&TransAbsensiCheckDistanceResponse::Message>()},
    {"TransAbsensiCheckDistanceResponse", "selfie",
     M<&TransAbsensiCheckDistanceResponse::Selfie>()},
    {"TransAbsensiCheckDistanceResponse", "max_distance",
     M<&TransAbsensiCheckDistanceResponse::MaxDistance>()},
    {"TransAbsensiCheckDistanceResponse", "current_distance",
     M<&TransAbsensiCheckDistanceResponse::CurrentDistance>()},
    {"TransAbsensiCheckDistanceResponse", "unit",
     M<&TransAbsensiCheckDistanceResponse::Unit>()},
};

// The types whose every listed field must have a binding; each type's
// implementors list is its own name alone.
constexpr std::string_view kBoundTypes[] = {
    "Query",
    "Mutation",
    "Staff",
    "TransAbsensiResponse",
    "TransAbsensiCheckDistanceResponse",
};

constexpr std::string_view kComplexityKeys[] = {
    "Mutation.loginAttendance",
    "Mutation.mutationClockInAttendance",
    "Mutation.mutationClockOutAttendance",
    "Query.queryCheckDistance",
    "Query.searchStaffByEmail",
    "Query.staffGetByStaffId",
    "Query.staffListBySearch",
    "Staff.company_id",
    "Staff.company_name",
    "Staff.created_at",
    "Staff.display_name_google_sign_in",
    "Staff.email",
    "Staff.expired",
    "Staff.id_google_sign_in",
    "Staff.is_active",
    "Staff.is_login",
    "Staff.last_updated_at",
    "Staff.name",
    "Staff.nip",
    "Staff.phone_number",
    "Staff.staff_id",
    "Staff.token",
    "TokenResponse.message",
    "TokenResponse.token",
    "TransAbsensiCheckDistanceResponse.current_distance",
    "TransAbsensiCheckDistanceResponse.max_distance",
    "TransAbsensiCheckDistanceResponse.message",
    "TransAbsensiCheckDistanceResponse.selfie",
    "TransAbsensiCheckDistanceResponse.status",
    "TransAbsensiCheckDistanceResponse.unit",
    "TransAbsensiResponse.message",
    "TransAbsensiResponse.status",
};

std::string Key(std::string_view type, std::string_view field) {
  std::string key(type);
  key.push_back('.');
  key.append(field);
  return key;
}

}  // namespace

std::span<const std::string_view> ComplexityRoot::Keys() {
  return kComplexityKeys;
}

bool ComplexityRoot::Set(std::string_view key, ComplexityFunction callback) {
  for (std::string_view known : kComplexityKeys) {
    if (known == key) {
      callbacks_[std::string(key)] = std::move(callback);
      return true;
    }
  }
  return false;
}

const ComplexityFunction* ComplexityRoot::Find(std::string_view key) const {
  auto it = callbacks_.find(std::string(key));
  return it == callbacks_.end() || !it->second ? nullptr : &it->second;
}

ExecutableSchema::~ExecutableSchema() = default;

std::pair<int, bool> ExecutableSchema::Complexity(
    std::string_view type_name, std::string_view field_name,
    int child_complexity, const ArgumentValues& raw_arguments) const {
  const ComplexityFunction* callback =
      complexity_.Find(Key(type_name, field_name));
  if (callback == nullptr) return {0, false};
  for (const RootFieldBinding& root : kRootFields) {
    if (root.type != type_name || root.field != field_name) continue;
    const graphql::schema::Type* type = schema_->FindType(type_name);
    const graphql::schema::Field* field =
        type ? type->FindField(field_name) : nullptr;
    if (field == nullptr || !root.arguments_readable(raw_arguments, *field))
      return {0, false};
  }
  return {(*callback)(child_complexity, raw_arguments), true};
}

util::Result<std::unique_ptr<ExecutableSchema>> NewExecutableSchema(
    Config config) {
  if (config.Resolvers == nullptr)
    return util::MakeError("executable schema: no resolver root");
  std::unique_ptr<ExecutableSchema> es(new ExecutableSchema());
  es->schema_ = config.Schema;
  if (es->schema_ == nullptr) {
    auto parsed = ParsedSchema();
    if (!parsed.ok()) return std::move(parsed).error();
    es->schema_ = *parsed;
  }
  es->resolvers_ = config.Resolvers;
  es->directives_ = config.Directives;
  es->complexity_ = std::move(config.Complexity);
  es->bound_schema_ =
      std::make_unique<graphql::execution::BoundSchema>(*es->schema_);
  graphql::execution::BoundSchema& bound_schema = *es->bound_schema_;

  for (const RootFieldBinding& root : kRootFields) {
    const graphql::schema::Type* type = es->schema_->FindType(root.type);
    const graphql::schema::Field* field =
        type ? type->FindField(root.field) : nullptr;
    if (field == nullptr)
      return util::MakeError("executable schema: no field " +
                             Key(root.type, root.field));
    if (field->arguments.size() != root.arity)
      return util::MakeError(
          "executable schema: " + Key(root.type, root.field) + " has " +
          std::to_string(field->arguments.size()) +
          " arguments, its operation takes " + std::to_string(root.arity));
    util::Status bound = bound_schema.Bind(
        root.type, root.field, FieldResolver{root.resolve, es->resolvers_});
    if (!bound.ok()) return bound.error();
  }
  for (const RecordFieldBinding& record : kRecordFields) {
    util::Status bound =
        bound_schema.Bind(record.type, record.field, record.resolver);
    if (!bound.ok()) return bound.error();
  }
  // Every listed field of the bound types has its binding.
  for (std::string_view type_name : kBoundTypes) {
    const graphql::schema::Type* type = es->schema_->FindType(type_name);
    if (type == nullptr)
      return util::MakeError("executable schema: no type " +
                             std::string(type_name));
    for (const graphql::schema::Field& field : type->fields) {
      if (bound_schema.Find(&field) == nullptr)
        return util::MakeError("executable schema: no binding for " +
                               Key(type_name, field.name));
    }
  }
  es->introspection_ =
      std::make_unique<graphql::introspection::Introspection>(*es->schema_);
  util::Status introspection = es->introspection_->Bind(bound_schema);
  if (!introspection.ok()) return introspection.error();
  return es;
}

}  // namespace graph::generated
