// Host and viewer meet in a room of the local signalling server, which runs as a child
// process started from the build tree, over "ws" and over "wss" with a test CA.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "signaling/client.h"
#include "signaling/testing/certs.h"
#include "transport/connect/hint.h"
#include "transport/connect/room.h"

namespace plovik::connect {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Strings = std::vector<std::string>;

// Each call starts a fresh 20 s budget, so every operation gets its own limit instead of sharing
// one across the test.
Ctx Soon() {
  return Ctx::Background().WithTimeout(20s);
}

// The server process and the URL it announced on its ready descriptor.
struct ServerProcess {
  testkit::ChildProcess child;
  std::string url;
};

// Starts the server binary on a kernel-chosen loopback port and waits for the one line it writes
// to descriptor 3 once ready, which is its URL.
Result<ServerProcess> SpawnServer(std::vector<std::string> extra = {}) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return ErrnoError("pipe", errno);
  // Both pipe ends are scoped, so an early return closes them.
  ScopedFd rd(p[0]), wr(p[1]);
  std::vector<std::string> argv = {PLOVIK_SIGNAL_SERVER, "--listen", "127.0.0.1:0",
                                   "--ready-fd",         "3",        "--quiet"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  testkit::ChildProcess::Options opt;
  // The pipe's write end becomes descriptor 3 in the child, which matches "--ready-fd 3".
  opt.fds = {{wr.get(), 3}};
  Result<testkit::ChildProcess> child = testkit::ChildProcess::Spawn(argv, opt);
  if (!child) return child.error();
  // The parent's copy of the write end is closed, so if the child exits without writing, `read`
  // returns 0 instead of blocking forever.
  wr.reset();
  std::string line;
  const Ctx ctx = Soon();
  // The line can arrive in pieces, so reads are appended until a newline shows up.
  while (line.find('\n') == std::string::npos) {
    pollfd pfd{rd.get(), POLLIN, 0};
    // The poll timeout is the context's remaining time; on timeout or error, the child's stderr
    // goes into the message.
    if (poll(&pfd, 1, ctx.PollTimeoutMs()) <= 0) {
      return Errorf("signal server not ready: {}", child->Stderr());
    }
    char buf[256];
    const ssize_t n = read(rd.get(), buf, sizeof buf);
    if (n <= 0) return Errorf("signal server exited: {}", child->Stderr());
    line.append(buf, static_cast<size_t>(n));
  }
  // Keeps only the text before the first newline.
  line.resize(line.find('\n'));
  return ServerProcess{*std::move(child), line};
}

// Room, self ID and PIN are fixed; only the PIN varies, which is how the wrong-PIN viewer is
// built.
libp2p::Config Cfg(const std::string& url, std::string pin = "12345678") {
  libp2p::Config c;
  c.Enabled = true;
  c.SignalURL = url;
  c.Room = "abcdefghij";
  c.Pin = std::move(pin);
  c.SelfID = "klmnopqrst";
  return c;
}

// `rfind(..., 0)` only matches at position 0, so this keeps addresses that start with "/ok".
Strings OkFilter(const libp2p::Config&, const Strings& addrs) {
  Strings out;
  for (const std::string& a : addrs) {
    if (a.rfind("/ok", 0) == 0) out.push_back(a);
  }
  return out;
}

// The host's announcement of its addresses, sent to the room through the signalling client.
signaling::Envelope Addrs(Strings a) {
  signaling::Envelope e;
  e.Type = "libp2p_addrs";
  e.Room = "abcdefghij";
  e.ClientID = "klmnopqrst";
  e.Addrs = std::move(a);
  return e;
}

TEST(SignalServerProcess, HostAndViewerMeetThenTheServerGoesAway) {
  Result<ServerProcess> server = SpawnServer();
  ASSERT_TRUE(server) << server.error().message();
  const libp2p::Config cfg = Cfg(server->url);

  Result<JoinedRoom> host = Errorf("not joined");
  // The host's join runs in its own thread: it completes only with a viewer's client ID, as the
  // check below shows.
  std::jthread host_task([&] { host = JoinRoom(Soon(), "host", "", cfg); });

  // The viewer may arrive before the host's join: the room then does not exist yet.
  Result<JoinedRoom> viewer = Errorf("not joined");
  // Up to 100 tries, 20 ms apart, while the server answers room-not-found. Success or any other
  // error ends the loop.
  for (int attempt = 0; attempt < 100; attempt++) {
    viewer = JoinRoom(Soon(), "client", cfg.SelfID, cfg);
    if (viewer || !IsRoomNotFound(viewer.error())) break;
    ASSERT_TRUE(SleepCtx(Soon(), 20ms));
  }
  ASSERT_TRUE(viewer) << viewer.error().message();
  host_task.join();
  ASSERT_TRUE(host) << host.error().message();
  EXPECT_EQ(host->peer_client_id, "klmnopqrst");

  // Three lists; only the newest is dialable, so it wins however they are timed.
  for (Strings l : {Strings{"/x1"}, Strings{"/x2", "/y2"}, Strings{"/x3", "/ok3"}})
    ASSERT_TRUE(host->session->client().Send(Addrs(l)));
  Result<Strings> got = WaitHostLibp2pAddrs(*viewer->session, Soon(), cfg, OkFilter);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (Strings{"/x3", "/ok3"}));

  // A second viewer with the wrong PIN is refused by the server.
  libp2p::Config wrong = Cfg(server->url, "00000000");
  wrong.SelfID = "uvwxyzabcd";
  Result<JoinedRoom> intruder = JoinRoom(Soon(), "client", wrong.SelfID, wrong);
  ASSERT_FALSE(intruder);
  // The server's refusal arrives as "code: message".
  EXPECT_EQ(intruder.error().message(), "pin_mismatch: pin mismatch");
  // SplashHint maps the PIN refusal to the hint text shown to the user.
  EXPECT_EQ(SplashHint(Status(intruder.error())), "密码错误");

  // The server process ends while the viewer waits for more addresses.
  std::jthread stop([&] {
    (void)Ctx::Background().SleepFor(50ms);
    // The server is stopped from another thread while the wait below is blocked.
    server->child.Stop();
  });
  Result<Strings> lost = WaitHostLibp2pAddrs(*viewer->session, Soon(), cfg, OkFilter);
  ASSERT_FALSE(lost);
  // Losing the server while waiting must show up as `kSignalingLost`, with FailHint giving the
  // reconnect hint.
  EXPECT_TRUE(lost.error().Is(kSignalingLost)) << lost.error().message();
  EXPECT_EQ(FailHint(lost.error()), "信令重连");
}

TEST(SignalServerProcess, ServesWssWithATestCertificate) {
  testkit::TempDir dir;
  Result<signaling::testing::TestPki> pki =
      signaling::testing::MakeTestPki(dir.path(), {}, {"127.0.0.1"});
  ASSERT_TRUE(pki) << pki.error().message();
  Result<ServerProcess> server =
      SpawnServer({"--tls-cert", pki->cert_file, "--tls-key", pki->key_file, "--version", "2.0.0"});
  ASSERT_TRUE(server) << server.error().message();
  // With the TLS flags, the server announces a "wss" URL.
  ASSERT_THAT(server->url, ::testing::StartsWith("wss://127.0.0.1:"));

  signaling::ClientOptions opt;
  // Only this client trusts the test CA; the room join below does not.
  opt.ca_file = pki->ca_file;
  Result<std::string> v = signaling::FetchVersion(Soon(), server->url, opt);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, "2.0.0");

  const std::string port = server->url.substr(server->url.rfind(':') + 1);
  // The same server reached as "localhost", a name the certificate does not carry, must fail name
  // verification.
  Result<std::string> wrong_name = signaling::FetchVersion(Soon(), "wss://localhost:" + port, opt);
  ASSERT_FALSE(wrong_name);
  EXPECT_THAT(wrong_name.error().message(), HasSubstr("hostname mismatch"));

  // `Cfg` sets no CA file, so the test certificate is not trusted and the join fails in the TLS
  // handshake, with the same reconnect hint.
  Result<JoinedRoom> untrusted = JoinRoom(Soon(), "client", "klmnopqrst", Cfg(server->url));
  ASSERT_FALSE(untrusted);
  EXPECT_THAT(untrusted.error().message(), HasSubstr("signaling dial: websocket: tls handshake"));
  EXPECT_EQ(FailHint(untrusted.error()), "信令重连");
}

}  // namespace
}  // namespace plovik::connect
