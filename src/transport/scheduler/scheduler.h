// Four-lane send scheduler: each side of a session queues its messages here, and one
// writer task sends them in lane priority order onto the session stream of each lane.
// Queuing never waits for the network. Lanes can have a custom writer, and callers can
// write at once with `WriteMsg`, bypassing the queues.
#ifndef PLOVIK_TRANSPORT_SCHEDULER_SCHEDULER_H_
#define PLOVIK_TRANSPORT_SCHEDULER_SCHEDULER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "transport/scheduler/lanes.h"
#include "transport/session/session.h"

namespace plovik::scheduler {

// Writes one queued message instead of the default framed write; runs on the writer
// task (or on the task calling `FlushPriority`).
using MessageWriter = std::function<Status(const Message&)>;
using ConnMap = std::map<StreamKind, std::shared_ptr<session::Conn>>;

// How much the gate connection holds unsent. Without a probe the level is always 0.
struct Gate {
  std::function<uint64_t()> send_buffered;
  int Level() const { return send_buffered ? GateLevelFor(send_buffered()) : 0; }
  bool CanWriteLane(LaneID lane) const { return scheduler::CanWriteLane(lane, Level()); }
};

// A gate bound to the connection's `SendBufferedConn` capability, when it has one.
Gate NewGate(std::shared_ptr<session::Conn> conn);

// True when the error is, or wraps, the end of the stream or a write on a closed or
// broken connection (`session::kClosedPipe`, `kEOF`, `kClosed`, EPIPE, ECONNRESET).
bool IsConnDead(const Error& e);

class Scheduler {
 public:
  struct Options {
    std::function<Clock::time_point()> now;                    // the clock for `enqueued_at`
    Clock::duration close_wait = std::chrono::seconds(2);      // how long `Close` waits
    Clock::duration gate_poll = std::chrono::milliseconds(2);  // gate re-check when idle
  };

  // Builds the scheduler and starts its writer task. `conns` maps stream kinds to
  // connections; `gate_conn` (when null: the screen connection, else any of `conns`) is
  // the fallback for lanes without a connection and the one the gate measures.
  Scheduler(ConnMap conns, std::shared_ptr<session::Conn> gate_conn, std::vector<LaneID> lanes,
            Options opts);
  // Closes (waiting at most `close_wait`), then waits for the writer task: a write
  // stuck on the network keeps it alive until the owner closes the session.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Installs a custom writer for `lane`. Any task.
  void SetWriter(LaneID lane, MessageWriter w);
  // Receives write errors of queued messages (from the writer task or from
  // `FlushPriority`'s caller). Must not block. Any task.
  void SetOnWriteError(std::function<void(const Error&)> fn);

  // Queues a copy of `payload` on `lane`. Dropped silently after `Close` or once the
  // writer task has ended. Never blocks on the network. Any task.
  void Enqueue(LaneID lane, uint8_t typ, std::span<const uint8_t> payload);
  // Queues `payload` itself, without copying.
  void EnqueueOwned(LaneID lane, uint8_t typ, protocol::Bytes payload);

  // Writes one framed message at once on the lane's stream, in the calling task,
  // ignoring the queues and any custom writer. Returns the write error; it does not
  // go to the write-error callback. Still works after `Close`.
  Status WriteMsg(LaneID lane, uint8_t typ, std::span<const uint8_t> payload);

  // Writes, in the calling task, every queued message of lanes with priority at most
  // `max_priority`, in send order, ignoring the gate. Stops at the first error, which
  // goes to the write-error callback.
  void FlushPriority(int max_priority);

  // Whether the host's encoder should hold back: busy when two frames wait on lane 3
  // or nine or more messages on lane 2; congested (and busy) at gate level 2.
  Backpressure EncodeBackpressure();

  // Stops the writer task; returns once it has ended or after `close_wait`. A write in
  // progress is not interrupted. Idempotent. Any task except the writer's own.
  void Close();

  // True once the writer task has ended (after `Close`, or a dead connection).
  bool Finished() const;
  size_t QueueLen(LaneID lane) const;

 private:
  session::Conn* ConnFor(LaneID lane) const;
  Status WriteOne(LaneID lane, const Message& m);
  void ReportError(const Error& e);
  void Push(LaneID lane, Message m);
  void Loop() noexcept;

  const ConnMap conns_;
  const std::shared_ptr<session::Conn> gate_conn_;
  const Gate gate_;
  const Options opts_;
  std::atomic<bool> closed_{false};

  mutable std::mutex mu_;
  std::condition_variable wake_cv_;
  std::condition_variable done_cv_;
  // Guarded by mu_.
  LaneQueues queues_;
  std::map<LaneID, std::shared_ptr<const MessageWriter>> writers_;
  std::shared_ptr<const std::function<void(const Error&)>> on_write_error_;
  bool wake_ = false;
  bool ended_ = false;

  std::jthread task_;  // last: joined before the members it uses go away
};

// `Scheduler` with default options, as a heap object (it is not movable).
std::unique_ptr<Scheduler> NewMulti(ConnMap conns, std::shared_ptr<session::Conn> gate_conn,
                                    std::vector<LaneID> lanes, Scheduler::Options opts = {});

}  // namespace plovik::scheduler

#endif  // PLOVIK_TRANSPORT_SCHEDULER_SCHEDULER_H_
