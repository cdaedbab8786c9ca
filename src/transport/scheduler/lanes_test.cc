/*
 * Exercises LaneQueues and the lane table with no connection at all. Messages are enqueued per
 * lane and popped back through PopNext, and each test checks which messages survive merging or
 * dropping, the order they come out in, and how the priority limit and the gate level hold lanes
 * back. Expected results are (lane, type, tag) triples, with lanes by number: input 0, latest 1,
 * control 2, video 3. The last tests pin the byte thresholds of GateLevelFor and the defaults for
 * lanes outside the table.
 */
#include "transport/scheduler/lanes.h"

#include <gtest/gtest.h>

#include "protocol/codec.h"
#include "protocol/framing.h"

namespace plovik::scheduler {
namespace {

using protocol::Bytes;

Message Msg(uint8_t typ, Bytes payload = {}) {
  return Message{typ, std::move(payload), {}};
}
// The payload's first byte is the mouse sub-kind and the second is the tag that Drain reports.
Message Move(uint8_t tag) {
  return Msg(protocol::kMsgMouse, {protocol::kMouseMove, tag});
}
Message Press(uint8_t tag) {
  return Msg(protocol::kMsgMouse, {protocol::kMousePress, tag});
}

// Pops everything (no limit, gate level 0) as (lane, type, tag byte) triples.
std::vector<std::tuple<LaneID, int, int>> Drain(LaneQueues& q, int level = 0) {
  std::vector<std::tuple<LaneID, int, int>> out;
  while (auto n = q.PopNext(kNoPriorityLimit, level)) {
    out.emplace_back(n->lane, n->msg.typ, n->msg.payload.size() > 1 ? n->msg.payload[1] : -1);
  }
  return out;
}

TEST(LaneQueues, MergesMouseMovesOnlyAtTheTail) {
  LaneQueues q;
  for (Message m : {Move(1), Move(2), Press(3), Move(4), Move(5)})
    q.Enqueue(kLaneInput, m);
  // Moves 1 and 2 collapse into 2 because a new move replaces a move at the tail. The press ends
  // that run, so 4 and 5 collapse into 5 behind it.
  EXPECT_EQ(Drain(q), (std::vector<std::tuple<LaneID, int, int>>{{0, 2, 2}, {0, 2, 3}, {0, 2, 5}}));

  // A move with an empty payload is not a move; nor is anything on a lane without merging.
  q.Enqueue(kLaneInput, Move(1));
  q.Enqueue(kLaneInput, Msg(protocol::kMsgMouse));
  q.Enqueue(kLaneInput, Msg(protocol::kMsgMouse));
  // All three entries stay: the two empty ones merge neither with the move before them nor with
  // each other.
  EXPECT_EQ(q.Len(kLaneInput), 3u);
  q.Clear();
  q.Enqueue(kLaneControl, Move(1));
  q.Enqueue(kLaneControl, Move(2));
  EXPECT_EQ(q.Len(kLaneControl), 2u);
}

TEST(LaneQueues, DropOldestLanesKeepTheNewest) {
  LaneQueues q;
  for (uint8_t i = 1; i <= 3; i++)
    q.Enqueue(kLaneLatest, Msg(protocol::kMsgCursor, {0, i}));
  for (uint8_t i = 1; i <= 3; i++)
    q.Enqueue(kLaneVideo, Msg(protocol::kMsgFrame, {0, i}));
  // The latest lane keeps only its newest cursor (tag 3), and the video lane keeps its two newest
  // frames (tags 2 and 3). Lane 1 drains before lane 3.
  EXPECT_EQ(Drain(q), (std::vector<std::tuple<LaneID, int, int>>{{1, 6, 3}, {3, 1, 2}, {3, 1, 3}}));
}

TEST(LaneQueues, SendsByPriorityThenLaneOrder) {
  LaneQueues q;
  q.Enqueue(kLaneVideo, Msg(protocol::kMsgFrame, {0, 1}));
  q.Enqueue(7, Msg(protocol::kMsgDisplayInfo, {0, 2}));
  q.Enqueue(kLaneControl, Msg(protocol::kMsgClipboardPull, {0, 3}));
  q.Enqueue(kLaneLatest, Msg(protocol::kMsgCursor, {0, 4}));
  q.Enqueue(kLaneInput, Msg(protocol::kMsgKey, {0, 5}));
  // Lane 7 shares the control lane's priority but sorts after lane 2 by its lane order. It still
  // comes before video, whose priority value is higher.
  EXPECT_EQ(Drain(q), (std::vector<std::tuple<LaneID, int, int>>{
                          {0, 3, 5}, {1, 6, 4}, {2, 14, 3}, {7, 15, 2}, {3, 1, 1}}));
}

TEST(LaneQueues, LimitAndGateHoldBackLanes) {
  LaneQueues q;
  q.Enqueue(kLaneVideo, Msg(protocol::kMsgFrame));
  q.Enqueue(kLaneControl, Msg(protocol::kMsgHostProfile));
  EXPECT_EQ(q.PopNext(kNoPriorityLimit, 2)->lane, kLaneControl);
  EXPECT_FALSE(q.PopNext(kNoPriorityLimit, 2).has_value());  // level 2 holds video
  EXPECT_FALSE(q.PopNext(1, 0).has_value());                 // priority 2 is above the limit
  EXPECT_EQ(q.PopNext(kNoPriorityLimit, 1)->lane, kLaneVideo);
}

TEST(LaneQueues, EncodeBackpressure) {
  struct Case {
    int frames, control, level;
    bool busy, congested;
  };
  // Busy starts at nine control messages or two frames. Level 1 alone changes nothing, while level
  // 2 sets both flags even with empty queues.
  const Case cases[] = {
      {1, 8, 0, false, false}, {1, 9, 0, true, false}, {2, 0, 0, true, false},
      {0, 0, 1, false, false}, {0, 0, 2, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.frames << " frames, " << c.control << " control, level " << c.level);
    LaneQueues q;
    for (int i = 0; i < c.frames; i++)
      q.Enqueue(kLaneVideo, Msg(protocol::kMsgFrame));
    for (int i = 0; i < c.control; i++)
      q.Enqueue(kLaneControl, Msg(protocol::kMsgCursor));
    Backpressure b = q.EncodeBackpressure(c.level);
    EXPECT_EQ(b.busy, c.busy);
    EXPECT_EQ(b.congested, c.congested);
  }
}

TEST(GateLevelFor, Thresholds) {
  EXPECT_EQ(GateLevelFor(0), 0);
  // Level 1 starts at exactly 2 MiB (2097152 bytes) of unsent data, and level 2 at 4 MiB.
  EXPECT_EQ(GateLevelFor(2097151), 0);
  EXPECT_EQ(GateLevelFor(2097152), 1);
  EXPECT_EQ(GateLevelFor(4194303), 1);
  EXPECT_EQ(GateLevelFor(4194304), 2);
  EXPECT_TRUE(ShouldSkipEncodeForLevel(2));
  EXPECT_FALSE(ShouldSkipEncodeForLevel(1));
}

TEST(LaneTable, UnknownLanesActLikeTheControlLane) {
  EXPECT_EQ(StreamForLane(0), kStreamInput);
  EXPECT_EQ(StreamForLane(3), kStreamScreen);
  EXPECT_EQ(StreamForLane(1), kStreamControl);
  EXPECT_EQ(StreamForLane(7), kStreamControl);
  // An unknown lane such as 7 maps to the control stream, takes the control lane's priority and
  // keeps every message.
  EXPECT_EQ(PolicyFor(7).priority, PolicyFor(2).priority);
  EXPECT_FALSE(PolicyFor(7).drop_oldest);
  EXPECT_EQ(LaneOrder(7), 99);
  EXPECT_EQ(HostLanes(), (std::vector<LaneID>{1, 2, 3}));
  EXPECT_EQ(ViewerLanes(), (std::vector<LaneID>{0}));
}

}  // namespace
}  // namespace plovik::scheduler
