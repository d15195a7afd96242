#include "server/thread_counts.h"

#include <vector>

#include <gtest/gtest.h>

namespace server {
namespace {

TEST(IoThreadCountTest, AllOfItsOwnShareHalfOfAWholeMachine) {
  struct Case {
    unsigned usable;
    unsigned machine;
    unsigned threads;
  };
  const std::vector<Case> cases = {
      {4, 15, 4},                // pinned to four CPUs of fifteen: all four
      {14, 15, 14},              // a share, however large
      {15, 15, 7},               // the whole machine, shared with the database
      {16, 16, 8},  {2, 16, 2},  // a quota of two CPUs
      {1, 16, 2},                // never fewer than two
      {2, 2, 2},    {1, 1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IoThreadCount(c.usable, c.machine), c.threads)
        << c.usable << " of " << c.machine << " CPUs";
  }
}

}  // namespace
}  // namespace server
