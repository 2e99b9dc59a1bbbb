#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "ConnectionBudget.h"

namespace {

// A budget whose grants land on a loop the test runs by hand, and a record of whose turn came.
struct Budget {
  explicit Budget(std::size_t slots) : budget(slots) {}

  ConnectionBudget::Claim request(const std::string& name) {
    return budget.request(loop.get_executor(), [this, name] { started.push_back(name); });
  }
  // What has been granted since the last look, in order.
  std::vector<std::string> granted() {
    loop.restart();
    loop.poll();
    return std::exchange(started, {});
  }

  asio::io_context loop;
  ConnectionBudget budget;
  std::vector<std::string> started;
};

TEST(ConnectionBudgetTest, AttemptsBeyondTheSlotsWaitAndStartInTheOrderTheyAsked) {
  Budget slots(2);
  auto a = slots.request("a");
  auto b = slots.request("b");
  EXPECT_TRUE(a.heldAtOnce());
  EXPECT_TRUE(b.heldAtOnce());
  auto c = slots.request("c");
  auto d = slots.request("d");
  auto e = slots.request("e");
  EXPECT_TRUE(c.isWaiting());
  EXPECT_FALSE(c.heldAtOnce());
  EXPECT_EQ(slots.budget.waiting(), 3u);
  EXPECT_EQ(slots.granted(), std::vector<std::string>{}) << "nobody is started while none is free";

  // A place in the queue given up frees no slot and is skipped.
  d.release();
  EXPECT_EQ(slots.budget.waiting(), 2u);
  EXPECT_EQ(slots.granted(), std::vector<std::string>{});

  a.release();
  EXPECT_FALSE(c.isWaiting());
  EXPECT_FALSE(c.heldAtOnce()) << "its start is the grant's doing";
  EXPECT_TRUE(slots.started.empty()) << "a grant is posted, never run inside the release";
  EXPECT_EQ(slots.granted(), std::vector<std::string>{"c"});
  // A claim let go of gives its slot back too.
  b = ConnectionBudget::Claim();
  EXPECT_EQ(slots.granted(), std::vector<std::string>{"e"});
  EXPECT_EQ(slots.budget.held(), 2u);

  // Nobody waits now, but no slot is free either.
  auto f = slots.request("f");
  EXPECT_TRUE(f.isWaiting());
  c.release();
  c.release();  // idempotent: one slot back, not two
  e.release();
  EXPECT_EQ(slots.granted(), std::vector<std::string>{"f"});
  EXPECT_EQ(slots.budget.held(), 1u);
  EXPECT_EQ(slots.budget.waiting(), 0u);
}

TEST(ConnectionBudgetTest, AnUnlimitedBudgetNeverMakesAnAttemptWait) {
  Budget slots(ConnectionBudget::UNLIMITED);
  std::vector<ConnectionBudget::Claim> claims;
  for (int i = 0; i < 5000; ++i) {
    claims.push_back(slots.request(std::to_string(i)));
    ASSERT_TRUE(claims.back().heldAtOnce());
  }
  EXPECT_EQ(slots.budget.held(), 5000u);
  claims.clear();
  EXPECT_EQ(slots.budget.held(), 0u);
}

}  // namespace
