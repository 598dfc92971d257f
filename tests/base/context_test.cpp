/*
 * Checks how cancellation and deadlines pass down a chain of contexts. A child sees its parent's
 * cancel and the earlier of the two deadlines. A subscription runs once on cancel, at once when it
 * is made late, and not at all when it is dropped first.
 */
#include "base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vantiro {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundIsNeverDone) {
  Context C;
  EXPECT_FALSE(C.done());
  EXPECT_FALSE(C.deadline().has_value());
  EXPECT_FALSE(C.waitFor(1ms));
}

TEST(Context, CancelReachesChildrenAndCallbacksOnce) {
  auto [Parent, Cancel] = Context::withCancel(Context());
  Context Child = Parent.withTimeout(1h);
  std::atomic<int> Calls{0};
  auto Sub = Child.onCancel([&] { ++Calls; });
  std::thread T([&, Cancel = Cancel] {
    std::this_thread::sleep_for(20ms);
    Cancel();
    // The second call must change nothing; the count of 1 below shows that the callback did not
    // run again.
    Cancel();
  });
  EXPECT_TRUE(Child.waitFor(10s));
  // The join makes sure both Cancel calls have returned before the count is read.
  T.join();
  EXPECT_TRUE(Parent.cancelled());
  EXPECT_TRUE(Child.cancelled());
  EXPECT_EQ(Calls.load(), 1);
  // Registered after the fact: runs at once.
  auto Late = Child.onCancel([&] { ++Calls; });
  EXPECT_EQ(Calls.load(), 2);
}

TEST(Context, DeadlineIsTheEarliestInTheChain) {
  Context Short = Context().withTimeout(30ms);
  Context Long = Short.withTimeout(1h);
  ASSERT_TRUE(Long.deadline().has_value());
  EXPECT_EQ(*Long.deadline(), *Short.deadline());
  auto Start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Long.waitFor(10s));
  // The wait was allowed 10 s, so ending within 5 s shows that the inherited 30 ms deadline
  // stopped it.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
  EXPECT_TRUE(Long.done());
  EXPECT_FALSE(Long.cancelled());  // only the deadline passed
}

TEST(Context, DroppedSubscriptionNeverRuns) {
  auto [C, Cancel] = Context::withCancel(Context());
  bool Ran = false;
  {
    auto Sub = C.onCancel([&] { Ran = true; });
  }
  Cancel();
  EXPECT_FALSE(Ran);
}

}  // namespace
}  // namespace vantiro
