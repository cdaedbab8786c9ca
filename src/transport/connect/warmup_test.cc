/*
 * Tests ReportWarmup against an in-process signalling server. Blank input is refused before any
 * dial, silence or a non-error first reply accepts the report, an error first reply refuses it
 * with the sentinel, and a dial failure comes back unchanged. Quick shortens the reply wait so the
 * silent-server cases finish fast.
 */
#include "transport/connect/warmup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "signaling/testing/server.h"

namespace plovik::connect {
namespace {

using namespace std::chrono_literals;
using signaling::testing::ServerOptions;
using signaling::testing::SignalServer;
using ::testing::HasSubstr;

// A startup failure is checked with PLOVIK_CHECK rather than an ASSERT, so the helper can return
// the server itself.
std::unique_ptr<SignalServer> StartServer(ServerOptions opt = {}) {
  Result<std::unique_ptr<SignalServer>> s = SignalServer::Start(std::move(opt));
  PLOVIK_CHECK(s.has_value(), "start signal server");
  return *std::move(s);
}

// 100 ms of silence counts as acceptance here, instead of the default 2 s.
WarmupOptions Quick() {
  WarmupOptions o;
  o.reply_wait = 100ms;
  return o;
}

TEST(ReportWarmup, RefusesBlankRoomOrURLWithoutDialling) {
  auto server = StartServer();
  EXPECT_EQ(
      ReportWarmup(Ctx::Background(), server->url(), "  ", "", false, "", "").error().message(),
      "warmup: empty room");
  EXPECT_EQ(ReportWarmup(Ctx::Background(), " ", "abcdefghij", "", false, "", "").error().message(),
            "warmup: empty signal url");
  // The server received nothing, so neither blank argument led to a send.
  EXPECT_EQ(server->received().size(), 0u);
}

TEST(ReportWarmup, SilenceAccepts) {
  auto server = StartServer();
  // The 10 s context only bounds the test; acceptance here comes from the 100 ms reply wait
  // running out.
  const Ctx ctx = Ctx::Background().WithTimeout(10s);
  ASSERT_TRUE(
      ReportWarmup(ctx, server->url(), " abcdefghij ", "llvmpipe", true, "av1", "", Quick()));
  Result<signaling::testing::Received> got = server->WaitReceived(ctx, "warmup");
  ASSERT_TRUE(got);
  // The room arrives trimmed, and the envelope has no role because the warm-up connection joins no
  // room.
  EXPECT_EQ(got->env.Room, "abcdefghij");
  EXPECT_EQ(got->env.Role, "");
  EXPECT_THAT(got->env.Message, HasSubstr(R"("version":"1.6.0")"));
  // With an empty error text, codec is the last field of the JSON body, after gpu and hw.
  EXPECT_THAT(got->env.Message, HasSubstr(R"("gpu":"llvmpipe","hw":true,"codec":"av1"})"));
}

TEST(ReportWarmup, AnErrorFirstRefusesAnythingElseAccepts) {
  ServerOptions opt;
  // The server answers each warmup with this code and message.
  opt.rooms.reject_warmup = {{"warmup_disabled", "not recorded"}};
  auto server = StartServer(opt);
  const Ctx ctx = Ctx::Background().WithTimeout(10s);
  Status s = ReportWarmup(ctx, server->url(), "abcdefghij", "", false, "", "no encoder", Quick());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "warmup_disabled: not recorded");
  EXPECT_TRUE(IsWarmupRejected(s.error()));
  // Matching goes by the sentinel, not the text: a wrapped refusal still matches, but a plain
  // error with the same message does not.
  EXPECT_TRUE(IsWarmupRejected(s.error().Wrap("host: warmup")));
  EXPECT_FALSE(IsWarmupRejected(Errorf("warmup_disabled: not recorded")));

  // A first envelope of another type accepts, even when an error follows.
  auto plain = StartServer();
  // The long wait makes sure acceptance comes from the joined envelope and not from silence.
  WarmupOptions slow;
  slow.reply_wait = 10s;
  // The thread answers only after the report arrives, so both envelopes follow the warmup; the
  // jthread joins at the end of the scope.
  std::jthread answer([&] {
    (void)plain->WaitReceived(ctx, "warmup");
    signaling::Envelope joined;
    joined.Type = "joined";
    plain->SendToAll(joined);
    signaling::Envelope err;
    err.Type = "error";
    plain->SendToAll(err);
  });
  EXPECT_TRUE(ReportWarmup(ctx, plain->url(), "abcdefghij", "", false, "", "", slow));
}

TEST(ReportWarmup, ReturnsADialFailureUnchanged) {
  auto server = StartServer();
  const std::string url = server->url();
  // Stopping the server leaves a URL that nothing answers, so the dial itself fails.
  server.reset();
  Status s = ReportWarmup(Ctx::Background().WithTimeout(10s), url, "abcdefghij", "", false, "", "");
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().message(), ::testing::StartsWith("websocket: dial 127.0.0.1:"));
}

}  // namespace
}  // namespace plovik::connect
