/*
 * Tests URL parsing on good and bad input, the three ways an opening fails (handshake time-out,
 * the caller's context, a refused connection) and "wss" against an in-process `SignalServer` that
 * uses a freshly made test CA. `MuteListener` supplies a port that completes TCP but never answers
 * the upgrade, so the time-out and cancellation paths can be reached on demand. The TLS cases run
 * through `FetchVersion`, so they cover a whole client exchange, and also cover the refusals: a CA
 * that is not trusted, and a name the certificate does not carry.
 */
#include "signaling/websocket.h"

#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "base/handle.h"
#include "base/testing/temp_dir.h"
#include "signaling/client.h"
#include "signaling/testing/certs.h"
#include "signaling/testing/server.h"

namespace plovik::signaling {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::MakeTestPki;
using testing::ServerOptions;
using testing::SignalServer;

TEST(ParseWsURL, SplitsTheParts) {
  struct Case {
    const char* url;
    bool tls;
    const char *host, *port, *target, *host_header;
  } cases[] = {
      {"ws://127.0.0.1:8080/ws", false, "127.0.0.1", "8080", "/ws", "127.0.0.1:8080"},
      {" WSS://signal.example.org/ws?x=1#frag ", true, "signal.example.org", "443", "/ws?x=1",
       "signal.example.org"},
      {"ws://[::1]:9/", false, "::1", "9", "/", "[::1]:9"},
      {"ws://host?q", false, "host", "80", "/?q", "host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<WsURL> u = ParseWsURL(c.url);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->tls, c.tls);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->target, c.target);
    EXPECT_EQ(u->host_header, c.host_header);
  }
  // In order these fail for: a wrong scheme, a missing scheme, an empty host, port 0, a port above
  // 65535, user info, and an unclosed bracket.
  for (const char* bad : {"http://x/ws", "127.0.0.1:8080", "ws://:80/", "ws://h:0/", "ws://h:99999",
                          "ws://u@h/", "ws://[::1/"}) {
    SCOPED_TRACE(bad);
    Result<WsURL> u = ParseWsURL(bad);
    ASSERT_FALSE(u);
    EXPECT_THAT(u.error().message(), HasSubstr("websocket: bad url"));
  }
}

// A listening socket that never answers: the TCP handshake completes in the kernel,
// the WebSocket upgrade never does.
struct MuteListener {
  // Binding port 0 on loopback lets the kernel choose the port, which `getsockname` then reads
  // back. Connections complete in the backlog without `accept` ever being called.
  MuteListener() {
    fd = ScopedFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    PLOVIK_CHECK(bind(fd.get(), reinterpret_cast<sockaddr*>(&a), len) == 0 &&
                     listen(fd.get(), 4) == 0 &&
                     getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0,
                 "mute listener");
    url = "ws://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/ws";
  }
  ScopedFd fd;
  std::string url;
};

TEST(WsConnDial, GivesUpAfterTheHandshakeTimeout) {
  MuteListener mute;
  WsOptions opt;
  opt.handshake_timeout = 200ms;
  // The background context has no deadline, so only the 200 ms handshake timer can end the
  // opening. That gives `kIOTimeout`.
  Result<std::unique_ptr<WsConn>> c = WsConn::Dial(Ctx::Background(), mute.url, opt);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(kIOTimeout)) << c.error().message();
  EXPECT_THAT(c.error().message(), HasSubstr("i/o timeout"));
}

TEST(WsConnDial, EndsWithTheCallersContext) {
  MuteListener mute;
  const Ctx ctx = Ctx::Background().WithCancel();
  std::jthread canceller([&] {
    (void)Ctx::Background().SleepFor(100ms);
    ctx.Cancel();
  });
  // The cancel arrives about 100 ms in, well before the default 5 s handshake time-out, so the
  // context's sentinel wins.
  Result<std::unique_ptr<WsConn>> c = WsConn::Dial(ctx, mute.url, WsOptions{});
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(kCanceled)) << c.error().message();

  Result<std::unique_ptr<WsConn>> d =
      WsConn::Dial(Ctx::Background().WithTimeout(100ms), mute.url, WsOptions{});
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Is(kDeadlineExceeded)) << d.error().message();
}

TEST(WsConnDial, ReportsARefusedConnection) {
  MuteListener closed;
  const std::string url = closed.url;
  // Closing the listening socket leaves the port with no listener, so the connect is refused
  // rather than left hanging.
  closed.fd.reset();
  Result<std::unique_ptr<WsConn>> c = WsConn::Dial(Ctx::Background(), url, WsOptions{});
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().message(), HasSubstr("websocket: dial 127.0.0.1:"));
  EXPECT_THAT(c.error().message(), HasSubstr("connection refused"));
}

class Wss : public ::testing::Test {
 protected:
  // A server whose certificate names only 127.0.0.1, signed by a fresh test CA.
  void SetUp() override {
    Result<testing::TestPki> pki = MakeTestPki(dir_.path(), {}, {"127.0.0.1"});
    ASSERT_TRUE(pki) << pki.error().message();
    pki_ = *pki;
    ServerOptions opt;
    opt.tls_cert_file = pki_.cert_file;
    opt.tls_key_file = pki_.key_file;
    opt.rooms.version = "9.9.9";
    Result<std::unique_ptr<SignalServer>> s = SignalServer::Start(opt);
    ASSERT_TRUE(s) << s.error().message();
    server_ = *std::move(s);
  }
  testkit::TempDir dir_;
  testing::TestPki pki_;
  std::unique_ptr<SignalServer> server_;
};

TEST_F(Wss, TalksToAServerTheTestCAVouchesFor) {
  ASSERT_THAT(server_->url(), ::testing::StartsWith("wss://127.0.0.1:"));
  ClientOptions opt;
  opt.ca_file = pki_.ca_file;
  // The expected version matches `opt.rooms.version` from `SetUp`, which shows the exchange
  // reached the room logic over TLS.
  Result<std::string> v = FetchVersion(Ctx::Background().WithTimeout(10s), server_->url(), opt);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, "9.9.9");
}

TEST_F(Wss, RefusesAnUntrustedCertificateAndAWrongHostName) {
  // Without `ca_file` only the system store is trusted, and it does not contain the fresh test CA.
  Result<std::string> untrusted = FetchVersion(Ctx::Background().WithTimeout(10s), server_->url());
  ASSERT_FALSE(untrusted);
  EXPECT_THAT(untrusted.error().message(),
              HasSubstr("websocket: tls handshake: certificate verify failed"));

  // localhost reaches the same server, but the certificate does not name it.
  ClientOptions opt;
  opt.ca_file = pki_.ca_file;
  const std::string by_name = "wss://localhost:" + std::to_string(server_->port()) + "/ws";
  Result<std::string> wrong = FetchVersion(Ctx::Background().WithTimeout(10s), by_name, opt);
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error().message(), HasSubstr("hostname mismatch"));
  // Both TLS failures happen before the upgrade, so no envelope reaches the server.
  EXPECT_EQ(server_->received().size(), 0u);
}

TEST(WssByName, SendsTheNameAndVerifiesIt) {
  testkit::TempDir dir;
  Result<testing::TestPki> pki = MakeTestPki(dir.path(), {"localhost"}, {});
  ASSERT_TRUE(pki) << pki.error().message();
  ServerOptions sopt;
  sopt.tls_cert_file = pki->cert_file;
  sopt.tls_key_file = pki->key_file;
  Result<std::unique_ptr<SignalServer>> s = SignalServer::Start(sopt);
  ASSERT_TRUE(s) << s.error().message();
  ClientOptions opt;
  opt.ca_file = pki->ca_file;
  const std::string url = "wss://localhost:" + std::to_string((*s)->port()) + "/ws";
  Result<std::string> v = FetchVersion(Ctx::Background().WithTimeout(10s), url, opt);
  ASSERT_TRUE(v) << v.error().message();
  // The server runs with default room options here, and this test expects "1.6.0" from them.
  EXPECT_EQ(*v, "1.6.0");
}

}  // namespace
}  // namespace plovik::signaling
