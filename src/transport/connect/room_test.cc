/*
 * Tests the router against an inbox the test fills directly, and the room protocol against an
 * in-process signalling server. RouterTest covers queue limits, priority, the newest-dialable
 * address rule and closure. RoomTest runs a host join on its own thread, then a viewer join. It
 * checks what the server received, server refusals, lost connections, the address deadline, the
 * keepalive giving up and an unreachable server, mostly through the hint each error maps to.
 */
#include "transport/connect/room.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "signaling/testing/server.h"
#include "transport/connect/hint.h"

namespace plovik::connect {
namespace {

using namespace std::chrono_literals;
using signaling::Envelope;
using signaling::testing::ServerOptions;
using signaling::testing::SignalServer;
using ::testing::HasSubstr;
using Strings = std::vector<std::string>;

// Builds an envelope of `type` with only the address list set; other fields stay default.
Envelope Env(std::string type, Strings addrs = {}) {
  Envelope e;
  e.Type = std::move(type);
  e.Addrs = std::move(addrs);
  return e;
}

// Lists holding an address that starts with "ok" are dialable.
std::vector<std::string> OkFilter(const libp2p::Config&, const Strings& addrs) {
  Strings out;
  for (const std::string& a : addrs) {
    // rfind with position 0 is a prefix test: it matches only at the start.
    if (a.rfind("ok", 0) == 0) out.push_back(a);
  }
  return out;
}

Ctx Soon() {
  // A generous cap, so a hung wait fails the test instead of blocking it.
  return Ctx::Background().WithTimeout(10s);
}

// A router over an inbox the test fills itself.
class RouterTest : public ::testing::Test {
 protected:
  std::vector<std::string> LogLines() {
    Result<std::string> text = testkit::ReadFile(log_path_);
    // The whole log file comes back as one element, so empty() means nothing has been logged yet.
    return text ? Strings{*text} : Strings{};
  }
  testkit::TempDir dir_;
  const std::string log_path_ = dir_.Join("client.log");
  // Opened after log_path_ is set, by member order.
  logfile::Logger log_ = logfile::Logger::OpenFile(log_path_);
  Channel<Envelope> inbox_{signaling::kInboxCapacity};
  const Ctx stopped_ = Ctx::Background().WithCancel();
  // Declared after inbox_, stopped_ and log_, which it refers to, so it is built after them and
  // destroyed before them.
  SignalRouter router_{inbox_, stopped_, log_};
  libp2p::Config cfg_;
};

TEST_F(RouterTest, JoinedWaitsForPeerReady) {
  Envelope not_yet = Env("joined");
  Envelope ready = Env("joined");
  ready.PeerReady = true;
  ready.ClientID = "klmnopqrst";
  // The unready "joined" and the address list go first. WaitJoined must skip the one and ignore
  // the other's queue.
  ASSERT_TRUE(inbox_.Push(Soon(), not_yet));
  ASSERT_TRUE(inbox_.Push(Soon(), Env("libp2p_addrs", {"ok"})));
  ASSERT_TRUE(inbox_.Push(Soon(), ready));
  Result<std::string> id = router_.WaitJoined(Soon());
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, "klmnopqrst");
}

TEST_F(RouterTest, ErrorEnvelopesBecomeSignalingErrors) {
  Envelope e = Env("error");
  e.Code = "room_not_found";
  e.Message = "room not found";
  ASSERT_TRUE(inbox_.Push(Soon(), e));
  Result<std::string> r = router_.WaitJoined(Soon());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "room_not_found: room not found");
  EXPECT_TRUE(r.error().Is(kSignalingError));
  // The server's code survives into the message, so IsRoomNotFound recognises it.
  EXPECT_TRUE(IsRoomNotFound(r.error()));

  ASSERT_TRUE(inbox_.Push(Soon(), Env("leave")));
  Result<Strings> a = router_.WaitLibp2pAddrs(Soon(), cfg_, OkFilter);
  ASSERT_FALSE(a);
  // An envelope without a message uses its type as the code.
  EXPECT_EQ(a.error().message(), "leave: signaling failed");
  const SignalingError bare = EnvelopeError(Env("error"));
  EXPECT_EQ(bare.code, "error");
  EXPECT_EQ(bare.msg, "signaling failed");
  EXPECT_EQ((SignalingError{"", "peer disconnected"}.Text()), "peer disconnected");
}

TEST_F(RouterTest, TheNewestDialableOfThreeListsWins) {
  struct Case {
    Strings first, second, third, want;
  } cases[] = {
      {{"ok1"}, {"ok2"}, {"ok3", "x"}, {"ok3", "x"}},
      {{"ok1"}, {"x", "ok2"}, {"x3"}, {"x", "ok2"}},
      {{"ok1"}, {"x2"}, {"x3"}, {}},  // the first was dropped: keep waiting
  };
  // Each case gets a fresh inbox and router, since each leaves queue state behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.empty() ? "none" : c.want.front());
    Channel<Envelope> inbox(signaling::kInboxCapacity);
    SignalRouter router(inbox, stopped_, log_);
    for (const Strings* l : {&c.first, &c.second, &c.third})
      ASSERT_TRUE(inbox.Push(Soon(), Env("libp2p_addrs", *l)));
    // Wait until all three are routed: the queue keeps the newest two.
    ASSERT_TRUE(inbox.Push(Soon(), Env("joined")));
    // The "joined" follows the three lists in the same inbox, so once it is taken all three have
    // been routed and only the last two remain. In the third case the dialable "ok1" was dropped,
    // nothing dialable is left, and the 100ms wait times out.
    ASSERT_TRUE(router.Wait(Soon(), {SignalRouter::kJoined}));
    Result<Strings> got =
        router.WaitLibp2pAddrs(Ctx::Background().WithTimeout(100ms), cfg_, OkFilter);
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(kDeadlineExceeded));
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST_F(RouterTest, AnUndialableListWaitsForABetterOne) {
  ASSERT_TRUE(inbox_.Push(Soon(), Env("libp2p_addrs", {"x1"})));
  std::jthread later([&] {
    // Only once the first list has been looked at.
    Ctx ctx = Soon();
    // Polls the log until TakeDialable has rejected "x1", so the second list arrives only after
    // the wait has gone back to blocking.
    while (LogLines().empty() && ctx.SleepFor(2ms)) {
    }
    (void)inbox_.Push(Soon(), Env("libp2p_addrs", {"x2", "ok2"}));
  });
  Result<Strings> got = router_.WaitLibp2pAddrs(Soon(), cfg_, OkFilter);
  ASSERT_TRUE(got) << got.error().message();
  // The full list comes back, undialable address included.
  EXPECT_EQ(*got, (Strings{"x2", "ok2"}));
  EXPECT_THAT(LogLines().at(0), HasSubstr("signaling: libp2p addrs not dialable yet, waiting"));
}

TEST_F(RouterTest, AnEmptyNewerListEndsTheWait) {
  ASSERT_TRUE(inbox_.Push(Soon(), Env("libp2p_addrs", {"ok1"})));
  ASSERT_TRUE(inbox_.Push(Soon(), Env("libp2p_addrs", {})));
  ASSERT_TRUE(inbox_.Push(Soon(), Env("joined")));
  // Ensures both lists are queued before the wait: "ok1" is kept first, then the empty newer list
  // fails the wait.
  ASSERT_TRUE(router_.Wait(Soon(), {SignalRouter::kJoined}));
  Result<Strings> got = router_.WaitLibp2pAddrs(Soon(), cfg_, OkFilter);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "libp2p: empty addrs");
}

TEST_F(RouterTest, AClosedInboxMeansTheSignallingLinkIsGone) {
  // Closing the inbox ends Run, which sets closed_. Both waits then report a lost link, not a
  // cancellation.
  inbox_.Close();
  Result<std::string> j = router_.WaitJoined(Soon());
  ASSERT_FALSE(j);
  EXPECT_TRUE(j.error().Is(kSignalingLost));
  EXPECT_FALSE(j.error().Is(kCanceled));
  Result<Strings> a = router_.WaitLibp2pAddrs(Soon(), cfg_, OkFilter);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().Is(kSignalingLost));
  // That error maps to the reconnect hint rather than a generic failure.
  EXPECT_EQ(FailHint(a.error()), "信令重连");
}

TEST_F(RouterTest, DropsOrWaitsWhenQueuesAreFull) {
  // Six "joined" overflow a queue of four, so IDs 4 and 5 are dropped.
  for (int i = 0; i < 6; i++) {
    Envelope e = Env("joined");
    e.ClientID = std::to_string(i);
    ASSERT_TRUE(inbox_.Push(Soon(), e));
  }
  // Five rejoins: the fifth blocks Route until one is taken, and the "late" error behind it is not
  // routed until then.
  for (int i = 0; i < 5; i++) {
    Envelope e = Env("client_rejoin");
    e.ClientID = std::to_string(i);
    ASSERT_TRUE(inbox_.Push(Soon(), e));
  }
  Envelope after = Env("error");
  after.Code = "late";
  ASSERT_TRUE(inbox_.Push(Soon(), after));
  // Four "joined" fit; routing then stalls on the fifth rejoin until one is taken.
  ASSERT_TRUE(router_.Wait(Soon(), {SignalRouter::kClientRejoin}));
  // Routing can reach the error only after the rejoin taken above frees a slot, so this wait shows
  // the stall ended.
  Result<SignalRouter::Taken> err = router_.Wait(Soon(), {SignalRouter::kErrors});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->env.Code, "late");
  std::vector<std::string> joined;
  while (auto e = router_.TryTake(SignalRouter::kJoined))
    joined.push_back(e->ClientID);
  // The first four are kept in arrival order.
  EXPECT_EQ(joined, (Strings{"0", "1", "2", "3"}));
}

TEST(SignalRouter, EndsWhileStalledOnAFullRejoinQueue) {
  Channel<Envelope> inbox(signaling::kInboxCapacity);
  const Ctx stopped = Ctx::Background().WithCancel();
  auto router = std::make_unique<SignalRouter>(inbox, stopped);
  // Six rejoins into a queue of four, with nobody to take one: routing stalls on the fifth.
  for (int i = 0; i < 6; i++)
    ASSERT_TRUE(inbox.Push(Soon(), Env("client_rejoin")));
  // Nobody reads the rejoin queue (a viewer); the connection closing frees the router.
  stopped.Cancel();
  // Cancelling `stopped` above released the stalled Route; closing the inbox now ends Run.
  inbox.Close();
  // Nothing reached the joined queue, so after the close the wait gets kSignalingLost instead of
  // blocking.
  Result<SignalRouter::Taken> t = router->Wait(Soon(), {SignalRouter::kJoined});
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().Is(kSignalingLost));
  // Destroying the router must not hang on the worker that was stalled.
  router.reset();
}

// Host and viewer against the in-process local server.
class RoomTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }
  void Start(ServerOptions opt) {
    // The old server is torn down before a new one with other options starts.
    server_.reset();
    Result<std::unique_ptr<SignalServer>> s = SignalServer::Start(std::move(opt));
    ASSERT_TRUE(s) << s.error().message();
    server_ = *std::move(s);
  }
  // Every join uses the same room; `self` is the viewer's client ID.
  libp2p::Config Cfg(std::string pin = "12345678", std::string self = "") const {
    libp2p::Config c;
    c.Enabled = true;
    c.SignalURL = server_->url();
    c.Room = "abcdefghij";
    c.Pin = std::move(pin);
    c.SelfID = std::move(self);
    return c;
  }
  // The host joined and waiting for its viewer on a task of its own.
  void HostWaits() {
    // The host's JoinRoom blocks until a peer arrives, so it runs on host_ and its result is read
    // after the join.
    host_ = std::jthread([this] { host_result_ = JoinRoom(Soon(), "host", "", Cfg()); });
    // Waiting until the server has received the host's join makes sure the viewer's join comes
    // after it.
    ASSERT_TRUE(server_->WaitReceived(Soon(), "join"));
  }
  Result<JoinedRoom> ViewerJoins(std::string pin = "12345678") {
    return JoinRoom(Soon(), "client", "klmnopqrst", Cfg(std::move(pin), "klmnopqrst"));
  }

  std::unique_ptr<SignalServer> server_;
  // A failing placeholder until the host thread assigns the real result.
  Result<JoinedRoom> host_result_ = Errorf("not joined");
  std::jthread host_;
};

TEST_F(RoomTest, HostAndViewerMeetAndTheAddressesArrive) {
  HostWaits();
  Result<JoinedRoom> viewer = ViewerJoins();
  ASSERT_TRUE(viewer) << viewer.error().message();
  host_.join();
  ASSERT_TRUE(host_result_) << host_result_.error().message();
  EXPECT_EQ(host_result_->peer_client_id, "klmnopqrst");

  // Index 1 is the second join received, the viewer's, after the host's.
  const Result<signaling::testing::Received> join = server_->WaitReceived(Soon(), "join", 1);
  ASSERT_TRUE(join);
  EXPECT_EQ(join->env.Role, "client");
  EXPECT_EQ(join->env.Pin, "12345678");
  EXPECT_EQ(join->env.ClientID, "klmnopqrst");
  // The join's message field carries the encoded local profile.
  EXPECT_THAT(join->env.Message,
              HasSubstr(R"({"system":"linux","arch":"amd64","version":"1.6.0")"));

  Envelope addrs = Env("libp2p_addrs", {"x", "ok-quic"});
  addrs.Room = "abcdefghij";
  addrs.ClientID = "klmnopqrst";
  // Sent through the host's session, it reaches the viewer's router as a libp2p_addrs envelope.
  ASSERT_TRUE(host_result_->session->client().Send(addrs));
  Result<Strings> got = WaitHostLibp2pAddrs(*viewer->session, Soon(), Cfg(), OkFilter);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (Strings{"x", "ok-quic"}));
}

TEST_F(RoomTest, AWrongPinComesBackFromTheServer) {
  HostWaits();
  Result<JoinedRoom> viewer = ViewerJoins("87654321");
  ASSERT_FALSE(viewer);
  EXPECT_EQ(viewer.error().message(), "pin_mismatch: pin mismatch");
  EXPECT_EQ(FailHint(viewer.error()), "密码错误");
  // Drops the waiting host's connection, so the host's JoinRoom, still waiting for a peer, ends
  // and host_ can be joined.
  server_->DropAll();
}

TEST_F(RoomTest, AMissingRoomIsRecognised) {
  // No host ever joined, so the server refuses the viewer.
  Result<JoinedRoom> viewer = ViewerJoins();
  ASSERT_FALSE(viewer);
  EXPECT_TRUE(IsRoomNotFound(viewer.error()));
  EXPECT_EQ(FailHint(viewer.error()), "房间不存在");
  // The failed join closed its connection.
  Ctx ctx = Soon();
  // Polls until the server sees the failed join's connection go, bounded by Soon().
  while (server_->connections() != 0 && ctx.SleepFor(2ms)) {
  }
  EXPECT_EQ(server_->connections(), 0u);
}

TEST_F(RoomTest, ALostServerDuringTheAddressWaitIsNotACancellation) {
  HostWaits();
  Result<JoinedRoom> viewer = ViewerJoins();
  ASSERT_TRUE(viewer) << viewer.error().message();
  host_.join();
  std::jthread drop([&] {
    (void)Ctx::Background().SleepFor(50ms);
    // The server is dropped after the viewer has started waiting for addresses.
    server_->DropAll();
  });
  Result<Strings> got = WaitHostLibp2pAddrs(*viewer->session, Soon(), Cfg(), OkFilter);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kSignalingLost)) << got.error().message();
  // The message carries the client's read failure through LostError, not the bare sentinel.
  EXPECT_THAT(got.error().message(), HasSubstr("signaling: connection lost: websocket: read:"));
  EXPECT_EQ(FailHint(got.error()), "信令重连");
  EXPECT_EQ(SplashHint(Status(got.error())), "信令重连");
}

TEST_F(RoomTest, TheAddressWaitRunsOut) {
  HostWaits();
  Result<JoinedRoom> viewer = ViewerJoins();
  ASSERT_TRUE(viewer) << viewer.error().message();
  libp2p::Config cfg = Cfg();
  // Shortens the address wait so its own deadline, not Soon()'s, ends the wait.
  cfg.AddrsWait = 100ms;
  Result<Strings> got = WaitHostLibp2pAddrs(*viewer->session, Soon(), cfg, OkFilter);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "context deadline exceeded");
  EXPECT_EQ(FailHint(got.error()), "连接超时");
}

TEST_F(RoomTest, ASilentServerIsGivenUpByTheKeepalive) {
  ServerOptions opt;
  opt.silent = true;
  Start(opt);
  signaling::ClientOptions copt;
  copt.keepalive_interval = 100ms;
  copt.pong_wait = 100ms;
  Result<JoinedRoom> viewer = JoinRoom(Soon(), "client", "klmnopqrst", Cfg(), copt);
  ASSERT_FALSE(viewer);
  EXPECT_TRUE(viewer.error().Is(kSignalingLost));
  // LostError appends the keepalive's reason to the sentinel text.
  EXPECT_EQ(viewer.error().message(), "signaling: connection lost: signaling: ping reply timeout");
}

TEST_F(RoomTest, AnUnreachableServerIsASignallingDialFailure) {
  libp2p::Config cfg = Cfg();
  const uint16_t port = server_->port();
  // Resetting the server frees its port, so dialling it fails as an unreachable server.
  server_.reset();
  cfg.SignalURL = "ws://127.0.0.1:" + std::to_string(port) + "/ws";
  Result<JoinedRoom> viewer = JoinRoom(Soon(), "client", "klmnopqrst", cfg);
  ASSERT_FALSE(viewer);
  EXPECT_THAT(viewer.error().message(), HasSubstr("signaling dial: websocket: dial 127.0.0.1:"));
  // IsSignalingDial sees the wrap, so the hint is the reconnect one even though the cause may be a
  // refused connection.
  EXPECT_EQ(FailHint(viewer.error()), "信令重连");
}

TEST(SleepCtx, TellsElapsedFromEnded) {
  // A 1ms sleep on a context that never ends elapses.
  EXPECT_TRUE(SleepCtx(Ctx::Background(), 1ms));
  const Ctx c = Ctx::Background().WithCancel();
  c.Cancel();
  // An already-cancelled context returns false at once instead of sleeping 10s.
  EXPECT_FALSE(SleepCtx(c, 10s));
}

}  // namespace
}  // namespace plovik::connect
