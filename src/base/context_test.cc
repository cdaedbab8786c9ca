/*
 * Tests of Ctx: cancellation reaching children but not parents, deadline inheritance and the
 * derived poll timeouts, typed values hidden by nearer ones, a jthread's stop token as the cancel
 * source, Wait waking on cancel, and OnCancel running once.
 */
#include "base/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace plovik {
namespace {

using namespace std::chrono_literals;

TEST(Ctx, CancelReachesChildrenNotParents) {
  Ctx root = Ctx::Background();
  Ctx child = root.WithCancel();
  // The grandchild has a deadline of its own yet still sees its middle ancestor's cancel.
  Ctx grandchild = child.WithTimeout(1h);
  EXPECT_FALSE(grandchild.Done());
  child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(grandchild.Err().error().Is(kCanceled));
  EXPECT_FALSE(root.Done());
  // An untouched root's Err() holds a value, meaning OK.
  EXPECT_TRUE(root.Err().has_value());
}

TEST(Ctx, DeadlineIsTheEarlierOfParentAndChild) {
  // The child's 1 h request is clamped to the parent's 10 ms, so SleepFor(1h) returns after about
  // 10 ms with the deadline error.
  Ctx parent = Ctx::Background().WithTimeout(10ms);
  Ctx child = parent.WithTimeout(1h);
  ASSERT_TRUE(child.Deadline());
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  Status s = child.SleepFor(1h);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kDeadlineExceeded));
  EXPECT_EQ(s.error().message(), "context deadline exceeded");
  EXPECT_TRUE(child.Done());
  // Past the deadline Remaining is zero, so the poll timeout is 0, not -1.
  EXPECT_EQ(child.PollTimeoutMs(), 0);
  EXPECT_EQ(Ctx::Background().PollTimeoutMs(), -1);
  EXPECT_EQ(Ctx::Background().PollTimeoutMs(50), 50);
}

TEST(Ctx, ValuesReachDescendantsAndNearerOnesHideFarther) {
  struct Phase {
    std::string name;
  };
  Ctx root = Ctx::Background();
  EXPECT_EQ(root.Value<Phase>(), nullptr);
  Ctx with = root.WithValue(Phase{"direct"});
  // The value is found through two intermediate children that carry no value.
  Ctx child = with.WithTimeout(1h).WithCancel();
  ASSERT_NE(child.Value<Phase>(), nullptr);
  EXPECT_EQ(child.Value<Phase>()->name, "direct");
  EXPECT_EQ(child.Value<int>(), nullptr);
  Ctx inner = child.WithValue(Phase{"relay"});
  EXPECT_EQ(inner.Value<Phase>()->name, "relay");
  // Adding a value to a descendant leaves lookups on its ancestors unchanged.
  EXPECT_EQ(child.Value<Phase>()->name, "direct");
  with.Cancel();
  EXPECT_TRUE(inner.Done()) << "a value context is still a child";
}

TEST(Ctx, StopTokenOfAThreadCancels) {
  std::atomic<bool> ended{false};
  Status result;
  {
    std::jthread t([&](std::stop_token st) {
      Ctx ctx = Ctx::FromStop(st);
      result = ctx.SleepFor(1h);
      ended = true;
    });
  }  // the jthread destructor requests stop and joins
  // The stop request woke SleepFor, and the join finished before this check.
  EXPECT_TRUE(ended);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(kCanceled));
}

TEST(Ctx, WaitWakesOnCancel) {
  Ctx ctx = Ctx::Background().WithCancel();
  std::mutex mu;
  std::condition_variable_any cv;
  std::thread canceller([&] { ctx.Cancel(); });
  std::unique_lock lk(mu);
  // The predicate never holds, so Wait can only return through cancellation, and it returns false.
  EXPECT_FALSE(ctx.Wait(cv, lk, [] { return false; }));
  canceller.join();
}

TEST(OnCancel, RunsOnceWhenCancelledAndImmediatelyWhenAlreadyDone) {
  Ctx ctx = Ctx::Background().WithCancel();
  int calls = 0;
  {
    OnCancel reg(ctx, [&] { calls++; });
    ctx.Cancel();
    // The second Cancel does not run the callback again; leaving the block unregisters it.
    ctx.Cancel();
  }
  EXPECT_EQ(calls, 1);
  // Registering on an already-cancelled context runs `fn` inside the constructor.
  OnCancel late(ctx, [&] { calls++; });
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace plovik
