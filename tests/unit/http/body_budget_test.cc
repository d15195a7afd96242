// Who gets room for a body, when, and what waits.
#include "http/body_budget.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace http {
namespace {

// A budget of 100 bytes; bodies over 10 are large and share 75 of them.
class BodyBudgetTest : public ::testing::Test {
 protected:
  // The lease when granted at once; otherwise the grant is noted under
  // `name` in `granted_`, and the lease kept in `waited_`.
  std::optional<BodyBudget::Lease> Ask(std::uint64_t bytes,
                                       const std::string& name) {
    auto leased = budget_.Acquire(bytes, [this, name](BodyBudget::Lease l) {
      granted_.push_back(name);
      waited_.push_back(std::move(l));
    });
    if (auto* lease = std::get_if<BodyBudget::Lease>(&leased)) {
      return std::move(*lease);
    }
    tickets_.push_back(std::get<BodyBudget::Ticket>(leased));
    return std::nullopt;
  }

  BodyBudget budget_{100, 10};
  std::vector<std::string> granted_;
  std::vector<BodyBudget::Lease> waited_;
  std::vector<BodyBudget::Ticket> tickets_;
};

TEST_F(BodyBudgetTest, SmallBodiesPassALargeOneThatWaits) {
  auto first = Ask(60, "first");
  ASSERT_TRUE(first);
  // The large share (75) is too small for two of them.
  EXPECT_FALSE(Ask(30, "large"));
  // Small ones still fit beside them, up to the whole budget.
  auto small = Ask(10, "small");
  ASSERT_TRUE(small);
  auto more = Ask(10, "more");
  ASSERT_TRUE(more);
  EXPECT_FALSE(Ask(25, "too much"));
  EXPECT_EQ(budget_.leased(), 80u);

  // Room goes to the waiting leases that fit, oldest first.
  first.reset();
  EXPECT_EQ(granted_, (std::vector<std::string>{"large", "too much"}));
  EXPECT_EQ(budget_.leased(), 75u);
  waited_.clear();
  small.reset();
  more.reset();
  EXPECT_EQ(budget_.leased(), 0u);
}

TEST_F(BodyBudgetTest, ALeaseLargerThanItsShareGoesAlone) {
  auto small = Ask(5, "small");
  // 90 is more than the large share, but nothing else large is held.
  auto large = Ask(90, "large");
  ASSERT_TRUE(large);
  EXPECT_FALSE(Ask(11, "second large"));
  // More than the whole budget waits until nothing at all is held.
  EXPECT_FALSE(Ask(150, "huge"));
  large.reset();
  EXPECT_EQ(granted_, (std::vector<std::string>{"second large"}));
  waited_.clear();
  small.reset();
  EXPECT_EQ(granted_, (std::vector<std::string>{"second large", "huge"}));
}

TEST_F(BodyBudgetTest, AWithdrawnLeaseIsNeverGranted) {
  auto held = Ask(100, "held");
  EXPECT_FALSE(Ask(50, "withdrawn"));
  EXPECT_FALSE(Ask(50, "kept"));
  EXPECT_TRUE(budget_.Cancel(tickets_[0]));
  EXPECT_FALSE(budget_.Cancel(tickets_[0]));
  held.reset();
  EXPECT_EQ(granted_, (std::vector<std::string>{"kept"}));
  // Granted already: too late to withdraw.
  EXPECT_FALSE(budget_.Cancel(tickets_[1]));
  EXPECT_EQ(budget_.leased(), 50u);
}

}  // namespace
}  // namespace http
