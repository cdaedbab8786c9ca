// The send scheduler's decisions as plain state: the fixed lane table, how a queued
// message joins its lane (keep all, keep the newest few, merge mouse moves at the
// tail), which message goes next, the gate levels and the encoder back-pressure.
// Nothing here reads a clock, locks or writes; the `Scheduler` drives it.
#ifndef PLOVIK_TRANSPORT_SCHEDULER_LANES_H_
#define PLOVIK_TRANSPORT_SCHEDULER_LANES_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "base/context.h"
#include "protocol/stream.h"

namespace plovik::scheduler {

using LaneID = int;
using StreamKind = int;

// Session streams a lane writes to.
inline constexpr StreamKind kStreamInput = 0;
inline constexpr StreamKind kStreamScreen = 1;
inline constexpr StreamKind kStreamControl = 2;

// The four lanes: viewer input, latest-only notices (the host cursor), control
// messages and video frames. Any other number behaves as lane 2 but ranks last among
// equal priorities.
inline constexpr LaneID kLaneInput = 0;
inline constexpr LaneID kLaneLatest = 1;
inline constexpr LaneID kLaneControl = 2;
inline constexpr LaneID kLaneVideo = 3;

// A priority limit that admits every lane.
inline constexpr int kNoPriorityLimit = std::numeric_limits<int>::max();

// One queued message. `enqueued_at` lets custom writers measure the queueing delay.
struct Message {
  uint8_t typ = 0;
  protocol::Bytes payload;
  Clock::time_point enqueued_at;
};

struct LanePolicy {
  bool drop_oldest = false;  // keep only the newest `max_queue` messages
  int max_queue = 0;
  int priority = 0;  // lower goes first
  bool coalesce_mouse_move = false;
};

// Lane 0: keep all, priority 0, mouse moves merge. Lane 1: newest 1, priority 1.
// Lane 2 (and unknown lanes): keep all, priority 1. Lane 3: newest 2, priority 2.
LanePolicy PolicyFor(LaneID lane);
// Tie-break between equal priorities: lanes 0 to 3 rank 0 to 3, others 99.
int LaneOrder(LaneID lane);
// 0 (input) for lane 0, 1 (screen) for lane 3, 2 (control) for every other lane.
StreamKind StreamForLane(LaneID lane);
// The host's lanes [1, 2, 3] and the viewer's [0].
std::vector<LaneID> HostLanes();
std::vector<LaneID> ViewerLanes();

// A type-2 message with a non-empty payload whose action byte is 0.
bool IsMouseMove(const Message& m);

// Gate level for a count of unsent bytes: 2 from 4 MiB, 0 below 2 MiB, else 1.
int GateLevelFor(uint64_t send_buffered);
// Lane 3 is held back at level 2.
bool CanWriteLane(LaneID lane, int level);
// True at level 2: the encoder should not produce a frame.
bool ShouldSkipEncodeForLevel(int level);

struct Backpressure {
  bool busy = false;
  bool congested = false;
};

// The lane queues. Not synchronised: the owner holds its lock around every call.
class LaneQueues {
 public:
  // Makes sure `lane` has a queue (lanes also appear on their first message).
  void AddLane(LaneID lane);
  // Queues `m` on `lane` under the lane's policy: a mouse move replaces a mouse move at
  // the tail of a merging lane; a drop-oldest lane keeps its newest `max_queue`
  // messages; other lanes append.
  void Enqueue(LaneID lane, Message m);

  struct Next {
    LaneID lane;
    Message msg;
  };
  // Removes and returns the oldest message of the lane that goes first: lanes whose
  // priority exceeds `priority_limit` are skipped, and lane 3 at gate level 2; then
  // lowest priority, then `LaneOrder`, then lane number.
  std::optional<Next> PopNext(int priority_limit, int gate_level);

  size_t Len(LaneID lane) const;
  // Busy and congested at level 2; otherwise busy when lane 3 holds its maximum (2)
  // or lane 2 holds nine or more messages.
  Backpressure EncodeBackpressure(int gate_level) const;
  // Drops every queued message.
  void Clear();

 private:
  std::map<LaneID, std::deque<Message>> lanes_;
};

}  // namespace plovik::scheduler

#endif  // PLOVIK_TRANSPORT_SCHEDULER_LANES_H_
