/*
 * Unit tests for the session helpers and for the in-memory pipes and session pairs that higher
 * layers test with. Local fakes provide a connection without any capability and a three-stream
 * session with a peer ID, so capability probes and unified-session detection are checked both
 * ways. Pipe tests use small capacities and a writer thread to reach the blocking paths. They poll
 * `WriteBlocked` with a ten-second limit instead of sleeping a fixed time.
 */
#include "transport/session/session.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/framing.h"
#include "transport/session/testing/pipe.h"

namespace plovik::session {
namespace {

using namespace std::chrono_literals;

// A connection with no optional capability.
class PlainConn final : public Conn {
 public:
  // Always at end of stream and accepting every write, so a test never blocks on it; lacking a
  // `ReadDeadlineConn` base makes deadline calls on it no-ops.
  Result<size_t> Read(std::span<uint8_t>) override { return kEOF; }
  Status Write(std::span<const uint8_t>) override { return {}; }
  Status Close() override { return {}; }
};

// Three separate `PlainConn`s make `IsUnifiedSession` false, and the `PeerIDSession` base gives
// `PeerID` a fixed value to find.
class ThreeStreams final : public Session, public PeerIDSession {
 public:
  explicit ThreeStreams(std::string path) : path_(std::move(path)) {}
  Status Close() override { return {}; }
  std::shared_ptr<Conn> Control() const override { return c_; }
  std::shared_ptr<Conn> Input() const override { return i_; }
  std::string Path() const override { return path_; }
  std::shared_ptr<Conn> Screen() const override { return s_; }
  std::string PeerID() const override { return "client-7"; }

 private:
  std::string path_;
  std::shared_ptr<Conn> i_ = std::make_shared<PlainConn>(), s_ = std::make_shared<PlainConn>(),
                        c_ = std::make_shared<PlainConn>();
};

TEST(UnifiedSession, ServesOneConnectionAsAllThreeStreams) {
  auto [a, b] = sessiontest::Pipe();
  std::shared_ptr<Session> s = UnifiedSession(a, "direct");
  EXPECT_TRUE(IsUnifiedSession(s.get()));
  EXPECT_EQ(s->Input(), a);
  EXPECT_EQ(ConnPathFromSession(s.get()), "direct");
  EXPECT_EQ(PeerID(s.get()), "");
  // Both closes must succeed; the first one reaches the peer end `b`, whose next read then sees
  // end of stream.
  ASSERT_TRUE(s->Close().has_value());
  ASSERT_TRUE(s->Close().has_value());
  uint8_t byte;
  EXPECT_TRUE(b->Read({&byte, 1}).error().Is(kEOF));

  // A unified session without a connection still closes cleanly.
  std::shared_ptr<Session> empty = UnifiedSession(nullptr, "direct");
  EXPECT_TRUE(empty->Close().has_value());
}

TEST(IsUnifiedSession, IsFalseForThreeDistinctStreamsAndNull) {
  ThreeStreams three("relay");
  EXPECT_FALSE(IsUnifiedSession(&three));
  EXPECT_FALSE(IsUnifiedSession(nullptr));
  EXPECT_EQ(PeerID(&three), "client-7");
}

TEST(ConnPathFromSession, IsUnknownWithoutALabel) {
  ThreeStreams unlabeled("");
  EXPECT_EQ(ConnPathFromSession(nullptr), "unknown");
  EXPECT_EQ(ConnPathFromSession(&unlabeled), "unknown");
  ThreeStreams relay("relay");
  EXPECT_EQ(ConnPathFromSession(&relay), "relay");
}

TEST(SetReadDeadline, AppliesWhereOfferedAndIsSilentElsewhere) {
  PlainConn plain;
  // Neither call may fail or crash: `PlainConn` lacks the capability and a null connection is
  // skipped.
  SetReadDeadline(&plain, Clock::now());
  SetReadDeadline(nullptr, Clock::now());

  auto [a, b] = sessiontest::Pipe();
  // Nothing is ever written to `b`, so this read can only end at the 20 ms deadline.
  SetReadDeadline(a.get(), Clock::now() + 20ms);
  uint8_t buf[4];
  Result<size_t> r = a->Read(buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsTimeout(r.error()));
  // The stream stays usable after a time-out.
  SetReadDeadline(a.get(), std::nullopt);
  // After the deadline is cleared, the two bytes written by `b` arrive in one read into the
  // four-byte buffer.
  ASSERT_TRUE(b->Write(std::vector<uint8_t>{1, 2}).has_value());
  EXPECT_EQ(*a->Read(buf), 2u);
}

TEST(ReportDialPhase, CallsTheCarriedReporterForNonEmptyPhases) {
  std::vector<std::string> seen;
  Ctx ctx = WithDialPhase(Ctx::Background(), [&](std::string_view p) { seen.emplace_back(p); });
  ReportDialPhase(ctx, "direct");
  // The empty phase is dropped, the timeout child still carries the reporter, and a plain
  // background context carries none, so exactly two phases are seen.
  ReportDialPhase(ctx, "");
  ReportDialPhase(ctx.WithTimeout(1s), "relay");
  ReportDialPhase(Ctx::Background(), "DCUtR");
  EXPECT_EQ(seen, (std::vector<std::string>{"direct", "relay"}));
}

TEST(Pipe, BlocksAWriterUntilTheReaderMakesRoom) {
  // With capacity 8, the 20-byte write stores 8 bytes and then waits for room; reading chunks of
  // at most 6 bytes frees space until all 20 arrive in order.
  auto [a, b] = sessiontest::Pipe(8);
  std::jthread writer([&a = a] { ASSERT_TRUE(a->Write(std::vector<uint8_t>(20, 7)).has_value()); });
  const auto deadline = Clock::now() + 10s;
  while (!a->WriteBlocked() && Clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_TRUE(a->WriteBlocked());
  EXPECT_EQ(a->Unread(), 8u);
  std::vector<uint8_t> got;
  uint8_t buf[6];
  while (got.size() < 20) {
    Result<size_t> n = b->Read(buf);
    ASSERT_TRUE(n.has_value());
    got.insert(got.end(), buf, buf + *n);
  }
  EXPECT_EQ(got, std::vector<uint8_t>(20, 7));
}

TEST(Pipe, CloseEndsBothDirections) {
  auto [a, b] = sessiontest::Pipe();
  ASSERT_TRUE(a->Write(std::vector<uint8_t>{1}).has_value());
  ASSERT_TRUE(a->Close().has_value());
  uint8_t buf[4];
  EXPECT_EQ(*b->Read(buf), 1u);  // what was written before the close still arrives
  EXPECT_TRUE(b->Read(buf).error().Is(kEOF));
  EXPECT_TRUE(b->Write(std::vector<uint8_t>{1}).error().Is(kClosedPipe));
  EXPECT_TRUE(a->Write(std::vector<uint8_t>{1}).error().Is(kClosedPipe));
  EXPECT_TRUE(a->Read(buf).error().Is(kClosedPipe));
}

TEST(Pipe, CloseWakesABlockedReaderAndWriter) {
  auto [a, b] = sessiontest::Pipe(4);
  Status write_result, read_result;
  {
    // The writer fills the 4-byte buffer and blocks, and the reader on the same end waits because
    // `b` never writes. Closing `a` must wake both, and leaving the block joins both threads
    // before the results are checked.
    std::jthread writer([&, a = a] { write_result = a->Write(std::vector<uint8_t>(10, 1)); });
    std::jthread reader([&, a = a] {
      uint8_t buf[1];
      read_result = a->Read(buf).has_value() ? OkStatus() : Status(Error("read failed"));
    });
    const auto deadline = Clock::now() + 10s;
    while (!a->WriteBlocked() && Clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_TRUE(a->Close().has_value());
  }
  EXPECT_TRUE(write_result.error().Is(kClosedPipe));
  EXPECT_FALSE(read_result.has_value());
}

TEST(SessionPair, CarriesEachStreamToItsPeer) {
  for (bool unified : {false, true}) {
    SCOPED_TRACE(unified);
    // Runs the same traffic over three pipes per side and over one pipe per side; each message
    // must come out of the peer's matching stream.
    sessiontest::SessionPair p =
        unified ? sessiontest::NewUnifiedSessionPair() : sessiontest::NewSessionPair();
    EXPECT_EQ(IsUnifiedSession(p.host.get()), unified);
    ASSERT_TRUE(protocol::WriteMsg(*p.viewer->Input(), protocol::kMsgPing, {}).has_value());
    ASSERT_TRUE(protocol::WriteMsg(*p.host->Screen(), protocol::kMsgFrame, {}).has_value());
    ASSERT_TRUE(protocol::WriteMsg(*p.host->Control(), protocol::kMsgHostOS, {}).has_value());
    EXPECT_EQ(protocol::ReadMsg(*p.host->Input())->type, protocol::kMsgPing);
    EXPECT_EQ(protocol::ReadMsg(*p.viewer->Screen())->type, protocol::kMsgFrame);
    EXPECT_EQ(protocol::ReadMsg(*p.viewer->Control())->type, protocol::kMsgHostOS);
    // Closing the viewer closes its input end, so once the ping has been read the host's input
    // sees end of stream.
    ASSERT_TRUE(p.viewer->Close().has_value());
    EXPECT_TRUE(protocol::ReadMsg(*p.host->Input()).error().Is(kEOF));
  }
}

}  // namespace
}  // namespace plovik::session
