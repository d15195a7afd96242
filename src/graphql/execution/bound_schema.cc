#include "graphql/execution/bound_schema.h"

namespace graphql::execution {
namespace {

util::Result<Resolved> CallCallable(const void* data,
                                    const ResolveParams& params) {
  return (*static_cast<const ResolverCallable*>(data))(params);
}

}  // namespace

std::vector<PathSegment> ResponsePath::ToSegments() const {
  size_t depth = 0;
  for (const ResponsePath* p = this; p != nullptr; p = p->parent) ++depth;
  std::vector<PathSegment> segments(depth);
  for (const ResponsePath* p = this; p != nullptr; p = p->parent) {
    --depth;
    if (p->index >= 0) {
      segments[depth] = p->index;
    } else {
      segments[depth] = std::string(p->key);
    }
  }
  return segments;
}

BoundSchema::BoundSchema(const schema::Schema& schema) : schema_(&schema) {}

util::Status BoundSchema::Bind(std::string_view type_name,
                               std::string_view field_name,
                               FieldResolver resolver) {
  const schema::Type* type = schema_->FindType(type_name);
  if (type == nullptr || type->kind != schema::TypeKind::kObject)
    return util::MakeError("no object type named " + std::string(type_name));
  if (field_name == "__typename")
    return util::MakeError("__typename is answered by the executor");
  const schema::Field* field = schema_->FindField(type, field_name);
  if (field == nullptr)
    return util::MakeError("no field " + std::string(type_name) + "." +
                           std::string(field_name));
  if (resolver.function == nullptr)
    return util::MakeError("null resolver for " + std::string(type_name) + "." +
                           std::string(field_name));
  resolvers_[field] = resolver;
  return util::OkStatus();
}

util::Status BoundSchema::Bind(std::string_view type_name,
                               std::string_view field_name,
                               ResolverCallable resolver) {
  if (!resolver)
    return util::MakeError("null resolver for " + std::string(type_name) + "." +
                           std::string(field_name));
  callables_.push_back(std::move(resolver));
  util::Status status = Bind(type_name, field_name,
                             FieldResolver{&CallCallable, &callables_.back()});
  if (!status.ok()) callables_.pop_back();
  return status;
}

}  // namespace graphql::execution
