/*
 * Runs the staff queries of the real resolver root, which are not implemented, and checks that
 * each one fails at its own field. The recover function handed to the executor collects the text
 * of the fault and supplies the error that the client sees, so both can be compared.
 */
#include "graph/resolver/resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/executable_schema.h"

namespace graph::resolver {
namespace {

using testing_support::BuildExecutableSchema;
using testing_support::ExecuteOperation;

TEST(ResolverTest, UnimplementedQueriesFailWithAContainedFault) {
  Resolver root;
  auto es = BuildExecutableSchema(&root);
  ASSERT_NE(es, nullptr);
  struct Case {
    const char* query;
    const char* path;
    const char* fault;
  };
  // The first case has an alias: the error path carries `s`, while the fault text names the schema
  // field.
  const Case cases[] = {
      {R"({ s: searchStaffByEmail(email: "a") { nip } })", "s",
       "not implemented: SearchStaffByEmail - searchStaffByEmail"},
      {R"({ staffGetByStaffId(staff_id: 1) { nip } })", "staffGetByStaffId",
       "not implemented: StaffGetByStaffID - staffGetByStaffId"},
      {R"({ staffListBySearch { nip } })", "staffListBySearch",
       "not implemented: StaffListBySearch - staffListBySearch"},
  };
  std::vector<std::string> faults;
  const graphql::execution::RecoverFunction recover =
      [&](const graphql::execution::Fault& fault) {
        faults.push_back(fault.what);
        graphql::GraphQLError error;
        error.message = "recovered";
        return error;
      };
  for (const Case& c : cases) {
    // Emptied for each case, so the comparison below also proves that the fault was reported
    // exactly once.
    faults.clear();
    EXPECT_EQ(ExecuteOperation(*es, c.query, "{}", &recover),
              std::string(R"({"errors":[{"message":"recovered","path":[")") +
                  c.path + R"("]}],"data":null})");
    EXPECT_EQ(faults, std::vector<std::string>{c.fault});
  }
}

}  // namespace
}  // namespace graph::resolver
