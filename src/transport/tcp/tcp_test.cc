/*
 * Exercises the plain TCP transport over loopback: dialling that is refused, malformed or ended by
 * its context, the socket options every connection carries, listener deadlines and close, and
 * TCPConn reads, writes, read deadlines and close. The helpers make a listener on a kernel-chosen
 * port and a dialled/accepted pair. Each test builds its own listener, so tests share no state.
 * Blocking calls run in jthreads and are released from another thread by `Close`, a deadline or a
 * cancel, and the jthreads are joined before the results are checked.
 */
#include "transport/tcp/tcp.h"

#include <errno.h>
#include <sys/socket.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "protocol/framing.h"

namespace plovik::tcp {
namespace {

using namespace std::chrono_literals;

// Port 0 lets the kernel pick a free port; `addr()` then reports the real port, which is the one
// tests dial.
std::unique_ptr<Listener> LoopbackListener() {
  Result<std::unique_ptr<Listener>> l = Listen("127.0.0.1:0");
  EXPECT_TRUE(l.has_value()) << l.error().message();
  return std::move(*l);
}

// A connected pair over loopback: (dialed, accepted).
std::pair<std::shared_ptr<TCPConn>, std::shared_ptr<TCPConn>> ConnectedPair() {
  // The listener is destroyed when this returns, but the accepted connection has its own
  // descriptor and stays open.
  auto l = LoopbackListener();
  // The handshake completes against the listen backlog before `Accept` is called, so dialling and
  // then accepting on one thread does not block.
  Result<std::shared_ptr<TCPConn>> dialed = DialConn(Ctx::Background().WithTimeout(10s), l->addr());
  EXPECT_TRUE(dialed.has_value()) << dialed.error().message();
  Result<std::shared_ptr<TCPConn>> accepted = l->Accept();
  EXPECT_TRUE(accepted.has_value()) << accepted.error().message();
  return {*dialed, *accepted};
}

// Starts at -1 so that a failed getsockopt shows up as a wrong value instead of a plausible
// leftover.
int IntOpt(int fd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  EXPECT_EQ(::getsockopt(fd, level, name, &v, &len), 0);
  return v;
}

TEST(Dial, FailsAtOnceWhereNothingListens) {
  std::string addr;
  {
    // The listener lives only in this block: its port is learned and then closed, so the dial
    // below finds no listener there.
    auto l = LoopbackListener();
    addr = l->addr();
  }
  const auto start = Clock::now();
  Result<std::shared_ptr<session::Session>> s = Dial(Ctx::Background().WithTimeout(10s), addr);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().errno_code(), ECONNREFUSED);
  EXPECT_EQ(s.error().message(), "dial tcp " + addr + ": connect: connection refused");
  // A refusal must come back as an immediate reset, not as the 10 s context timeout; under 5 s
  // shows it did not wait.
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(Dial, RejectsAddressesWithoutAPort) {
  EXPECT_EQ(Dial(Ctx::Background(), "127.0.0.1").error().message(),
            "address 127.0.0.1: missing port in address");
  // Without brackets an IPv6 host cannot be split from its port, so this fails before any lookup
  // or connect.
  EXPECT_EQ(Dial(Ctx::Background(), "::1:80").error().message(),
            "address ::1:80: too many colons in address");
}

TEST(Dial, GivesAUnifiedDirectSessionWithTheConnectionOptions) {
  auto l = LoopbackListener();
  Result<std::shared_ptr<session::Session>> s = Dial(Ctx::Background().WithTimeout(10s), l->addr());
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ((*s)->Path(), "direct");
  EXPECT_TRUE(session::IsUnifiedSession(s->get()));
  Result<std::shared_ptr<TCPConn>> accepted = l->Accept();
  ASSERT_TRUE(accepted.has_value());

  // The input stream of a unified session is the TCPConn itself, so the cast exposes its
  // descriptor and addresses.
  auto* dialed = dynamic_cast<TCPConn*>((*s)->Input().get());
  ASSERT_NE(dialed, nullptr);
  EXPECT_NE(session::As<session::ReadDeadlineConn>(dialed), nullptr);
  // TCPConn derives only `ReadDeadlineConn`, so the send-buffered capability lookup must find
  // nothing.
  EXPECT_EQ(session::As<session::SendBufferedConn>(dialed), nullptr);
  for (int fd : {dialed->fd(), (*accepted)->fd()}) {
    EXPECT_EQ(IntOpt(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_GE(IntOpt(fd, SOL_SOCKET, SO_SNDBUF), 524288);  // the kernel reports it doubled
    EXPECT_EQ(IntOpt(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(IntOpt(fd, IPPROTO_TCP, TCP_KEEPIDLE), 15);
    EXPECT_EQ(IntOpt(fd, IPPROTO_TCP, TCP_KEEPINTVL), 15);
    EXPECT_EQ(IntOpt(fd, IPPROTO_TCP, TCP_KEEPCNT), 9);
  }
  EXPECT_EQ(dialed->remote_addr(), l->addr());
  // Both ends must agree on the connection's addresses: each side's remote is the other side's
  // local.
  EXPECT_EQ((*accepted)->remote_addr(), dialed->local_addr());
}

TEST(Dial, EndsWithTheContext) {
  // A listener that never accepts, with its backlog full, leaves new handshakes hanging.
  ScopedFd lfd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // With backlog 0 the kernel keeps only a few completed handshakes waiting; once they are queued,
  // further connects get no answer and hang.
  ASSERT_EQ(::listen(lfd.get(), 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(lfd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  const std::string addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  std::vector<std::shared_ptr<TCPConn>> filling;
  Result<std::shared_ptr<TCPConn>> hung = Errorf("not dialled");
  // Up to 8 dials, each allowed 300 ms: they succeed while the queue has room, and the first one
  // that hangs ends with the deadline and breaks the loop.
  for (int i = 0; i < 8; i++) {
    hung = DialConn(Ctx::Background().WithTimeout(300ms), addr);
    if (!hung) break;
    filling.push_back(*hung);
  }
  ASSERT_FALSE(hung.has_value()) << "the backlog never filled";
  EXPECT_TRUE(hung.error().Is(kDeadlineExceeded)) << hung.error().message();

  // Second phase: no time limit at all, only a cancel from another thread after 50 ms, which must
  // end a hanging connect with `kCanceled`.
  Ctx ctx = Ctx::Background().WithCancel();
  std::jthread canceller([ctx] {
    (void)Ctx::Background().SleepFor(50ms);
    ctx.Cancel();
  });
  Result<std::shared_ptr<TCPConn>> canceled = DialConn(ctx, addr);
  ASSERT_FALSE(canceled.has_value());
  EXPECT_TRUE(canceled.error().Is(kCanceled)) << canceled.error().message();
}

TEST(Listener, AcceptDeadlineTimesOutAndTheListenerStaysUsable) {
  auto l = LoopbackListener();
  // A 30 ms deadline with nobody dialling forces the timeout path.
  ASSERT_TRUE(l->SetDeadline(Clock::now() + 30ms).has_value());
  Result<std::shared_ptr<TCPConn>> r = l->Accept();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(session::IsTimeout(r.error()));
  EXPECT_EQ(r.error().message(), "accept tcp " + l->addr() + ": i/o timeout");

  // The new deadline replaces the expired one, so the same listener accepts again.
  ASSERT_TRUE(l->SetDeadline(Clock::now() + 10s).has_value());
  Result<std::shared_ptr<TCPConn>> dialed = DialConn(Ctx::Background().WithTimeout(10s), l->addr());
  ASSERT_TRUE(dialed.has_value());
  EXPECT_TRUE(l->Accept().has_value());
}

TEST(Listener, CloseEndsAWaitingAccept) {
  auto l = LoopbackListener();
  Result<std::shared_ptr<TCPConn>> r = Errorf("not run");
  // The 20 ms sleep lets `Accept` start waiting before `Close` runs; if `Close` won the race,
  // `Accept` would fail with `kClosed` anyway.
  std::jthread acceptor([&] { r = l->Accept(); });
  (void)Ctx::Background().SleepFor(20ms);
  ASSERT_TRUE(l->Close().has_value());
  acceptor.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(kClosed)) << r.error().message();
  // A second `Close` succeeds, because `Close` is idempotent.
  EXPECT_TRUE(l->Close().has_value());
}

TEST(Listen, ReportsAnAddressInUse) {
  auto l = LoopbackListener();
  // Binding the same address a second time must fail with the operation and the system error text.
  Result<std::unique_ptr<Listener>> again = Listen(l->addr());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "listen tcp " + l->addr() + ": bind: address already in use");
}

TEST(Listen, EmptyHostTakesEveryInterface) {
  // Empty host with port 0: one wildcard socket. The port is cut after the last colon because the
  // address can be bracketed IPv6, e.g. "[::]:41234".
  Result<std::unique_ptr<Listener>> l = Listen(":0");
  ASSERT_TRUE(l.has_value()) << l.error().message();
  const std::string port = (*l)->addr().substr((*l)->addr().rfind(':') + 1);
  // Dialling the same port over IPv4 and IPv6 loopback shows that one socket accepts both
  // families.
  for (const std::string host : {"127.0.0.1", "[::1]"}) {
    SCOPED_TRACE(host);
    Result<std::shared_ptr<TCPConn>> c =
        DialConn(Ctx::Background().WithTimeout(10s), host + ":" + port);
    ASSERT_TRUE(c.has_value()) << c.error().message();
    ASSERT_TRUE((*l)->Accept().has_value());
  }
}

TEST(TCPConn, ReadDeadlineTimesOutAndCanBeMovedFromAnotherTask) {
  auto [a, b] = ConnectedPair();
  uint8_t buf[16];
  // No data is ever sent, so a 20 ms deadline must end the read with `kTimeout`.
  ASSERT_TRUE(a->SetReadDeadline(Clock::now() + 20ms).has_value());
  Result<size_t> r = a->Read(buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(session::kTimeout));

  // A reader blocked without a deadline is released by a deadline set elsewhere.
  ASSERT_TRUE(a->SetReadDeadline(std::nullopt).has_value());
  // Setting a deadline of "now" from another thread must wake a reader that is already blocked
  // without any deadline.
  std::jthread mover([a = a] {
    (void)Ctx::Background().SleepFor(20ms);
    (void)a->SetReadDeadline(Clock::now());
  });
  EXPECT_TRUE(a->Read(buf).error().Is(session::kTimeout));
  mover.join();
  // After the deadline is cleared the connection still works: the single byte written by `b` is
  // read in full.
  ASSERT_TRUE(a->SetReadDeadline(std::nullopt).has_value());
  ASSERT_TRUE(b->Write(std::vector<uint8_t>{7}).has_value());
  EXPECT_EQ(*a->Read(buf), 1u);
}

TEST(TCPConn, FarEndCloseGivesEOFToTheReaderAndABrokenPipeToTheWriter) {
  auto [a, b] = ConnectedPair();
  // Closing `b` ends its side. `a` first reads EOF; its writes then succeed only until the far
  // end's reset comes back.
  ASSERT_TRUE(b->Close().has_value());
  uint8_t buf[4];
  EXPECT_TRUE(a->Read(buf).error().Is(kEOF));
  Status st;
  const std::vector<uint8_t> chunk(64 * 1024, 1);
  // Up to 1000 chunks of 64 KiB: the first writes can still land in the kernel buffer, so the loop
  // goes on until one fails with EPIPE or ECONNRESET.
  for (int i = 0; i < 1000 && st.has_value(); i++)
    st = a->Write(chunk);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().errno_code() == EPIPE || st.error().errno_code() == ECONNRESET)
      << st.error().message();
}

TEST(TCPConn, LocalCloseEndsBlockedReadsAndWrites) {
  auto [a, b] = ConnectedPair();
  Status read_st, write_st;
  {
    // Leaving this block joins both jthreads, so the checks below run only after the reader and
    // the writer have returned.
    std::jthread reader([&, a = a] {
      uint8_t buf[4];
      Result<size_t> r = a->Read(buf);
      read_st = r ? OkStatus() : Status(r.error());
    });
    std::jthread writer([&, a = a] {
      const std::vector<uint8_t> chunk(1 << 20, 1);
      for (;;) {
        write_st = a->Write(chunk);  // b never reads: this fills the buffers and blocks
        if (!write_st) return;
      }
    });
    (void)Ctx::Background().SleepFor(50ms);
    // A single `Close` from the main thread must release both the blocked `Read` and the blocked
    // `Write`.
    ASSERT_TRUE(a->Close().has_value());
  }
  // Only the writer's error kind is checked; the reader just has to fail.
  EXPECT_FALSE(read_st.has_value());
  EXPECT_TRUE(write_st.error().Is(kClosed)) << write_st.error().message();
  EXPECT_TRUE(a->Close().has_value());
}

TEST(TCPConn, CarriesFramedMessagesBothWays) {
  auto [a, b] = ConnectedPair();
  // 3 MiB is more than the socket buffers hold, so the sender must run in its own thread and block
  // until `b` reads. The i*31 pattern makes any reordering or truncation visible.
  std::vector<uint8_t> big(3 << 20);
  for (size_t i = 0; i < big.size(); i++)
    big[i] = static_cast<uint8_t>(i * 31);
  std::jthread sender([&, a = a] {
    ASSERT_TRUE(protocol::WriteMsg(*a, protocol::kMsgFrame, big).has_value());
    // An empty ping right after the big frame checks that framing keeps the message boundary.
    ASSERT_TRUE(protocol::WriteMsg(*a, protocol::kMsgPing, {}).has_value());
  });
  Result<protocol::Msg> m = protocol::ReadMsg(*b);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->payload, big);
  EXPECT_EQ(protocol::ReadMsg(*b)->type, protocol::kMsgPing);
  // The reverse direction, on the same connection.
  ASSERT_TRUE(
      protocol::WriteMsg(*b, protocol::kMsgHostOS, std::vector<uint8_t>{'o', 'k'}).has_value());
  EXPECT_EQ(protocol::ReadMsg(*a)->payload, (std::vector<uint8_t>{'o', 'k'}));
}

}  // namespace
}  // namespace plovik::tcp
