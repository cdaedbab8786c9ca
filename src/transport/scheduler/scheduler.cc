/*
 * Runs one writer thread that pops queued messages by lane priority and writes each to the
 * connection of its lane's stream. Producers on any thread lock the mutex only long enough to
 * push. Queues, custom writers and the error callback are guarded by mu_ and held by shared
 * pointer, so they can be copied out and called with the lock released, which lets them call back
 * into the scheduler. The writer thread ends on Close or on a dead connection, then marks ended_
 * and empties the queues so later pushes are dropped.
 */
#include "transport/scheduler/scheduler.h"

#include <errno.h>

#include "protocol/framing.h"

namespace plovik::scheduler {
namespace {

std::shared_ptr<session::Conn> PickGateConn(const ConnMap& conns,
                                            std::shared_ptr<session::Conn> given) {
  if (given) return given;
  if (auto it = conns.find(kStreamScreen); it != conns.end() && it->second) return it->second;
  for (const auto& [kind, conn] : conns) {
    if (conn) return conn;
  }
  return nullptr;
}

}  // namespace

Gate NewGate(std::shared_ptr<session::Conn> conn) {
  Gate g;
  if (session::As<session::SendBufferedConn>(conn.get()) != nullptr) {
    // The lambda holds its own copy of the shared pointer, so the probe keeps the connection alive
    // as long as the gate exists.
    g.send_buffered = [conn] {
      return session::As<session::SendBufferedConn>(conn.get())->SendBuffered();
    };
  }
  return g;
}

bool IsConnDead(const Error& e) {
  if (e.Is(session::kClosedPipe) || e.Is(kEOF) || e.Is(kClosed)) return true;
  const int code = e.errno_code();
  return code == EPIPE || code == ECONNRESET;
}

// Members are initialised in declaration order, so conns_ already holds the moved map when
// PickGateConn reads it, and gate_ is built from the connection it chose.
Scheduler::Scheduler(ConnMap conns, std::shared_ptr<session::Conn> gate_conn,
                     std::vector<LaneID> lanes, Options opts)
    : conns_(std::move(conns)),
      gate_conn_(PickGateConn(conns_, std::move(gate_conn))),
      gate_(NewGate(gate_conn_)),
      opts_([&] {
        if (!opts.now) opts.now = [] { return Clock::now(); };
        return std::move(opts);
      }()) {
  for (LaneID lane : lanes)
    queues_.AddLane(lane);
  // The thread starts last, after every lane is added, because Loop reads the queues at once.
  task_ = std::jthread([this] { Loop(); });
}

Scheduler::~Scheduler() {
  Close();
}

void Scheduler::SetWriter(LaneID lane, MessageWriter w) {
  auto p = w ? std::make_shared<const MessageWriter>(std::move(w)) : nullptr;
  std::lock_guard lk(mu_);
  writers_[lane] = std::move(p);
}

void Scheduler::SetOnWriteError(std::function<void(const Error&)> fn) {
  auto p = fn ? std::make_shared<const std::function<void(const Error&)>>(std::move(fn)) : nullptr;
  std::lock_guard lk(mu_);
  on_write_error_ = std::move(p);
}

void Scheduler::Enqueue(LaneID lane, uint8_t typ, std::span<const uint8_t> payload) {
  // Checked before copying so a closed scheduler does no work; Push checks ended_ again under the
  // lock.
  if (closed_.load()) return;
  Push(lane, Message{typ, protocol::Bytes(payload.begin(), payload.end()), opts_.now()});
}

void Scheduler::EnqueueOwned(LaneID lane, uint8_t typ, protocol::Bytes payload) {
  if (closed_.load()) return;
  Push(lane, Message{typ, std::move(payload), opts_.now()});
}

void Scheduler::Push(LaneID lane, Message m) {
  {
    std::lock_guard lk(mu_);
    // Once the writer is gone nothing would ever send these; keep no memory for them.
    if (ended_) return;
    queues_.Enqueue(lane, std::move(m));
    // wake_ records the push so a Loop that has not reached its wait yet does not sleep through
    // it. The notify runs after the lock is released.
    wake_ = true;
  }
  wake_cv_.notify_one();
}

session::Conn* Scheduler::ConnFor(LaneID lane) const {
  auto it = conns_.find(StreamForLane(lane));
  if (it != conns_.end() && it->second) return it->second.get();
  return gate_conn_.get();
}

Status Scheduler::WriteMsg(LaneID lane, uint8_t typ, std::span<const uint8_t> payload) {
  session::Conn* c = ConnFor(lane);
  if (c == nullptr) return Errorf("scheduler: no connection for lane {}", lane);
  return protocol::WriteMsg(*c, typ, payload);
}

Status Scheduler::WriteOne(LaneID lane, const Message& m) {
  std::shared_ptr<const MessageWriter> w;
  {
    std::lock_guard lk(mu_);
    // Only the pointer is copied under the lock. The writer runs unlocked, so it may call
    // FlushPriority or WriteMsg without deadlocking, and a concurrent SetWriter does not destroy
    // it mid-call.
    if (auto it = writers_.find(lane); it != writers_.end()) w = it->second;
  }
  if (w) return (*w)(m);
  return WriteMsg(lane, m.typ, m.payload);
}

void Scheduler::ReportError(const Error& e) {
  std::shared_ptr<const std::function<void(const Error&)>> fn;
  {
    std::lock_guard lk(mu_);
    fn = on_write_error_;
  }
  if (fn) (*fn)(e);
}

void Scheduler::FlushPriority(int max_priority) {
  for (;;) {
    std::optional<LaneQueues::Next> next;
    {
      std::lock_guard lk(mu_);
      // Level 0 ignores the gate. The lock covers only the pop, so this can run beside Loop and
      // each message is still written once.
      next = queues_.PopNext(max_priority, 0);
    }
    if (!next) return;
    if (Status st = WriteOne(next->lane, next->msg); !st) {
      ReportError(st.error());
      return;
    }
  }
}

Backpressure Scheduler::EncodeBackpressure() {
  const int level = gate_.Level();
  std::lock_guard lk(mu_);
  return queues_.EncodeBackpressure(level);
}

void Scheduler::Loop() noexcept {
  // Without a gate probe the level never changes, so an idle writer sleeps until the
  // next enqueue; with one it looks at the level again every `gate_poll`.
  const bool gate_moves = static_cast<bool>(gate_.send_buffered);
  while (!closed_.load()) {
    const int level = gate_.Level();
    std::optional<LaneQueues::Next> next;
    {
      std::unique_lock lk(mu_);
      next = queues_.PopNext(kNoPriorityLimit, level);
      if (!next) {
        auto woken = [&] { return wake_ || closed_.load(); };
        if (gate_moves) {
          wake_cv_.wait_for(lk, opts_.gate_poll, woken);
        } else {
          wake_cv_.wait(lk, woken);
        }
        wake_ = false;
        continue;
      }
    }
    if (Status st = WriteOne(next->lane, next->msg); !st) {
      ReportError(st.error());
      // Any other error loses only this message, and the loop goes on.
      if (IsConnDead(st.error())) break;
    }
  }
  {
    std::lock_guard lk(mu_);
    ended_ = true;
    // Done under the same lock as ended_, so no push can land between clearing the queues and
    // marking the end.
    queues_.Clear();
  }
  done_cv_.notify_all();
}

void Scheduler::Close() {
  {
    std::lock_guard lk(mu_);
    // Stored under mu_ so Loop cannot check its wait predicate, miss the flag and then sleep
    // forever.
    closed_.store(true);
  }
  wake_cv_.notify_all();
  std::unique_lock lk(mu_);
  // A second call returns at once because ended_ stays true. A write still blocked makes this
  // return only after close_wait.
  done_cv_.wait_for(lk, opts_.close_wait, [&] { return ended_; });
}

bool Scheduler::Finished() const {
  std::lock_guard lk(mu_);
  return ended_;
}

size_t Scheduler::QueueLen(LaneID lane) const {
  std::lock_guard lk(mu_);
  return queues_.Len(lane);
}

std::unique_ptr<Scheduler> NewMulti(ConnMap conns, std::shared_ptr<session::Conn> gate_conn,
                                    std::vector<LaneID> lanes, Scheduler::Options opts) {
  return std::make_unique<Scheduler>(std::move(conns), std::move(gate_conn), std::move(lanes),
                                     std::move(opts));
}

}  // namespace plovik::scheduler
