#include "graph/generated/sources.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace graph::generated {

const graphql::schema::Schema& ParsedSchema() {
  // Built on first use and kept for the life of the process.
  static const graphql::schema::Schema* const schema = [] {
    auto built = graphql::schema::Schema::Build(Sources());
    if (!built.ok()) {
      std::fprintf(stderr, "%s\n", built.error().message.c_str());
      std::exit(1);
    }
    return std::move(built).value().release();
  }();
  return *schema;
}

}  // namespace graph::generated
