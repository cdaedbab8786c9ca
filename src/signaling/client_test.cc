/*
 * Drives the client against a local SignalServer that can send, drop, ping, stay silent and count
 * connections and pings. StartServer and DialOrDie abort on failure. DialOrDie also waits until
 * the server counts the connection, so later broadcasts reach the client. Eventually and
 * InboxCloses poll for up to 10 s. The cases cover the version query, WaitFor, repeated Close, the
 * keepalive timings, the inbox capacity, undecodable and oversize messages, and the write
 * deadline.
 */
#include "signaling/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "signaling/testing/server.h"
#include "signaling/websocket.h"

namespace plovik::signaling {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::Received;
using testing::ServerOptions;
using testing::SignalServer;

std::unique_ptr<SignalServer> StartServer(ServerOptions opt = {}) {
  Result<std::unique_ptr<SignalServer>> s = SignalServer::Start(std::move(opt));
  PLOVIK_CHECK(s.has_value(), "start signal server");
  return *std::move(s);
}

std::unique_ptr<Client> DialOrDie(const SignalServer& server, const ClientOptions& opt = {}) {
  Result<std::unique_ptr<Client>> c = Client::Dial(Ctx::Background(), server.url(), opt);
  PLOVIK_CHECK(c.has_value(), "dial signal server");
  // Without this wait, SendToAll could run before the server has registered the client.
  PLOVIK_CHECK(server.WaitConnections(Ctx::Background().WithTimeout(10s), 1).has_value(),
               "server sees the client");
  return *std::move(c);
}

// Polls `pred` until it holds or 10 s pass; for states no event announces.
template <typename Pred>
bool Eventually(Pred pred) {
  const Ctx ctx = Ctx::Background().WithTimeout(10s);
  while (!pred()) {
    // SleepFor fails once the 10 s deadline passes.
    if (!ctx.SleepFor(2ms)) return false;
  }
  return true;
}

// Takes envelopes until the inbox closes (true) or 10 s pass (false).
bool InboxCloses(Client& c) {
  const Ctx ctx = Ctx::Background().WithTimeout(10s);
  while (true) {
    Result<Envelope> e = c.Messages().Pop(ctx);
    // Pop fails on a closed inbox or at the deadline, and only the former counts as closing.
    if (!e) return e.error().Is(kChannelClosed);
  }
}

// Why the client stopped, or "" while it runs.
std::string ErrText(const Client& c) {
  const Status s = c.Err();
  // A Status is true when OK, so a running client gives "".
  return s ? "" : s.error().message();
}

Envelope Env(std::string type, std::string code = "", std::string message = "") {
  Envelope e;
  e.Type = std::move(type);
  e.Code = std::move(code);
  e.Message = std::move(message);
  return e;
}

TEST(FetchVersion, AsksTheServer) {
  ServerOptions opt;
  opt.rooms.version = " 2.0.1 ";
  auto server = StartServer(opt);
  Result<std::string> v = FetchVersion(Ctx::Background().WithTimeout(10s), server->url());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, "2.0.1");
  Result<Received> asked = server->WaitReceived(Ctx::Background().WithTimeout(10s), "upgrade");
  ASSERT_TRUE(asked);
  // Every other field is empty, so only the type key is written.
  EXPECT_EQ(EncodeEnvelope(asked->env), R"({"type":"upgrade"})");
  // The query's connection is closed afterwards.
  EXPECT_TRUE(Eventually([&] { return server->connections() == 0; }));
}

TEST(FetchVersion, RefusesBlankInputAndAnswers) {
  // No server is needed: a blank URL fails before dialing.
  EXPECT_EQ(FetchVersion(Ctx::Background(), "  ").error().message(), "upgrade: empty signal url");
  ServerOptions opt;
  opt.rooms.version = "   ";
  auto server = StartServer(opt);
  EXPECT_EQ(FetchVersion(Ctx::Background().WithTimeout(10s), server->url()).error().message(),
            "upgrade: empty version");
}

TEST(ClientWaitFor, SkipsOtherTypesAndStopsAtAnError) {
  auto server = StartServer();
  auto c = DialOrDie(*server);
  server->SendToAll(Env("leave"));
  server->SendToAll(Env("joined"));
  server->SendToAll(Env("error", "pin_mismatch", "pin mismatch"));
  const Ctx ctx = Ctx::Background().WithTimeout(10s);
  // The first wait discards "leave" and returns "joined". The second wait then meets the error
  // envelope.
  Result<Envelope> joined = c->WaitFor(ctx, "joined");
  ASSERT_TRUE(joined) << joined.error().message();
  EXPECT_EQ(joined->Type, "joined");
  Envelope err;
  Result<Envelope> next = c->WaitFor(ctx, "joined", &err);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().message(), "pin_mismatch: pin mismatch");
  EXPECT_EQ(err.Code, "pin_mismatch");
  // The inbox is now empty, so the short context's own error comes back.
  EXPECT_EQ(c->WaitFor(Ctx::Background().WithTimeout(50ms), "joined").error().message(),
            "context deadline exceeded");
}

TEST(ClientWaitFor, ReportsAClosedInboxWhenTheServerDrops) {
  auto server = StartServer();
  auto c = DialOrDie(*server);
  // Dropping the connection fails the read, which records the read error, cancels stopped_ and
  // closes the inbox.
  server->DropAll();
  Result<Envelope> r = c->WaitFor(Ctx::Background().WithTimeout(10s), "joined");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kConnectionClosed));
  EXPECT_EQ(r.error().message(), "connection closed");
  EXPECT_TRUE(c->stopped().Done());
  EXPECT_THAT(ErrText(*c), HasSubstr("websocket: read:"));
}

TEST(ClientClose, IsRepeatableAndStopsSends) {
  auto server = StartServer();
  auto c = DialOrDie(*server);
  ASSERT_TRUE(c->Send(Env("upgrade")));
  EXPECT_TRUE(c->Close());
  // The second close fails, yet Err keeps kSignalingClosed from the first one.
  Status again = c->Close();
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().message(), HasSubstr("use of closed network connection"));
  EXPECT_TRUE(c->stopped().Done());
  ASSERT_FALSE(c->Err());
  EXPECT_TRUE(c->Err().error().Is(kSignalingClosed));
  Status send = c->Send(Env("upgrade"));
  ASSERT_FALSE(send);
  EXPECT_THAT(send.error().message(), HasSubstr("websocket: write:"));
  EXPECT_TRUE(InboxCloses(*c));
}

TEST(ClientKeepalive, GivesUpOnASilentServer) {
  ServerOptions sopt;
  // The server never answers. After 150 ms the probe pings, and 150 ms later it gives up with
  // kPingTimeout and closes the client.
  sopt.silent = true;
  auto server = StartServer(sopt);
  ClientOptions opt;
  opt.keepalive_interval = 150ms;
  opt.pong_wait = 150ms;
  auto c = DialOrDie(*server, opt);
  EXPECT_TRUE(InboxCloses(*c));
  Status why = c->Err();
  ASSERT_FALSE(why);
  EXPECT_TRUE(why.error().Is(kPingTimeout));
  EXPECT_EQ(why.error().message(), "signaling: ping reply timeout");
}

TEST(ClientKeepalive, ProbesASilentButAnsweringServer) {
  auto server = StartServer();
  ClientOptions opt;
  opt.keepalive_interval = 50ms;
  // The 50 ms interval yields three answered probes quickly. The long pong wait keeps any probe
  // from failing.
  opt.pong_wait = 5s;
  auto c = DialOrDie(*server, opt);
  ASSERT_TRUE(server->WaitClientPings(Ctx::Background().WithTimeout(10s), 3));
  EXPECT_TRUE(c->Err());
}

TEST(ClientKeepalive, StaysQuietWhileTheServerPings) {
  ServerOptions sopt;
  // Server pings every 20 ms keep resetting the 300 ms keepalive deadline.
  sopt.ping_interval = 20ms;
  auto server = StartServer(sopt);
  ClientOptions opt;
  opt.keepalive_interval = 300ms;
  opt.pong_wait = 300ms;
  auto c = DialOrDie(*server, opt);
  // Three keepalive intervals: a client that ignored the server's pings would probe.
  EXPECT_TRUE(Ctx::Background().SleepFor(900ms));
  EXPECT_EQ(server->client_pings(), 0u);
  EXPECT_TRUE(c->Err());
}

TEST(ClientInbox, HoldsThirtyTwoUntilDrained) {
  auto server = StartServer();
  auto c = DialOrDie(*server);
  // 33 envelopes: 32 fill the inbox, and the reader holds the 33rd while blocked in Push.
  for (int i = 0; i < 33; i++)
    server->SendToAll(Env("joined", std::to_string(i)));
  ASSERT_TRUE(Eventually([&] { return c->Messages().size() == kInboxCapacity; }));
  // The 33rd waits in the read task; nothing is lost.
  EXPECT_EQ(c->Messages().TryPop()->Code, "0");
  // Popping "0" frees a slot, which the held envelope fills again.
  ASSERT_TRUE(Eventually([&] { return c->Messages().size() == kInboxCapacity; }));
  EXPECT_EQ(c->Messages().TryPop()->Code, "1");
  // The second call is a no-op. The drain task empties the inbox, including the late envelope.
  c->Drain();
  c->Drain();
  server->SendToAll(Env("joined", "late"));
  EXPECT_TRUE(Eventually([&] { return c->Messages().size() == 0; }));
  // Draining does not stop the client.
  EXPECT_TRUE(c->Err());
}

TEST(ClientRead, SkipsWhatIsNotAnEnvelope) {
  auto server = StartServer();
  auto c = DialOrDie(*server);
  server->SendRawToAll("not json", false);
  // Binary messages are decoded too. These bytes, "not json" and the array all fail to decode and
  // are dropped.
  server->SendRawToAll(std::string("\x00\x01\x02", 3), true);
  server->SendRawToAll("[\"joined\"]", false);
  // This one decodes: any type text is accepted and the unknown key is ignored.
  server->SendRawToAll(R"({"type":"mystery","x":1})", false);
  server->SendToAll(Env("joined"));
  const Ctx ctx = Ctx::Background().WithTimeout(10s);
  EXPECT_EQ(c->Messages().Pop(ctx)->Type, "mystery");
  EXPECT_EQ(c->Messages().Pop(ctx)->Type, "joined");
  EXPECT_TRUE(c->Err());
}

TEST(ClientRead, EndsTheConnectionOnAnOversizeMessage) {
  auto server = StartServer();
  ClientOptions opt;
  opt.max_message = 4096;
  auto c = DialOrDie(*server, opt);
  // An 8 KiB payload exceeds the 4096-byte limit, so the read fails and the client stops.
  server->SendRawToAll(R"({"type":"joined","message":")" + std::string(8192, 'x') + "\"}", false);
  EXPECT_TRUE(InboxCloses(*c));
  EXPECT_THAT(ErrText(*c), HasSubstr("websocket: read:"));
}

TEST(ClientSend, FailsPastTheWriteDeadline) {
  ServerOptions sopt;
  sopt.silent = true;  // never reads, so the socket buffers fill up
  auto server = StartServer(sopt);
  ClientOptions opt;
  opt.write_timeout = 200ms;
  auto c = DialOrDie(*server, opt);
  // Sends of 256 KiB each, up to 2000 of them, until the unread socket fills and a write passes
  // 200 ms.
  Envelope big = Env("warmup", "", std::string(256 << 10, 'x'));
  Status s;
  for (int i = 0; i < 2000 && s; i++)
    s = c->Send(big);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kIOTimeout)) << s.error().message();
  EXPECT_EQ(s.error().message(), "websocket: write: i/o timeout");
}

}  // namespace
}  // namespace plovik::signaling
