// link: absensi_graphql_introspection
//
// Answers queries with introspection against a schema and prints each
// response as one line of JSON, for the differential suite.
//
//   graphql_introspect_json SCHEMA.graphqls... < documents
//
// The schema is built from the prelude and the named files, in order; no
// resolver is bound besides introspection's. The documents on standard input
// are separated by NUL bytes; each must hold one operation. A document that
// does not parse, or holds no operation, prints {"parseError": message}.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "graphql/execution/execute.h"
#include "graphql/introspection/introspection.h"
#include "graphql/language/parser.h"
#include "graphql/schema/schema.h"

namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Answer(const graphql::execution::BoundSchema& executable,
                   std::string document_text) {
  auto document = graphql::language::Parse(std::move(document_text));
  if (!document.ok()) {
    std::string out = "{\"parseError\":";
    graphql::GraphQLError error{document.error().message, {}, {}, {}};
    std::string entry;
    graphql::execution::WriteError(error, &entry);
    return out + entry + "}";
  }
  graphql::execution::OperationContext operation;
  operation.document = document->get();
  for (const auto* definition : (*document)->definitions()) {
    if (const auto* op =
            definition->As<graphql::language::OperationDefinition>()) {
      operation.operation = op;
      break;
    }
  }
  if (operation.operation == nullptr)
    return "{\"parseError\":\"no operation\"}";
  graphql::execution::ExecutionResult result =
      graphql::execution::Execute(executable, operation);
  std::string out;
  graphql::execution::WriteResponse(result, &out);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<graphql::schema::Source> sources;
  for (int i = 1; i < argc; ++i)
    sources.push_back({argv[i], ReadFile(argv[i])});
  auto schema = graphql::schema::Schema::Build(sources);
  if (!schema.ok()) {
    std::fprintf(stderr, "%s\n", schema.error().message.c_str());
    return 1;
  }
  graphql::execution::BoundSchema executable(**schema);
  graphql::introspection::Introspection introspection(**schema);
  if (auto status = introspection.Bind(executable); !status.ok()) {
    std::fprintf(stderr, "%s\n", status.error().message.c_str());
    return 1;
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)),
                    std::istreambuf_iterator<char>());
  // No input is no documents, not one empty document.
  size_t start = 0;
  while (!input.empty() && start <= input.size()) {
    size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    std::cout << Answer(executable, input.substr(start, end - start)) << '\n';
    start = end + 1;
  }
  return 0;
}
