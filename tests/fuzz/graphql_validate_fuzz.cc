// link: absensi_graphql_validation
//
// libFuzzer target for validation: any document that parses is validated
// against the attendance schema, and must come back with well-formed errors
// (a message, the validation code, real positions, at most the error limit
// plus the one saying validation stopped), never a crash, leak or hang.
//
// The schema sources are read from the checkout: ABSENSI_SOURCE_DIR, else
// the folder two levels above this file.
//
//   tests/fuzz/run graphql_validate_fuzz
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"
#include "graphql/language/parser.h"
#include "graphql/schema/schema.h"
#include "graphql/validation/validate.h"

namespace {

const graphql::schema::Schema& AttendanceSchema() {
  static const graphql::schema::Schema* schema = [] {
    std::filesystem::path root =
        std::getenv("ABSENSI_SOURCE_DIR") != nullptr
            ? std::filesystem::path(std::getenv("ABSENSI_SOURCE_DIR"))
            : std::filesystem::path(__FILE__)
                  .parent_path()
                  .parent_path()
                  .parent_path();
    std::vector<graphql::schema::Source> sources;
    for (const char* name : {"schema", "staff", "transabsensi"}) {
      std::ifstream in(root / "graphqls" / (std::string(name) + ".graphqls"));
      Check(static_cast<bool>(in));
      std::stringstream text;
      text << in.rdbuf();
      sources.push_back(
          {std::string("../graphqls/") + name + ".graphqls", text.str()});
    }
    auto built = graphql::schema::Schema::Build(sources);
    Check(built.ok());
    return std::move(built).value().release();
  }();
  return *schema;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const graphql::schema::Schema& schema = AttendanceSchema();
  auto document = graphql::language::Parse(
      std::string(reinterpret_cast<const char*>(data), size));
  if (!document.ok()) return 0;
  const graphql::validation::ValidateOptions options;
  const std::vector<graphql::GraphQLError> errors =
      graphql::validation::Validate(schema, **document, options);
  Check(errors.size() <= options.max_errors + 1);
  for (const graphql::GraphQLError& error : errors) {
    Check(!error.message.empty());
    Check(error.code == graphql::kValidationFailed);
    for (const auto& location : error.locations) {
      Check(location.line >= 1 && location.column >= 1);
      Check(location.offset <= size);
    }
  }
  return 0;
}
