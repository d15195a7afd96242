#include "server/graphql/recover.h"

#include <gtest/gtest.h>

#include "testing/capture_stderr.h"

namespace server {
namespace {

TEST(DefaultRecoverTest, LogsTheFaultAndAnswersWithoutItsDetail) {
  graphql::GraphQLError error;
  const std::string err = testing_support::CaptureStderr([&] {
    error = DefaultRecover({"vector::at: out of range", " 0# f at a.cc:1\n"});
  });
  EXPECT_EQ(err, "vector::at: out of range\n\n 0# f at a.cc:1\n");
  EXPECT_EQ(error.message, "internal system error");
  EXPECT_EQ(error.code, "");
  EXPECT_EQ(error.kind, graphql::ErrorKind::kFault);

  // A trace without a final line feed still ends the entry with one.
  EXPECT_EQ(testing_support::CaptureStderr([] {
              (void)DefaultRecover({"boom", "trace"});
            }),
            "boom\n\ntrace\n");
}

}  // namespace
}  // namespace server
