#include "util/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace util {
namespace {

Result<int> Half(int n) {
  if (n % 2 != 0) return MakeError("odd");
  return n / 2;
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> even = Half(4);
  ASSERT_TRUE(even.ok());
  EXPECT_EQ(*even, 2);

  Result<int> odd = Half(3);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().message, "odd");
}

TEST(ResultTest, MovesOnlyValuesOut) {
  Result<std::unique_ptr<int>> r(std::make_unique<int>(7));
  std::unique_ptr<int> taken = std::move(r).value();
  EXPECT_EQ(*taken, 7);
}

TEST(ResultTest, StatusCarriesOnlyTheError) {
  EXPECT_TRUE(OkStatus().ok());
  Status failed = MakeError("broken");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "broken");
}

}  // namespace
}  // namespace util
