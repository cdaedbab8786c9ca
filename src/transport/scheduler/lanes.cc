/*
 * Implements the lane table and LaneQueues. PolicyFor fixes each lane's limit and rank, Enqueue
 * applies that policy as messages arrive, and PopNext picks the next message among the lanes that
 * the priority limit and gate level allow. GateLevelFor turns unsent bytes into a level that both
 * PopNext (through CanWriteLane) and EncodeBackpressure read, so a full send buffer holds video
 * back and flags the encoder. Unknown lane IDs get a keep-all policy at priority 1 and map to the
 * control stream.
 */
#include "transport/scheduler/lanes.h"

#include <algorithm>
#include <tuple>

#include "protocol/framing.h"

namespace plovik::scheduler {

LanePolicy PolicyFor(LaneID lane) {
  switch (lane) {
    case kLaneInput:
      // max_queue 0 with drop_oldest off means no limit: input is never dropped, only mouse moves
      // are merged.
      return {.drop_oldest = false, .max_queue = 0, .priority = 0, .coalesce_mouse_move = true};
    case kLaneLatest:
      return {.drop_oldest = true, .max_queue = 1, .priority = 1, .coalesce_mouse_move = false};
    case kLaneVideo:
      return {.drop_oldest = true, .max_queue = 2, .priority = 2, .coalesce_mouse_move = false};
    default:
      return {.drop_oldest = false, .max_queue = 0, .priority = 1, .coalesce_mouse_move = false};
  }
}

int LaneOrder(LaneID lane) {
  // Out-of-range lanes rank 99, after every known lane of the same priority.
  return lane >= 0 && lane <= 3 ? lane : 99;
}

StreamKind StreamForLane(LaneID lane) {
  if (lane == kLaneInput) return kStreamInput;
  if (lane == kLaneVideo) return kStreamScreen;
  return kStreamControl;
}

std::vector<LaneID> HostLanes() {
  return {kLaneLatest, kLaneControl, kLaneVideo};
}
std::vector<LaneID> ViewerLanes() {
  return {kLaneInput};
}

bool IsMouseMove(const Message& m) {
  return m.typ == protocol::kMsgMouse && !m.payload.empty() && m.payload[0] == 0;
}

int GateLevelFor(uint64_t send_buffered) {
  // 4194303 is 4 MiB minus one, so exactly 4194304 bytes gives level 2. 2097152 is 2 MiB, so
  // counts from 2 MiB up to 4 MiB minus one give level 1.
  if (send_buffered > 4194303) return 2;
  if (send_buffered < 2097152) return 0;
  return 1;
}

bool CanWriteLane(LaneID lane, int level) {
  return !(lane == kLaneVideo && level >= 2);
}

bool ShouldSkipEncodeForLevel(int level) {
  return level >= 2;
}

void LaneQueues::AddLane(LaneID lane) {
  // operator[] creates an empty deque when the lane is missing and leaves an existing queue
  // untouched.
  lanes_[lane];
}

void LaneQueues::Enqueue(LaneID lane, Message m) {
  const LanePolicy pol = PolicyFor(lane);
  std::deque<Message>& q = lanes_[lane];
  // A move merges only with a move at the tail, so any other message between two moves keeps both
  // moves and their order.
  if (pol.coalesce_mouse_move && !q.empty() && IsMouseMove(m) && IsMouseMove(q.back())) {
    q.back() = std::move(m);
    return;
  }
  if (pol.drop_oldest) {
    // The max with 1 keeps a drop-oldest lane whose max_queue is 0 at one message rather than
    // none.
    const size_t n = static_cast<size_t>(std::max(pol.max_queue, 1));
    if (q.size() >= n) {
      // Below 2, the lane keeps only the newest message, so it is emptied. Otherwise the oldest
      // messages are dropped until one slot is free: for example, lane 3 holding 2 drops its front
      // message, leaving 1 plus the new one.
      if (pol.max_queue < 2) {
        q.clear();
      } else {
        while (q.size() > n - 1)
          q.pop_front();
      }
    }
  }
  q.push_back(std::move(m));
}

std::optional<LaneQueues::Next> LaneQueues::PopNext(int priority_limit, int gate_level) {
  std::deque<Message>* best = nullptr;
  LaneID best_lane = 0;
  // The key compares priority, then LaneOrder, then lane number; the strict less-than keeps the
  // first lane found when keys tie.
  std::tuple<int, int, LaneID> best_key;
  for (auto& [lane, q] : lanes_) {
    if (q.empty() || !CanWriteLane(lane, gate_level)) continue;
    const int prio = PolicyFor(lane).priority;
    if (prio > priority_limit) continue;
    const std::tuple<int, int, LaneID> key{prio, LaneOrder(lane), lane};
    if (best == nullptr || key < best_key) {
      best = &q;
      best_lane = lane;
      best_key = key;
    }
  }
  if (best == nullptr) return std::nullopt;
  // The front message is moved out before pop_front, so its payload is not copied.
  Next next{best_lane, std::move(best->front())};
  best->pop_front();
  return next;
}

size_t LaneQueues::Len(LaneID lane) const {
  auto it = lanes_.find(lane);
  return it == lanes_.end() ? 0 : it->second.size();
}

Backpressure LaneQueues::EncodeBackpressure(int gate_level) const {
  if (gate_level >= 2) return {.busy = true, .congested = true};
  const auto video_max = static_cast<size_t>(PolicyFor(kLaneVideo).max_queue);
  // Below level 2, pressure means busy without congestion: lane 3 at its maximum of 2, or lane 2
  // at 9 or more. For example, level 1 with video 1 and control 8 gives no pressure.
  if (Len(kLaneVideo) < video_max && Len(kLaneControl) < 9) return {};
  return {.busy = true, .congested = false};
}

void LaneQueues::Clear() {
  for (auto& [lane, q] : lanes_)
    q.clear();
}

}  // namespace plovik::scheduler
