// link: absensi_graphql_introspection
//
// libFuzzer target for the schema builder: any SDL text must build or fail
// with located problems, never crash, leak or hang. A schema that builds is
// walked whole (every member's type, every meta-field, every sub-type pair)
// and its defaults printed as introspection prints them.
//
//   tests/fuzz/run graphql_schema_fuzz
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "graphql/introspection/introspection.h"
#include "graphql/schema/schema.h"

namespace {

using graphql::schema::Schema;
using graphql::schema::Type;

void CheckType(const Schema& schema, const Type* type) {
  Check(type != nullptr);
  const Type* named = type->Named();
  Check(schema.FindType(named->name) == named);
  Check(!type->ToString().empty());
}

void Walk(const Schema& schema) {
  Check(schema.query_type() != nullptr);
  Check(schema.FindField(schema.query_type(), "__schema") != nullptr);
  graphql::introspection::Introspection introspection(schema);
  size_t sink = 0;
  for (const Type* type : schema.types()) {
    Check(schema.FindType(type->name) == type);
    for (const auto& field : type->fields) {
      Check(type->FindField(field.name) == &field);
      CheckType(schema, field.type);
      Check(field.type->IsOutputType());
      for (const auto& argument : field.arguments) {
        CheckType(schema, argument.type);
        const auto& text = introspection.DefaultValue(argument);
        sink += text ? text->size() : 0;
      }
    }
    for (const auto& field : type->input_fields) {
      CheckType(schema, field.type);
      Check(field.type->IsInputType());
    }
    for (const Type* sub : type->possible_types) {
      Check(schema.IsSubType(type, sub));
    }
  }
  for (const auto* directive : schema.directives()) {
    Check(schema.FindDirective(directive->name) == directive);
    Check(!directive->locations.empty());
  }
  Check(sink < (size_t{1} << 40));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<graphql::schema::Source> sources = {
      {"fuzz.graphqls",
       std::string(reinterpret_cast<const char*>(data), size)}};
  auto built = Schema::Build(sources);
  if (built.ok()) {
    Walk(**built);
  } else {
    Check(built.error().message.rfind("fuzz.graphqls", 0) == 0 ||
          built.error().message.rfind("prelude", 0) == 0);
  }
  return 0;
}
