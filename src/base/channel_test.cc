/*
 * Tests of Channel: the capacity bound and close semantics, the drop-oldest policy, and a blocked
 * Pop woken first by a producer thread and then by cancellation from another thread.
 */
#include "base/channel.h"

#include <thread>

#include <gtest/gtest.h>

namespace plovik {
namespace {

using namespace std::chrono_literals;

TEST(Channel, FifoWithBoundAndClose) {
  Channel<int> ch(2);
  Ctx ctx = Ctx::Background();
  ASSERT_TRUE(ch.Push(ctx, 1));
  ASSERT_TRUE(ch.Push(ctx, 2));
  EXPECT_FALSE(ch.TryPush(3));
  // The channel is full, so the 5 ms timeout makes Push give up with the deadline sentinel instead
  // of blocking.
  Status full = ch.Push(ctx.WithTimeout(5ms), 3);
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().Is(kDeadlineExceeded));
  // Closing twice is allowed, and the two items pushed before Close still drain in order.
  ch.Close();
  ch.Close();
  Status closed = ch.Push(ctx, 4);
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().Is(kChannelClosed));
  EXPECT_EQ(*ch.Pop(ctx), 1);
  EXPECT_EQ(*ch.Pop(ctx), 2);
  Result<int> drained = ch.Pop(ctx);
  ASSERT_FALSE(drained);
  EXPECT_TRUE(drained.error().Is(kChannelClosed));
}

TEST(Channel, DropOldestKeepsNewest) {
  Channel<int> ch(2);
  // Capacity 2 with five pushes: 0, 1 and 2 are dropped in turn, leaving 3 and 4.
  for (int i = 0; i < 5; i++)
    ASSERT_TRUE(ch.PushDropOldest(i));
  EXPECT_EQ(*ch.TryPop(), 3);
  EXPECT_EQ(*ch.TryPop(), 4);
  EXPECT_FALSE(ch.TryPop());
}

TEST(Channel, BlockedPopWakesOnPushAndCancel) {
  Channel<std::string> ch(1);
  Ctx ctx = Ctx::Background().WithCancel();
  std::thread producer([&] { ASSERT_TRUE(ch.Push(Ctx::Background(), "x")); });
  Result<std::string> got = ch.Pop(ctx);
  producer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "x");
  // Cancelling wakes the empty Pop, which reports kCanceled rather than kChannelClosed.
  std::thread canceller([&] { ctx.Cancel(); });
  Result<std::string> none = ch.Pop(ctx);
  canceller.join();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(kCanceled));
}

}  // namespace
}  // namespace plovik
