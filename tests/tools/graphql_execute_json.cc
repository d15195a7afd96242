// link: absensi_server
//
// Runs one operation against the executor tests' schema, faults recovered
// as the service recovers them, and prints the whole response:
// graphql_execute_json QUERY [VARIABLES_JSON]. The differential suite
// compares it with the reference implementation.
#include <cstdio>
#include <string>

#include "../unit/graphql_execution/test_schema.h"
#include "server/graphql/recover.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s QUERY [VARIABLES_JSON]\n", argv[0]);
    return 2;
  }
  graphql::execution::testing::Harness harness;
  harness.recover = server::DefaultRecover;
  std::string response = harness.Run(argv[1], argc > 2 ? argv[2] : "{}");
  std::fwrite(response.data(), 1, response.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
