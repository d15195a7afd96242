#include "graph/generated/arguments.h"

#include <limits>

namespace graph::generated {

using graphql::execution::KindName;
using graphql::execution::Value;

namespace {

util::Error NotA(const Value& v, const char* what) {
  return util::MakeError(std::string(KindName(v.kind())) + " is not a " + what);
}

}  // namespace

util::Result<std::string> ArgumentReader<std::string>::Read(const Value* v) {
  if (v == nullptr) return std::string();
  if (v->kind() == Value::Kind::kString || v->kind() == Value::Kind::kNumber)
    return v->text();
  return NotA(*v, "string");
}

util::Result<std::optional<std::string>>
ArgumentReader<std::optional<std::string>>::Read(const Value* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (v->kind() == Value::Kind::kString || v->kind() == Value::Kind::kNumber)
    return std::optional<std::string>(v->text());
  return NotA(*v, "string");
}

util::Result<std::optional<int>> ArgumentReader<std::optional<int>>::Read(
    const Value* v) {
  if (v == nullptr || v->is_null()) return std::optional<int>();
  std::optional<int64_t> i = v->ToInt64();
  if (!i || *i < std::numeric_limits<int>::min() ||
      *i > std::numeric_limits<int>::max())
    return NotA(*v, "int");
  return std::optional<int>(static_cast<int>(*i));
}

util::Result<bool> ArgumentReader<bool>::Read(const Value* v) {
  if (v == nullptr) return false;
  if (v->kind() != Value::Kind::kBoolean) return NotA(*v, "bool");
  return v->boolean();
}

}  // namespace graph::generated
