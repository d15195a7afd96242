// link: absensi_graphql_validation
//
// Validates documents against a schema and prints each document's errors
// as one line of JSON, for the differential suite.
//
//   graphql_validate_json SCHEMA.graphqls... < documents
//
// The schema is built from the prelude and the named files, in order. The
// documents on standard input are separated by NUL bytes. For each one the
// output line is a JSON array of {"message", "locations": [{"line",
// "column"}]} objects, or {"parseError": message} when it does not parse.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "graphql/language/parser.h"
#include "graphql/schema/schema.h"
#include "graphql/validation/validate.h"

namespace {

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out.append(buffer);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string ErrorsToJson(const std::vector<graphql::GraphQLError>& errors) {
  std::string out = "[";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append("{\"message\":");
    AppendJsonString(out, errors[i].message);
    out.append(",\"locations\":[");
    for (size_t j = 0; j < errors[i].locations.size(); ++j) {
      if (j > 0) out.push_back(',');
      out.append(
          "{\"line\":" + std::to_string(errors[i].locations[j].line) +
          ",\"column\":" + std::to_string(errors[i].locations[j].column) + "}");
    }
    out.append("],\"code\":");
    AppendJsonString(out, errors[i].code);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<graphql::schema::Source> sources;
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::cerr << "cannot read " << argv[i] << "\n";
      return 2;
    }
    std::ostringstream text;
    text << file.rdbuf();
    sources.push_back({argv[i], text.str()});
  }
  auto schema = graphql::schema::Schema::Build(sources);
  if (!schema.ok()) {
    std::cerr << schema.error().message << "\n";
    return 2;
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)),
                    std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    if (end == input.size() && start == end) break;
    auto document = graphql::language::Parse(input.substr(start, end - start));
    std::string line;
    if (!document.ok()) {
      line = "{\"parseError\":";
      AppendJsonString(line, document.error().message);
      line.push_back('}');
    } else {
      line = ErrorsToJson(graphql::validation::Validate(**schema, **document));
    }
    std::cout << line << "\n";
    start = end + 1;
  }
  return 0;
}
