/*
 * Drives a real Scheduler over recording, gated and pipe connections and checks what arrives
 * where. It covers lane-to-stream routing, FlushPriority running while the writer is stuck, custom
 * writers receiving the moved payload, dropping while a reader pauses, error handling and Close.
 * RecordingConn logs every framed write into one shared WriteLog, so order across connections is
 * visible, and it can hold a write or fail the next one. GatedConn adds a settable SendBuffered
 * for the gate. Tests wait with Eventually because the writer runs on its own thread.
 */
#include "transport/scheduler/scheduler.h"

#include <errno.h>

#include <condition_variable>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/codec.h"
#include "protocol/framing.h"
#include "transport/session/testing/pipe.h"

namespace plovik::scheduler {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;

// Polls `cond` until it holds or 10 s pass.
template <typename F>
bool Eventually(F cond) {
  const auto deadline = Clock::now() + 10s;
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    // Yields rather than sleeping, and returns false instead of hanging when the writer never gets
    // there.
    std::this_thread::yield();
  }
  return true;
}

// Writes of several connections in one order: "<conn>:<type>:<first payload byte>".
struct WriteLog {
  std::mutex mu;
  std::vector<std::string> entries;
  void Add(std::string e) {
    std::lock_guard lk(mu);
    entries.push_back(std::move(e));
  }
  std::vector<std::string> Get() {
    std::lock_guard lk(mu);
    return entries;
  }
};

// A connection that records framed writes; it can hold writes until released and
// fail the next write with a given error.
class RecordingConn : public session::Conn {
 public:
  RecordingConn(std::string name, std::shared_ptr<WriteLog> log)
      : name_(std::move(name)), log_(std::move(log)) {}
  Result<size_t> Read(std::span<uint8_t>) override { return kEOF; }
  Status Write(std::span<const uint8_t> data) override {
    std::unique_lock lk(mu_);
    // in_write_ is set and announced before waiting on the hold, so WaitInWrite returns while the
    // write is stuck.
    in_write_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !held_; });
    in_write_ = false;
    // A failing write is consumed here, before logging, so it never appears in the log.
    if (fail_next_) {
      Error e = *fail_next_;
      fail_next_.reset();
      return e;
    }
    // Byte 0 of a framed write is the message type and byte 5 the first payload byte; writes with
    // no payload log tag -1.
    const int tag = data.size() > 5 ? data[5] : -1;
    log_->Add(name_ + ":" + std::to_string(data[0]) + ":" + std::to_string(tag));
    return {};
  }
  Status Close() override { return {}; }

  void Hold() {
    std::lock_guard lk(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lk(mu_);
    held_ = false;
    cv_.notify_all();
  }
  void WaitInWrite() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return in_write_; });
  }
  void FailNext(Error e) {
    std::lock_guard lk(mu_);
    fail_next_ = std::move(e);
  }

 private:
  const std::string name_;
  const std::shared_ptr<WriteLog> log_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool in_write_ = false;
  std::optional<Error> fail_next_;
};

class GatedConn final : public RecordingConn, public session::SendBufferedConn {
 public:
  using RecordingConn::RecordingConn;
  // Tests set buffered directly to move the gate level, which the scheduler polls every gate_poll.
  uint64_t SendBuffered() const override { return buffered.load(); }
  std::atomic<uint64_t> buffered{0};
};

Bytes Tag(uint8_t t) {
  return {t};
}

TEST(Scheduler, RoutesLanesToTheirStreams) {
  auto log = std::make_shared<WriteLog>();
  auto screen = std::make_shared<RecordingConn>("screen", log);
  auto control = std::make_shared<RecordingConn>("control", log);
  auto sched = NewMulti({{kStreamScreen, screen}, {kStreamControl, control}}, screen, HostLanes());
  sched->Enqueue(kLaneControl, protocol::kMsgDisplayInfo, Tag(1));
  // Each step waits for the previous write, so the log order across both connections is fixed.
  ASSERT_TRUE(Eventually([&] { return log->Get().size() == 1; }));
  sched->EnqueueOwned(kLaneVideo, protocol::kMsgFrame, Tag(2));
  ASSERT_TRUE(Eventually([&] { return log->Get().size() == 2; }));
  // Lane 7 is not among the host lanes, yet it is written to the control stream.
  sched->Enqueue(7, protocol::kMsgClipboard, Tag(3));
  ASSERT_TRUE(Eventually([&] { return log->Get().size() == 3; }));
  // A direct write is logged before WriteMsg returns, so no wait is needed.
  ASSERT_TRUE(sched->WriteMsg(kLaneControl, protocol::kMsgHostOS, Tag(4)).has_value());
  // Lane 0 has no input connection here: it falls back to the gate (screen) connection.
  sched->Enqueue(kLaneInput, protocol::kMsgKey, Tag(5));
  ASSERT_TRUE(Eventually([&] { return log->Get().size() == 5; }));
  EXPECT_EQ(log->Get(), (std::vector<std::string>{"control:15:1", "screen:1:2", "control:7:3",
                                                  "control:17:4", "screen:3:5"}));
}

TEST(Scheduler, FlushPriorityWritesControlLanesAndLeavesVideoQueued) {
  auto log = std::make_shared<WriteLog>();
  auto screen = std::make_shared<RecordingConn>("screen", log);
  auto control = std::make_shared<RecordingConn>("control", log);
  auto sched = NewMulti({{kStreamScreen, screen}, {kStreamControl, control}}, screen, HostLanes());
  screen->Hold();
  sched->EnqueueOwned(kLaneVideo, protocol::kMsgFrame, Tag(0));
  // From here the writer thread is blocked inside the screen write, holding no scheduler lock.
  screen->WaitInWrite();  // the writer task is stuck on frame 0
  sched->Enqueue(kLaneControl, protocol::kMsgClipboardPull, Tag(1));
  sched->Enqueue(kLaneLatest, protocol::kMsgCursor, Tag(2));
  sched->EnqueueOwned(kLaneVideo, protocol::kMsgFrame, Tag(3));
  // Runs on the test thread while the writer is stuck. The cursor and clipboard messages go to the
  // control stream, and frame 3, on a lane of priority 2, stays queued.
  sched->FlushPriority(1);
  EXPECT_EQ(log->Get(), (std::vector<std::string>{"control:6:2", "control:14:1"}));
  EXPECT_EQ(sched->QueueLen(kLaneVideo), 1u);
  screen->Release();
  // Release lets frame 0 finish, then the writer sends the queued frame 3.
  ASSERT_TRUE(Eventually([&] { return log->Get().size() == 4; }));
  EXPECT_EQ(log->Get()[2], "screen:1:0");
  EXPECT_EQ(log->Get()[3], "screen:1:3");
}

TEST(Scheduler, CustomWriterGetsTheOwnedPayloadUncopied) {
  auto [host, viewer] = sessiontest::Pipe();
  const Clock::time_point fake_now = Clock::now() - 1h;
  Scheduler::Options opts;
  opts.now = [fake_now] { return fake_now; };
  auto sched = NewMulti({{kStreamScreen, host}}, host, HostLanes(), opts);
  std::mutex mu;
  const uint8_t* seen = nullptr;
  Clock::time_point seen_at;
  Scheduler* s = sched.get();
  sched->SetWriter(kLaneVideo, [&, s](const Message& m) {
    // Called from inside the writer; this works because WriteOne calls the writer without holding
    // mu_.
    s->FlushPriority(PolicyFor(kLaneVideo).priority - 1);
    {
      std::lock_guard lk(mu);
      seen = m.payload.data();
      seen_at = m.enqueued_at;
    }
    return s->WriteMsg(kLaneVideo, m.typ, m.payload);
  });
  Bytes frame(300 * 1024, 0x5A);
  const uint8_t* original = frame.data();
  sched->EnqueueOwned(kLaneVideo, protocol::kMsgFrame, std::move(frame));
  // Blocks until the frame is read from the pipe, which happens after the writer has recorded seen
  // and seen_at.
  Result<protocol::Msg> got = protocol::ReadMsg(*viewer);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->payload.size(), 300u * 1024);
  std::lock_guard lk(mu);
  // The same buffer address shows the payload was moved, not copied, from EnqueueOwned through the
  // queue to the writer.
  EXPECT_EQ(seen, original);
  // enqueued_at comes from opts.now, not the real clock.
  EXPECT_EQ(seen_at, fake_now);
}

TEST(Scheduler, PausedReaderKeepsTheNewestFramesAndCursorAndEveryControlMessage) {
  sessiontest::SessionPair p = sessiontest::NewSessionPair("direct", 64 * 1024);
  auto sched = NewMulti({{kStreamScreen, p.host_screen}, {kStreamControl, p.host_control}},
                        p.host_screen, HostLanes());
  auto frame = [](uint8_t seq) {
    Bytes b(100 * 1024, 0);
    b[0] = seq;
    return b;
  };
  sched->EnqueueOwned(kLaneVideo, protocol::kMsgFrame, frame(0));
  // Frame 0 is stuck in the connection's write while nobody reads, so later frames pile up in the
  // queue.
  ASSERT_TRUE(Eventually([&] { return p.host_screen->WriteBlocked(); }));
  for (uint8_t i = 1; i <= 5; i++)
    sched->EnqueueOwned(kLaneVideo, protocol::kMsgFrame, frame(i));
  for (uint8_t i = 1; i <= 3; i++)
    sched->Enqueue(kLaneLatest, protocol::kMsgCursor, Tag(i));
  for (uint8_t i = 1; i <= 20; i++)
    sched->Enqueue(kLaneControl, protocol::kMsgClipboard, Tag(i));
  // Of frames 1 to 5 only the two newest stay, of three cursors only the last, and all twenty
  // control messages.
  EXPECT_EQ(sched->QueueLen(kLaneVideo), 2u);
  EXPECT_EQ(sched->QueueLen(kLaneLatest), 1u);
  EXPECT_EQ(sched->QueueLen(kLaneControl), 20u);
  // Busy because two frames wait on lane 3.
  EXPECT_TRUE(sched->EncodeBackpressure().busy);
  EXPECT_FALSE(sched->EncodeBackpressure().congested);

  // The viewer reads again.
  std::vector<int> frames;
  for (int i = 0; i < 3; i++) {
    Result<protocol::Msg> m = protocol::ReadMsg(*p.viewer_screen);
    ASSERT_TRUE(m.has_value());
    frames.push_back(m->payload[0]);
  }
  // Frames 1 to 3 were dropped while the reader was paused.
  EXPECT_EQ(frames, (std::vector<int>{0, 4, 5}));
  Result<protocol::Msg> cursor = protocol::ReadMsg(*p.viewer_control);
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->type, protocol::kMsgCursor);
  // Only the newest cursor arrives, and it comes before any clipboard message.
  EXPECT_EQ(cursor->payload, Tag(3));
  for (uint8_t i = 1; i <= 20; i++) {
    Result<protocol::Msg> m = protocol::ReadMsg(*p.viewer_control);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->payload, Tag(i));
  }
}

TEST(Scheduler, EndsOnADeadConnectionAndDropsLaterMessages) {
  auto [host, viewer] = sessiontest::Pipe();
  auto sched = NewMulti({{kStreamInput, host}}, host, ViewerLanes());
  std::mutex mu;
  std::vector<std::string> errors;
  sched->SetOnWriteError([&](const Error& e) {
    std::lock_guard lk(mu);
    errors.push_back(e.message());
  });
  ASSERT_TRUE(viewer->Close().has_value());
  // The write hits the closed pipe, and IsConnDead then ends the loop.
  sched->Enqueue(kLaneInput, protocol::kMsgKey, Tag(1));
  ASSERT_TRUE(Eventually([&] { return sched->Finished(); }));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(errors, (std::vector<std::string>{"io: read/write on closed pipe"}));
  }
  // ended_ is set now, so Push drops this even though Close was never called.
  sched->Enqueue(kLaneInput, protocol::kMsgKey, Tag(2));
  EXPECT_EQ(sched->QueueLen(kLaneInput), 0u);
}

TEST(Scheduler, OtherWriteErrorsLoseOneMessage) {
  auto log = std::make_shared<WriteLog>();
  auto conn = std::make_shared<RecordingConn>("input", log);
  auto sched = NewMulti({{kStreamInput, conn}}, conn, ViewerLanes());
  std::atomic<int> errors{0};
  sched->SetOnWriteError([&](const Error&) { errors++; });
  // A timeout is not a dead connection, so the loop reports it and carries on.
  conn->FailNext(session::kTimeout);
  sched->Enqueue(kLaneInput, protocol::kMsgKey, Tag(1));
  ASSERT_TRUE(Eventually([&] { return errors.load() == 1; }));
  sched->Enqueue(kLaneInput, protocol::kMsgKey, Tag(2));
  ASSERT_TRUE(Eventually([&] { return log->Get().size() == 1; }));
  // Message 1 is gone; only message 2 was logged.
  EXPECT_EQ(log->Get()[0], "input:3:2");
  EXPECT_FALSE(sched->Finished());
}

TEST(IsConnDead, RecognisesEndedAndBrokenConnections) {
  EXPECT_TRUE(IsConnDead(Error(kEOF).Wrap("write")));
  EXPECT_TRUE(IsConnDead(session::kClosedPipe));
  EXPECT_TRUE(IsConnDead(Error(kClosed)));
  EXPECT_TRUE(IsConnDead(ErrnoError("write tcp", EPIPE)));
  EXPECT_TRUE(IsConnDead(ErrnoError("write tcp", ECONNRESET).Wrap("outbound")));
  // Timeouts and plain errors leave the writer running.
  EXPECT_FALSE(IsConnDead(session::kTimeout));
  EXPECT_FALSE(IsConnDead(Error("payload too large")));
}

TEST(Scheduler, CloseWhileAWriteBlocksReturnsAfterItsWait) {
  auto [host, viewer] = sessiontest::Pipe(16);
  Scheduler::Options opts;
  opts.close_wait = 50ms;
  auto sched = NewMulti({{kStreamInput, host}}, host, ViewerLanes(), opts);
  sched->Enqueue(kLaneInput, protocol::kMsgText, Bytes(64, 1));
  // Waits until the write of the 64-byte message blocks in the pipe.
  ASSERT_TRUE(Eventually([&] { return host->WriteBlocked(); }));
  const auto start = Clock::now();
  sched->Close();
  // Close gives up after close_wait because the blocked write is not interrupted.
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_FALSE(sched->Finished());
  // Queuing is off; the owner ends the stuck write by closing the stream.
  sched->Enqueue(kLaneInput, protocol::kMsgKey, Tag(1));
  EXPECT_EQ(sched->QueueLen(kLaneInput), 0u);
  ASSERT_TRUE(host->Close().has_value());
  // Closing the stream fails the stuck write, and the loop, already closed, then ends.
  EXPECT_TRUE(Eventually([&] { return sched->Finished(); }));
}

TEST(Scheduler, GateHoldsVideoAtLevelTwo) {
  auto log = std::make_shared<WriteLog>();
  auto screen = std::make_shared<GatedConn>("screen", log);
  auto control = std::make_shared<RecordingConn>("control", log);
  // 5 MiB unsent is above the 4 MiB mark, so the gate sits at level 2.
  screen->buffered = 5u << 20;
  // With a null gate connection the screen connection is picked, so its buffer drives the gate.
  auto sched = NewMulti({{kStreamScreen, screen}, {kStreamControl, control}}, nullptr, HostLanes());
  sched->EnqueueOwned(kLaneVideo, protocol::kMsgFrame, Tag(1));
  sched->Enqueue(kLaneControl, protocol::kMsgClipboardPull, Tag(2));
  // The frame is held, and only the control message gets through.
  ASSERT_TRUE(Eventually([&] { return log->Get().size() == 1; }));
  sched->Enqueue(kLaneControl, protocol::kMsgClipboardPull, Tag(3));
  ASSERT_TRUE(Eventually([&] { return log->Get().size() == 2; }));
  EXPECT_EQ(sched->QueueLen(kLaneVideo), 1u);
  Backpressure b = sched->EncodeBackpressure();
  EXPECT_TRUE(b.busy && b.congested);

  screen->buffered = 0;  // the gate opens without any further enqueue
  // The idle writer re-reads the level after at most gate_poll and sends the held frame.
  ASSERT_TRUE(Eventually([&] { return log->Get().size() == 3; }));
  EXPECT_EQ(log->Get()[2], "screen:1:1");
  EXPECT_FALSE(sched->EncodeBackpressure().busy);
}

TEST(Scheduler, EnqueueAfterCloseIsDroppedWhileDirectWritesWork) {
  auto [host, viewer] = sessiontest::Pipe();
  auto sched = NewMulti({{kStreamInput, host}}, host, ViewerLanes());
  sched->Close();
  // The idle writer wakes on Close and ends within close_wait, so it has already finished.
  EXPECT_TRUE(sched->Finished());
  sched->Enqueue(kLaneInput, protocol::kMsgKey, Tag(1));
  EXPECT_EQ(sched->QueueLen(kLaneInput), 0u);
  // Direct writes do not go through the writer thread, so they still reach the pipe.
  ASSERT_TRUE(sched->WriteMsg(kLaneInput, protocol::kMsgPing, {}).has_value());
  EXPECT_EQ(protocol::ReadMsg(*viewer)->type, protocol::kMsgPing);
}

}  // namespace
}  // namespace plovik::scheduler
