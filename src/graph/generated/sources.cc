#include "graph/generated/sources.h"

#include <utility>

namespace graph::generated {

util::Result<const graphql::schema::Schema*> ParsedSchema() {
  // Built on first use; the schema is kept for the life of the process.
  static const util::Result<const graphql::schema::Schema*> built =
      []() -> util::Result<const graphql::schema::Schema*> {
    auto schema = graphql::schema::Schema::Build(Sources());
    if (!schema.ok()) return std::move(schema).error();
    return std::move(schema).value().release();
  }();
  return built;
}

}  // namespace graph::generated
