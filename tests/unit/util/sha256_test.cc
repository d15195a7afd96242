#include "util/sha256.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(Sha256Test, WritesLowerCaseHex) {
  EXPECT_EQ(Sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("{__typename}"),
            "ecf4edb46db40b5132295c0291d62fb65d6759a9eedfa4d5d612dd5ec54a6b38");
}

}  // namespace
}  // namespace util
