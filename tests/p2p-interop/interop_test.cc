// Our QUIC node against a js libp2p peer on loopback: each dials the other, identify
// both ways, an echo protocol and ping.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/handle.h"
#include "p2p/node.h"

extern char** environ;

namespace plovik::p2p {
namespace {

constexpr std::string_view kEcho = "/plovik/echo/1.0.0";

// The js peer as a child process speaking JSON lines on its stdin and stdout.
class JsPeer {
 public:
  // Needs P2P_INTEROP_DIR to name the js peer's directory with node_modules installed, then spawns
  // node there with its stdin and stdout on two pipes.
  Status Start() {
    const char* dir = std::getenv("P2P_INTEROP_DIR");
    if (!dir) return Errorf("P2P_INTEROP_DIR is not set");
    if (access((std::string(dir) + "/node_modules").c_str(), F_OK) != 0) {
      return Errorf("{}/node_modules is missing: run scripts/install-test-fixtures", dir);
    }
    int in[2], out[2];
    // dup2 clears O_CLOEXEC only on the child's descriptors 0 and 1, so no other pipe end leaks
    // into the child, and closing to_ gives it end of file on stdin.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return ErrnoError("pipe", errno);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Runs node from dir, so the relative script paths resolve.
    posix_spawn_file_actions_addchdir_np(&fa, dir);
    const char* argv[] = {"node", "--import", "./polyfill.mjs", "peer.mjs", nullptr};
    const int rv = posix_spawnp(&pid_, "node", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes the child's ends whether or not spawn succeeded, so reads on from_ see end
    // of file once the child exits.
    close(in[0]);
    close(out[1]);
    to_.reset(in[1]);
    from_.reset(out[0]);
    // posix_spawnp returns its error number rather than setting errno.
    if (rv != 0) return ErrnoError("spawn node", rv);
    return OkStatus();
  }
  // Asks the peer to quit, closes its stdin, then checks every 20 ms for up to 5 s; past that it
  // sends SIGKILL and reaps the child with a blocking waitpid.
  ~JsPeer() {
    if (pid_ > 0) {
      (void)Send({{"op", "quit"}});
      to_.reset();
      const Ctx ctx = Ctx::Background().WithTimeout(5s);
      int status = 0;
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (ctx.Done()) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        (void)ctx.WithTimeout(20ms).SleepFor(20ms);
      }
    }
  }
  Status Send(const nlohmann::json& j) {
    const std::string line = j.dump() + "\n";
    // A short write counts as a failure.
    if (write(to_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return ErrnoError("write to node", errno);
    }
    return OkStatus();
  }
  // The next event line whose "event" is `name` (others are kept for later).
  Result<nlohmann::json> Wait(const Ctx& ctx, std::string_view name,
                              const std::function<bool(const nlohmann::json&)>& match = nullptr) {
    for (;;) {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        // An error event queued ahead of the match fails the wait.
        if ((*it)["event"] == "error") return Errorf("js peer: {}", it->dump());
        // Only the matched event is removed; the rest stay queued for a later Wait.
        if ((*it)["event"] == name && (!match || match(*it))) {
          nlohmann::json j = *it;
          events_.erase(it);
          return j;
        }
      }
      pollfd p{from_.get(), POLLIN, 0};
      if (poll(&p, 1, ctx.PollTimeoutMs(100)) < 0) return ErrnoError("poll", errno);
      if (ctx.Done()) return ctx.Err().error().Wrap(fmt::format("waiting for {}", name));
      // POLLHUP is accepted too, so the read below returns 0 and reports the peer's exit instead
      // of polling forever.
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(from_.get(), buf, sizeof buf);
      if (n <= 0) return Errorf("js peer exited while waiting for {}", name);
      pending_.append(buf, static_cast<std::size_t>(n));
      // Only complete lines are parsed; a partial line stays in pending_ until the next read.
      for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
        // With allow_exceptions false, a malformed line becomes a discarded value instead of
        // throwing.
        events_.push_back(nlohmann::json::parse(pending_.substr(0, nl), nullptr, false));
        pending_.erase(0, nl + 1);
      }
    }
  }

 private:
  pid_t pid_ = -1;
  ScopedFd to_, from_;
  std::string pending_;
  std::vector<nlohmann::json> events_;
};

// Writes back whatever it reads, in chunks of up to 64 KiB. When Read fails, it half-closes its
// write side; a failed Write returns without closing.
void Echo(std::shared_ptr<Stream> s) {
  std::vector<uint8_t> buf(64 << 10);
  for (;;) {
    Result<std::size_t> n = s->Read(buf);
    if (!n) break;
    if (!s->Write(std::span(buf.data(), *n))) return;
  }
  (void)s->CloseWrite();
}

// Listens on an ephemeral loopback QUIC port and serves the echo protocol.
std::unique_ptr<Host> Node() {
  NodeOptions o;
  o.listen = {*Multiaddr::Parse("/ip4/127.0.0.1/udp/0/quic-v1")};
  Result<std::unique_ptr<Host>> h = NewNode(std::move(o));
  EXPECT_TRUE(h) << h.error().message();
  (*h)->SetStreamHandler(std::string(kEcho), Echo);
  return std::move(*h);
}

class Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    Status st = js.Start();
    ASSERT_TRUE(st) << st.error().message();
    // The js peer announces its addresses and id in a ready event; the first address is the one
    // dialled.
    Result<nlohmann::json> ready = js.Wait(ctx, "ready");
    ASSERT_TRUE(ready) << ready.error().message();
    Result<Multiaddr> addr = Multiaddr::Parse((*ready)["addrs"][0].get<std::string>());
    ASSERT_TRUE(addr) << addr.error().message();
    js_addr = *addr;
    js_id = *PeerId::Parse((*ready)["id"].get<std::string>());
  }
  // One 60 s deadline is shared by every wait in a test.
  Ctx ctx = Ctx::Background().WithTimeout(60s);
  JsPeer js;
  Multiaddr js_addr;
  PeerId js_id;
};

TEST_F(Interop, WeDialJsIdentifyEchoAndPing) {
  auto node = Node();
  auto ids = node->event_bus().Subscribe<EvtPeerIdentificationCompleted>();
  Status st = node->Connect(ctx, *AddrInfo::FromMultiaddr(js_addr));
  ASSERT_TRUE(st) << st.error().message();

  Result<EvtPeerIdentificationCompleted> ev = ids->Next(ctx);
  ASSERT_TRUE(ev) << ev.error().message();
  EXPECT_EQ(ev->peer, js_id);
  EXPECT_EQ(ev->agent_version.rfind("js-libp2p/", 0), 0u) << ev->agent_version;
  EXPECT_NE(std::find(ev->protocols.begin(), ev->protocols.end(), "/ipfs/id/1.0.0"),
            ev->protocols.end());
  ASSERT_TRUE(ev->observed_addr);
  EXPECT_EQ(*ev->observed_addr, node->ListenAddrs()[0]);  // dialled from the listen socket

  // The js peer identified us too, and saw our protocols and agent.
  Result<nlohmann::json> theirs = js.Wait(
      ctx, "identify", [&](const nlohmann::json& j) { return j["peer"] == node->id().ToString(); });
  ASSERT_TRUE(theirs) << theirs.error().message();
  EXPECT_EQ((*theirs)["agent"], "plovik-p2p/0.1.0");
  const auto protos = (*theirs)["protocols"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(protos.begin(), protos.end(), kEcho), protos.end());
  // observed must start with the js peer's own address, stripped of its peer id.
  EXPECT_EQ(
      (*theirs)["observed"].get<std::string>().rfind(js_addr.WithoutTrailingPeerId().ToString(), 0),
      0u);

  Result<Clock::duration> rtt = node->Ping(ctx, js_id);
  ASSERT_TRUE(rtt) << rtt.error().message();

  Result<std::shared_ptr<Stream>> s = node->NewStream(ctx, js_id, {std::string(kEcho)});
  ASSERT_TRUE(s) << s.error().message();
  // 1 MiB of random bytes from a fixed seed, so every run sends the same data.
  std::vector<uint8_t> data(1 << 20);
  std::mt19937 rng(7);
  for (auto& b : data)
    b = static_cast<uint8_t>(rng());
  // Writing on a separate thread while this one reads keeps both directions of the echo moving at
  // once.
  std::jthread writer([&] {
    EXPECT_TRUE((*s)->Write(data));
    EXPECT_TRUE((*s)->CloseWrite());
  });
  (*s)->SetReadDeadline(Clock::now() + 30s);
  std::vector<uint8_t> back(data.size());
  Status rd = ReadFull(**s, back);
  ASSERT_TRUE(rd) << rd.error().message();
  EXPECT_EQ(back, data);
  writer.join();
  uint8_t extra;
  Result<std::size_t> eof = (*s)->Read(std::span(&extra, 1));
  // After the full echo, the next read must hit end of stream, which shows the echo side closed
  // its write half.
  EXPECT_TRUE(!eof && eof.error().Is(kEOF));
}

TEST_F(Interop, JsDialsUsIdentifyEchoAndPing) {
  auto node = Node();
  auto ids = node->event_bus().Subscribe<EvtPeerIdentificationCompleted>();
  // Our dialable address: the listen address with our peer id appended.
  const std::string ours = node->ListenAddrs()[0].Encapsulate(P2PComponent(node->id())).ToString();
  ASSERT_TRUE(js.Send({{"op", "dial"}, {"addr", ours}}));
  Result<nlohmann::json> dialed = js.Wait(ctx, "dial");
  ASSERT_TRUE(dialed) << dialed.error().message();
  EXPECT_EQ((*dialed)["peer"], node->id().ToString());

  Result<EvtPeerIdentificationCompleted> ev = ids->Next(ctx);
  ASSERT_TRUE(ev) << ev.error().message();
  EXPECT_EQ(ev->peer, js_id);
  // A single inbound connection shows that only the js peer dialled.
  ASSERT_EQ(node->ConnsToPeer(js_id).size(), 1u);
  EXPECT_EQ(node->ConnsToPeer(js_id)[0]->direction(), Direction::kInbound);
  Result<nlohmann::json> theirs = js.Wait(ctx, "identify");
  ASSERT_TRUE(theirs) << theirs.error().message();
  EXPECT_EQ((*theirs)["peer"], node->id().ToString());

  ASSERT_TRUE(js.Send({{"op", "ping"}, {"addr", ours}}));
  Result<nlohmann::json> ping = js.Wait(ctx, "ping");
  ASSERT_TRUE(ping) << ping.error().message();
  EXPECT_GE((*ping)["rtt"].get<double>(), 0);

  ASSERT_TRUE(js.Send({{"op", "echo"}, {"addr", ours}, {"size", 300000}}));
  Result<nlohmann::json> echo = js.Wait(ctx, "echo");
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_TRUE((*echo)["ok"].get<bool>());
}

}  // namespace
}  // namespace plovik::p2p
