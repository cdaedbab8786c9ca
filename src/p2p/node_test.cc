// Two QUIC nodes on loopback: dialling by /p2p ID, negotiation, bulk transfer on several
// streams, deadlines, half-close and reset, identify, ping, and a refused wrong peer ID.
#include "p2p/node.h"

#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "p2p/core/multistream.h"

namespace plovik::p2p {
namespace {

constexpr std::string_view kEcho = "/test/echo/1.0.0";

std::unique_ptr<Host> Node(NodeOptions o = {}) {
  o.listen = {*Multiaddr::Parse("/ip4/127.0.0.1/udp/0/quic-v1")};
  Result<std::unique_ptr<Host>> h = NewNode(std::move(o));
  EXPECT_TRUE(h) << h.error().message();
  return std::move(*h);
}

// The first bound listen address plus a /p2p component is the full address for dialling this host
// with its expected identity.
Multiaddr DialAddr(const Host& h) {
  return h.ListenAddrs().at(0).Encapsulate(P2PComponent(h.id()));
}

// Sends everything back until Read fails, then half-closes so the other side reads EOF after the
// echoed bytes. A failed Write returns without CloseWrite.
void Echo(std::shared_ptr<Stream> s) {
  std::vector<uint8_t> buf(64 << 10);
  for (;;) {
    Result<std::size_t> n = s->Read(buf);
    if (!n) break;
    if (!s->Write(std::span(buf.data(), *n))) return;
  }
  (void)s->CloseWrite();
}

// Each test starts with `a` already connected to `b`, which serves kEcho. The 60 s context bounds
// every blocking call in the test.
struct Pair : ::testing::Test {
  void SetUp() override {
    a = Node();
    b = Node();
    b->SetStreamHandler(std::string(kEcho), Echo);
    ASSERT_TRUE(a->Connect(ctx, *AddrInfo::FromMultiaddr(DialAddr(*b))));
  }
  Ctx ctx = Ctx::Background().WithTimeout(60s);
  std::unique_ptr<Host> a, b;
};

TEST_F(Pair, DialsByPeerIdAndNegotiatesProtocol) {
  // The connection made in SetUp is the only one, and its remote address equals b's bound listen
  // address.
  ASSERT_EQ(a->ConnsToPeer(b->id()).size(), 1u);
  const auto conn = a->ConnsToPeer(b->id())[0];
  EXPECT_EQ(conn->remote_peer(), b->id());
  EXPECT_EQ(conn->remote_addr(), b->ListenAddrs()[0]);
  EXPECT_EQ(a->ConnectednessTo(b->id()), Connectedness::kConnected);
  // b rejects /nope/1, so negotiation falls through to kEcho, the first offered protocol b
  // accepts.
  Result<std::shared_ptr<Stream>> s = a->NewStream(ctx, b->id(), {"/nope/1", std::string(kEcho)});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ((*s)->protocol(), kEcho);
  ASSERT_TRUE((*s)->Write(AsBytes("hello")));
  ASSERT_TRUE((*s)->CloseWrite());
  uint8_t buf[5];
  // Calling CloseWrite first lets Echo see EOF and close its side, so after the five echoed bytes
  // the next Read ends with kEOF.
  ASSERT_TRUE(ReadFull(**s, buf));
  EXPECT_EQ(AsString(buf), "hello");
  Result<std::size_t> end = (*s)->Read(buf);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().Is(kEOF));

  // With no acceptable protocol on offer, the stream fails with kProtocolNotSupported rather than
  // with a transport error.
  Result<std::shared_ptr<Stream>> none = a->NewStream(ctx, b->id(), {"/nope/1"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(kProtocolNotSupported));
}

TEST_F(Pair, IdentifiesBothWaysAndPushesNewProtocols) {
  const auto conn = a->ConnsToPeer(b->id())[0];
  // The peerstore checks below hold only once identify on this connection has finished, so the
  // test waits for it first.
  ASSERT_TRUE(a->IdentifyWait(ctx, conn));
  EXPECT_EQ(a->peerstore().Agent(b->id()), "plovik-p2p/0.1.0");
  EXPECT_TRUE(a->peerstore().SupportsProtocol(b->id(), kEcho));
  EXPECT_EQ(a->peerstore().Addrs(b->id()), b->ListenAddrs());
  const auto back = b->ConnsToPeer(a->id());
  ASSERT_EQ(back.size(), 1u);
  ASSERT_TRUE(b->IdentifyWait(ctx, back[0]));
  // b learns a's protocols too, including the push protocol, which a serves without any
  // SetStreamHandler call in the test.
  EXPECT_TRUE(b->peerstore().SupportsProtocol(a->id(), kIdentifyPushProtocol));

  // A protocol added later reaches the peer by identify push.
  auto updates = a->event_bus().Subscribe<EvtPeerProtocolsUpdated>();
  // Registering a handler on b sends an identify push to a. Events are read until one lists the
  // new protocol, because earlier updates may not contain it.
  b->SetStreamHandler("/test/late/1.0.0", Echo);
  for (;;) {
    Result<EvtPeerProtocolsUpdated> u = updates->Next(ctx);
    ASSERT_TRUE(u) << u.error().message();
    if (std::find(u->protocols.begin(), u->protocols.end(), "/test/late/1.0.0") !=
        u->protocols.end())
      break;
  }
  EXPECT_TRUE(a->peerstore().SupportsProtocol(b->id(), "/test/late/1.0.0"));
}

TEST_F(Pair, ReportsObservedAddressInIdentifyEvent) {
  auto c = Node();
  // The subscription is made before Connect, so the identify event from the new connection cannot
  // be missed.
  auto sub = c->event_bus().Subscribe<EvtPeerIdentificationCompleted>();
  ASSERT_TRUE(c->Connect(ctx, *AddrInfo::FromMultiaddr(DialAddr(*b))));
  Result<EvtPeerIdentificationCompleted> ev = sub->Next(ctx);
  ASSERT_TRUE(ev) << ev.error().message();
  EXPECT_EQ(ev->peer, b->id());
  ASSERT_TRUE(ev->observed_addr);
  EXPECT_EQ(*ev->observed_addr, c->ListenAddrs()[0]);  // one socket for listening and dialling
  EXPECT_EQ(ev->protocol_version, "ipfs/0.1.0");
}

TEST_F(Pair, MovesFiftyMegabytesEachWayOnFourStreams) {
  // That is 12,500,000 bytes per stream and 50 MB in total each way, since Echo returns every
  // byte.
  constexpr std::size_t kPerStream = 50'000'000 / 4;
  std::vector<std::jthread> workers;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    Result<std::shared_ptr<Stream>> s = a->NewStream(ctx, b->id(), {std::string(kEcho)});
    ASSERT_TRUE(s);
    std::shared_ptr<Stream> st = *s;
    workers.emplace_back([st, i] {
      // Writer and reader seed mt19937 with the same stream index, so the reader regenerates the
      // exact byte sequence and checks every byte without storing any.
      std::mt19937 rng(i);
      std::vector<uint8_t> chunk(100'000);
      // 12,500,000 is exactly 125 chunks of 100,000 bytes, so the writer sends kPerStream bytes
      // with no overshoot.
      for (std::size_t sent = 0; sent < kPerStream; sent += chunk.size()) {
        for (auto& c : chunk)
          c = static_cast<uint8_t>(rng());
        if (!st->Write(chunk)) return;
      }
      (void)st->CloseWrite();
    });
    workers.emplace_back([st, i, &good] {
      std::mt19937 rng(i);
      std::vector<uint8_t> buf(64 << 10);
      std::size_t got = 0;
      for (;;) {
        Result<std::size_t> n = st->Read(buf);
        if (!n) {
          // A stream counts as good only if it ended with a clean EOF after exactly the bytes
          // sent. A byte mismatch returns earlier without counting.
          if (n.error().Is(kEOF) && got == kPerStream) ++good;
          return;
        }
        for (std::size_t k = 0; k < *n; ++k) {
          if (buf[k] != static_cast<uint8_t>(rng())) return;
        }
        got += *n;
      }
    });
  }
  // Clearing the vector destroys the jthreads, which joins all of them before the count is
  // checked.
  workers.clear();
  EXPECT_EQ(good.load(), 4);
}

TEST_F(Pair, DeadlinesFire) {
  Result<std::shared_ptr<Stream>> s =
      a->NewStream(ctx, b->id(), {std::string(kIdentifyPushProtocol)});
  ASSERT_TRUE(s);
  // The push handler never writes: the read deadline ends the read.
  (*s)->SetReadDeadline(Clock::now() + 100ms);
  uint8_t buf[4];
  Result<std::size_t> r = (*s)->Read(buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kIOTimeout));
  // The one timeout error matches both kIOTimeout and kDeadlineExceeded.
  EXPECT_TRUE(r.error().Is(kDeadlineExceeded));

  // A peer that never reads: windows and the send buffer fill, then the write deadline fires.
  Channel<std::shared_ptr<Stream>> held(1);
  b->SetStreamHandler("/test/sink/1.0.0",
                      [&](std::shared_ptr<Stream> st) { (void)held.TryPush(st); });
  Result<std::shared_ptr<Stream>> w = a->NewStream(ctx, b->id(), {"/test/sink/1.0.0"});
  ASSERT_TRUE(w);
  (*w)->SetWriteDeadline(Clock::now() + 300ms);
  std::vector<uint8_t> big(32 << 20);
  Result<std::size_t> wr = (*w)->Write(big);
  ASSERT_FALSE(wr);
  EXPECT_TRUE(wr.error().Is(kIOTimeout));
  (*w)->Reset();
}

TEST_F(Pair, CloseAndResetReachThePeer) {
  Channel<std::shared_ptr<Stream>> inbound(4);
  b->SetStreamHandler("/test/hold/1.0.0",
                      [&](std::shared_ptr<Stream> s) { (void)inbound.Push(ctx, s); });
  Result<std::shared_ptr<Stream>> s = a->NewStream(ctx, b->id(), {"/test/hold/1.0.0"});
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->Write(AsBytes("x")));
  Result<std::shared_ptr<Stream>> peer = inbound.Pop(ctx);
  ASSERT_TRUE(peer);
  uint8_t buf[8];
  // Reading the first byte confirms that the popped stream is the one just opened, before the
  // half-close is tested.
  ASSERT_TRUE(ReadFull(**peer, std::span(buf, 1)));

  // FIN: the peer reads EOF but may still write back.
  ASSERT_TRUE((*s)->CloseWrite());
  Result<std::size_t> eof = (*peer)->Read(buf);
  EXPECT_TRUE(!eof && eof.error().Is(kEOF));
  ASSERT_TRUE((*peer)->Write(AsBytes("back")));
  // Data written after the peer saw EOF still arrives, so CloseWrite closed only one direction.
  ASSERT_TRUE(ReadFull(**s, std::span(buf, 4)));

  // Reset: the other side's reads and writes fail with kStreamReset.
  (*peer)->Reset();
  (*s)->SetReadDeadline(Clock::now() + 10s);
  Result<std::size_t> r = (*s)->Read(buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kStreamReset)) << r.error().message();

  // Closing the connection fails the streams on it and tells both hosts.
  std::atomic<int> gone{0};
  // Only the disconnected callback is given; the connected member is left null.
  b->Notify({nullptr, [&](const std::shared_ptr<Connection>&) { ++gone; }});
  Result<std::shared_ptr<Stream>> s2 = a->NewStream(ctx, b->id(), {"/test/hold/1.0.0"});
  ASSERT_TRUE(s2);
  ASSERT_TRUE((*s2)->Write(AsBytes("y")));
  Result<std::shared_ptr<Stream>> peer2 = inbound.Pop(ctx);
  ASSERT_TRUE(peer2);
  ASSERT_TRUE(ReadFull(**peer2, std::span(buf, 1)));
  // Closing from a's side must fail the streams on both ends with kConnClosed and fire b's
  // disconnected notification exactly once.
  a->ClosePeer(b->id());
  Result<std::size_t> dead = (*s2)->Read(buf);
  ASSERT_FALSE(dead);
  EXPECT_TRUE(dead.error().Is(kConnClosed));
  (*peer2)->SetReadDeadline(Clock::now() + 10s);
  Result<std::size_t> dead2 = (*peer2)->Read(buf);
  ASSERT_FALSE(dead2);
  EXPECT_TRUE(dead2.error().Is(kConnClosed)) << dead2.error().message();
  // The notification runs on a network thread, so the test polls in 10 ms steps until it arrives
  // or ctx ends.
  while (gone.load() == 0 && !ctx.Done())
    (void)ctx.WithTimeout(10ms).SleepFor(10ms);
  EXPECT_EQ(gone.load(), 1);
  EXPECT_EQ(a->ConnectednessTo(b->id()), Connectedness::kNotConnected);
}

TEST_F(Pair, PingsAndRedialsOnDemand) {
  // The round trip runs over the connection made in SetUp.
  Result<Clock::duration> rtt = a->Ping(ctx, b->id());
  ASSERT_TRUE(rtt) << rtt.error().message();
  EXPECT_GT(rtt->count(), 0);
  a->ClosePeer(b->id());
  StreamOptions no_dial;
  no_dial.no_dial = true;
  // no_dial forbids a new dial, so with the connection just closed the stream fails with
  // kNoConnection.
  Result<std::shared_ptr<Stream>> s = a->NewStream(ctx, b->id(), {std::string(kEcho)}, no_dial);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kNoConnection));
  // Without no-dial the known address is dialled again.
  EXPECT_TRUE(a->NewStream(ctx, b->id(), {std::string(kEcho)}));
}

TEST(Node, RefusesWrongPeerId) {
  auto a = Node();
  auto b = Node();
  auto c = Node();
  const Ctx ctx = Ctx::Background().WithTimeout(20s);
  // Pairs b's real address with c's ID, so the handshake reaches b but the identity check fails.
  Multiaddr wrong = b->ListenAddrs()[0].Encapsulate(P2PComponent(c->id()));
  Status st = a->Connect(ctx, *AddrInfo::FromMultiaddr(wrong));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("peer id mismatch: expected " + c->id().ToString() +
                                      ", got " + b->id().ToString()),
            std::string::npos)
      << st.error().message();
  // The refused dial must leave no connection to either peer.
  EXPECT_TRUE(a->ConnsToPeer(c->id()).empty());
  EXPECT_TRUE(a->ConnsToPeer(b->id()).empty());
  // The same node dials fine with the right ID afterwards.
  EXPECT_TRUE(a->Connect(ctx, *AddrInfo::FromMultiaddr(DialAddr(*b))));
}

TEST(Node, DialToSilentPortTimesOut) {
  auto a = Node();
  // A bound UDP port where nobody speaks QUIC.
  auto b = Node();
  // The address is taken before Close, so it still names b's former port.
  const Multiaddr addr = b->ListenAddrs()[0].Encapsulate(P2PComponent(b->id()));
  b->Close();
  const Ctx ctx = Ctx::Background().WithTimeout(500ms);
  Status st = a->Connect(ctx, *AddrInfo::FromMultiaddr(addr));
  ASSERT_FALSE(st);
  // Depending on how the dial fails, either the 500 ms deadline fires or the transport reports
  // something closed.
  EXPECT_TRUE(st.error().Is(kDeadlineExceeded) ||
              st.error().message().find("closed") != std::string::npos)
      << st.error().message();
}

TEST_F(Pair, ScratchCloseAfterWrite) {
  Channel<std::shared_ptr<Stream>> inbound(4);
  b->SetStreamHandler("/test/hold/1.0.0",
                      [&](std::shared_ptr<Stream> s) { (void)inbound.Push(ctx, s); });
  // Sizes from a few bytes up to 100,000 check that Close right after Write still delivers all
  // buffered data.
  for (int size : {5, 300, 2000, 100000}) {
    Result<std::shared_ptr<Stream>> s = a->NewStream(ctx, b->id(), {"/test/hold/1.0.0"});
    ASSERT_TRUE(s);
    std::vector<uint8_t> data(size, 7);
    ASSERT_TRUE((*s)->Write(data));
    ASSERT_TRUE((*s)->Close());
    Result<std::shared_ptr<Stream>> peer = inbound.Pop(ctx);
    ASSERT_TRUE(peer);
    std::vector<uint8_t> got(size);
    // The peer must read exactly `size` bytes even though the writer has already closed the stream
    // fully.
    Status st = ReadFull(**peer, got);
    EXPECT_TRUE(st) << size << " " << (st ? "" : st.error().message());
  }
}

}  // namespace
}  // namespace plovik::p2p
