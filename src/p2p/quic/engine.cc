// The QUIC engine: UDP sockets, the connection table and the event loop; and the
// `Transport` face over it.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <arpa/inet.h>
#include <gnutls/crypto.h>

#include "p2p/quic/internal.h"
#include "p2p/tls/certificate.h"

namespace plovik::p2p::quic {
namespace {

// 65536 bytes exceeds any UDP payload, so recvfrom never truncates a datagram.
constexpr std::size_t kMaxDatagram = 65536;
// Requested kernel receive and send buffer size of 4 MiB; the kernel may apply its own limit.
constexpr int kSocketBuffer = 4 << 20;

// The UDP address of a QUIC multiaddr; DNS names resolve here (blocking).
Result<SockAddr> Resolve(const Multiaddr& a) {
  // Expects a host component, then udp, then quic; only the first two are read.
  const auto& c = a.components();
  if (c.size() < 3) return Errorf("not a quic address");
  const std::string host = c[0].ValueString();
  const std::string port = c[1].ValueString();
  SockAddr out;
  if (c[0].code == kP_IP4 || c[0].code == kP_IP6) {
    if (c[0].code == kP_IP4) {
      auto* sin = reinterpret_cast<sockaddr_in*>(&out.ss);
      sin->sin_family = AF_INET;
      std::memcpy(&sin->sin_addr, c[0].value.data(), 4);
      // The udp component holds the port big-endian, so bytes 0x11 0x5c give 4444, which htons
      // stores in network order.
      sin->sin_port = htons(static_cast<uint16_t>(c[1].value[0] << 8 | c[1].value[1]));
      out.len = sizeof(sockaddr_in);
    } else {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out.ss);
      sin6->sin6_family = AF_INET6;
      std::memcpy(&sin6->sin6_addr, c[0].value.data(), 16);
      sin6->sin6_port = htons(static_cast<uint16_t>(c[1].value[0] << 8 | c[1].value[1]));
      out.len = sizeof(sockaddr_in6);
    }
    return out;
  }
  // dns4 and dns6 restrict the address family, and other names accept either. The first result is
  // used, and owner frees the list on return.
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_family = c[0].code == kP_DNS4 ? AF_INET : c[0].code == kP_DNS6 ? AF_INET6 : AF_UNSPEC;
  addrinfo* res = nullptr;
  if (int rv = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rv != 0) {
    return Errorf("resolve {}: {}", host, gai_strerror(rv));
  }
  Unique<addrinfo, freeaddrinfo> owner(res);
  std::memcpy(&out.ss, res->ai_addr, res->ai_addrlen);
  out.len = res->ai_addrlen;
  return out;
}

// Thin Transport face over a shared Engine; each method that touches engine state takes the engine
// mutex.
class QuicTransport final : public Transport {
 public:
  explicit QuicTransport(std::shared_ptr<Engine> e) : engine_(std::move(e)) {}
  ~QuicTransport() override { Close(); }

  void Start(TransportSink* sink) override {
    std::lock_guard lk(engine_->mu);
    engine_->sink = sink;
  }
  bool CanDial(const Multiaddr& a) const override { return IsQuicAddr(a); }
  bool CanListen(const Multiaddr& a) const override {
    return IsQuicAddr(a) && (a.components()[0].code == kP_IP4 || a.components()[0].code == kP_IP6);
  }

  Result<std::shared_ptr<Connection>> Dial(const Ctx& ctx, const Multiaddr& a,
                                           const PeerId& peer) override {
    Result<std::shared_ptr<Connection>> c = DoDial(ctx, a, peer);
    if (!c) return c.error().Wrap(fmt::format("quic: dial {}", a.ToString()));
    return c;
  }

  // Each call binds another listening socket. Wake makes the loop rebuild its poll set so the new
  // fd is read.
  Status Listen(const Multiaddr& a) override {
    if (!CanListen(a)) return Errorf("quic: listen {}: not a quic address", a.ToString());
    Result<SockAddr> addr = Resolve(a);
    if (!addr) return addr.error().Wrap(fmt::format("quic: listen {}", a.ToString()));
    std::lock_guard lk(engine_->mu);
    Result<Socket*> s = engine_->Bind(*addr, true);
    if (!s) return s.error().Wrap(fmt::format("quic: listen {}", a.ToString()));
    engine_->Wake();
    return OkStatus();
  }

  std::vector<Multiaddr> ListenAddrs() const override {
    std::lock_guard lk(engine_->mu);
    std::vector<Multiaddr> out;
    for (const auto& s : engine_->sockets) {
      if (s->listening) out.push_back(ToMultiaddr(s->local));
    }
    return out;
  }

  void Close() override { engine_->Stop(); }

 private:
  // Takes a socket of the remote's family, creates the connection, and sends the first flight
  // under the lock. It then waits at most handshake_timeout, within ctx, for the state to leave
  // handshaking. If the state is ready, the connection is returned. If it is still handshaking, a
  // close is sent with the timeout or ctx error. If it is closed, the failure recorded by
  // VerifyPeer or Fatal is returned.
  Result<std::shared_ptr<Connection>> DoDial(const Ctx& ctx, const Multiaddr& a,
                                             const PeerId& peer) {
    if (!IsQuicAddr(a)) return Errorf("not a quic address");
    Result<SockAddr> remote = Resolve(a);
    if (!remote) return remote.error();
    std::unique_lock lk(engine_->mu);
    if (engine_->stopping) return Error(kConnClosed, "transport closed");
    Result<Socket*> sock = engine_->SocketFor(remote->ss.ss_family);
    if (!sock) return sock.error();
    auto conn = std::make_shared<QConn>(engine_, Direction::kOutbound, *sock, *remote);
    ngtcp2_cid dcid;
    // Random initial destination CID; QUIC requires at least 8 bytes here, and 18 satisfies that.
    dcid.datalen = 18;
    gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);
    if (Status st = conn->InitClient(dcid, peer); !st) return st.error();
    // Listing the connection in conns makes Run service its timers and writes.
    engine_->conns.push_back(conn);
    conn->Write();
    engine_->Wake();
    Ctx hctx = ctx.WithTimeout(engine_->options.handshake_timeout);
    hctx.Wait(conn->cv, lk, [&] { return conn->state != ConnState::kHandshaking; });
    if (conn->state == ConnState::kReady) return std::shared_ptr<Connection>(conn);
    if (conn->state == ConnState::kHandshaking) {
      Error why = ctx.Done() ? ctx.Err().error() : Error(kDeadlineExceeded, "handshake timed out");
      conn->Terminate(why, true);
      return why;
    }
    return conn->failure.value_or(Error(kConnClosed));
  }

  std::shared_ptr<Engine> engine_;
};

}  // namespace

std::string CidKey(const uint8_t* data, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

// Any family other than AF_INET is read as IPv6. The port is written big-endian, so 4444 becomes
// 0x11 0x5c.
Multiaddr ToMultiaddr(const SockAddr& a) {
  std::vector<Component> c;
  uint16_t port = 0;
  if (a.ss.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&a.ss);
    const auto* b = reinterpret_cast<const uint8_t*>(&sin->sin_addr);
    c.push_back({kP_IP4, Bytes(b, b + 4)});
    port = ntohs(sin->sin_port);
  } else {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&a.ss);
    const auto* b = reinterpret_cast<const uint8_t*>(&sin6->sin6_addr);
    c.push_back({kP_IP6, Bytes(b, b + 16)});
    port = ntohs(sin6->sin6_port);
  }
  c.push_back({kP_UDP, Bytes{static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)}});
  c.push_back({kP_QUIC_V1, {}});
  return Multiaddr::FromComponents(std::move(c));
}

// Exactly three components: a host, then udp, then quic-v1.
bool IsQuicAddr(const Multiaddr& a) {
  const auto& c = a.components();
  if (c.size() != 3) return false;
  const uint32_t h = c[0].code;
  const bool host = h == kP_IP4 || h == kP_IP6 || h == kP_DNS || h == kP_DNS4 || h == kP_DNS6;
  return host && c[1].code == kP_UDP && c[2].code == kP_QUIC_V1;
}

Engine::Engine(PrivateKey k, Options o)
    : key(std::move(k)), self(PeerId::FromPublicKey(key.public_key())), options(o) {}

// Stop runs before the credentials are freed, since connections' sessions use cred.
Engine::~Engine() {
  Stop();
  if (cred) gnutls_certificate_free_credentials(cred);
}

// The loop thread starts last, because Run uses wake_ and cred from its first pass. The identity's
// certificate and key are loaded into one credential shared by every session.
Status Engine::Init() {
  Result<tls::Identity> id = tls::MakeIdentity(key);
  if (!id) return id.error().Wrap("quic");
  if (gnutls_certificate_allocate_credentials(&cred) != 0)
    return Errorf("quic: gnutls credentials");
  gnutls_datum_t cert{reinterpret_cast<unsigned char*>(id->cert_pem.data()),
                      static_cast<unsigned>(id->cert_pem.size())};
  gnutls_datum_t pk{reinterpret_cast<unsigned char*>(id->key_pem.data()),
                    static_cast<unsigned>(id->key_pem.size())};
  if (int rv = gnutls_certificate_set_x509_key_mem(cred, &cert, &pk, GNUTLS_X509_FMT_PEM); rv < 0) {
    return Errorf("quic: gnutls_certificate_set_x509_key_mem: {}", gnutls_strerror(rv));
  }
  gnutls_rnd(GNUTLS_RND_RANDOM, reset_secret.data(), reset_secret.size());
  Result<WakeFd> w = WakeFd::Open();
  if (!w) return w.error().Wrap("quic");
  wake_.emplace(std::move(*w));
  loop_ = std::jthread([this](std::stop_token st) { Run(st); });
  return OkStatus();
}

ngtcp2_tstamp Engine::Now() const {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

// Caller must hold mu. Non-blocking mode ends ReadSocket's loop on EAGAIN. IPv6 sockets are
// V6ONLY, so IPv4 traffic needs its own socket. getsockname reveals the actual port when binding
// port 0.
Result<Socket*> Engine::Bind(const SockAddr& addr, bool listening) {
  auto s = std::make_unique<Socket>();
  s->family = addr.ss.ss_family;
  s->fd.reset(socket(s->family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s->fd) return ErrnoError("socket", errno);
  const int one = 1;
  if (s->family == AF_INET6) setsockopt(s->fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  setsockopt(s->fd.get(), SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  setsockopt(s->fd.get(), SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  if (bind(s->fd.get(), addr.get(), addr.len) != 0) return ErrnoError("bind", errno);
  s->local.len = sizeof s->local.ss;
  if (getsockname(s->fd.get(), s->local.get(), &s->local.len) != 0)
    return ErrnoError("getsockname", errno);
  s->listening = listening;
  sockets.push_back(std::move(s));
  return sockets.back().get();
}

// Prefers a listening socket of the family, then any socket of it. Otherwise it binds a new
// non-listening wildcard socket.
Result<Socket*> Engine::SocketFor(int family) {
  Socket* any = nullptr;
  for (const auto& s : sockets) {
    if (s->family != family) continue;
    if (s->listening) return s.get();
    any = s.get();
  }
  if (any) return any;
  SockAddr wildcard;
  wildcard.ss.ss_family = static_cast<sa_family_t>(family);
  wildcard.len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  return Bind(wildcard, false);
}

// A repeated key overwrites the entry. The table holds raw pointers, which Terminate removes when
// the connection closes.
void Engine::Register(const std::string& cid, QConn* c) {
  by_cid[cid] = c;
}
void Engine::Unregister(const std::string& cid) {
  by_cid.erase(cid);
}

// Only the first call does anything. After the join, leftover upcalls run on the calling thread
// outside the mutex, so close notifications queued by Terminate still reach the sink. Sockets
// close once the loop no longer polls them.
void Engine::Stop() {
  std::vector<std::shared_ptr<QConn>> all;
  {
    std::lock_guard lk(mu);
    if (stopping) return;
    stopping = true;
    all = conns;
    for (auto& c : all)
      c->Terminate(Error(kConnClosed, "transport closed"), true);
  }
  // Stop first, then wake: a wake-up before the stop request could be consumed by a
  // loop pass that then sleeps for good.
  loop_.request_stop();
  if (wake_) Wake();
  if (loop_.joinable()) loop_.join();
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lk(mu);
    calls.swap(upcalls);
    sockets.clear();
  }
  for (auto& f : calls)
    f();
}

// Reads at most 256 datagrams per wake-up so one busy socket cannot starve the others.
// Short-header DCIDs are decoded with length 18, matching kCidLength. Holding a shared_ptr keeps
// the connection alive through OnPacket. Unknown DCIDs may start a connection on listening sockets
// and are dropped elsewhere.
void Engine::ReadSocket(Socket& s) {
  static thread_local std::vector<uint8_t> buf(kMaxDatagram);
  for (int i = 0; i < 256; ++i) {
    SockAddr from;
    from.len = sizeof from.ss;
    const ssize_t n = recvfrom(s.fd.get(), buf.data(), buf.size(), 0, from.get(), &from.len);
    if (n < 0) return;  // EAGAIN, or an ICMP error we do not act on
    std::span<const uint8_t> pkt(buf.data(), static_cast<std::size_t>(n));
    ngtcp2_path path{{s.local.get(), s.local.len}, {from.get(), from.len}, nullptr};
    ngtcp2_version_cid vc;
    if (ngtcp2_pkt_decode_version_cid(&vc, pkt.data(), pkt.size(), 18) != 0) continue;
    auto it = by_cid.find(CidKey(vc.dcid, vc.dcidlen));
    if (it != by_cid.end()) {
      std::shared_ptr<QConn> keep = it->second->shared_from_this();
      keep->OnPacket(path, pkt);
      continue;
    }
    if (s.listening) Accept(s, path, pkt);
  }
}

// ngtcp2_accept returns nonzero for packets that cannot start a connection, and those are ignored.
// The first packet is then fed to the new connection.
void Engine::Accept(Socket& s, const ngtcp2_path& path, std::span<const uint8_t> pkt) {
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, pkt.data(), pkt.size()) != 0) return;
  SockAddr remote;
  std::memcpy(&remote.ss, path.remote.addr, path.remote.addrlen);
  remote.len = path.remote.addrlen;
  auto conn = std::make_shared<QConn>(shared_from_this(), Direction::kInbound, &s, remote);
  if (!conn->InitServer(hd)) return;
  conns.push_back(conn);
  conn->OnPacket(path, pkt);
}

// Each pass finds the earliest timer, snapshots the fds, runs upcalls with the mutex released so
// the sink can call back into the transport, and polls. It then relocks, reads the sockets,
// handles due timers, writes for each live connection, and drops closed ones. Sockets added during
// a poll join on the next pass after a Wake.
void Engine::Run(std::stop_token st) noexcept {
  std::unique_lock lk(mu);
  std::vector<pollfd> fds;
  while (!st.stop_requested() && !stopping) {
    // Earliest timer over all connections.
    const ngtcp2_tstamp now = Now();
    ngtcp2_tstamp next = UINT64_MAX;
    for (const auto& c : conns)
      next = std::min(next, c->Expiry());
    fds.clear();
    fds.push_back({wake_->fd(), POLLIN, 0});
    for (const auto& s : sockets)
      fds.push_back({s->fd.get(), POLLIN, 0});
    std::vector<std::function<void()>> calls;
    calls.swap(upcalls);
    lk.unlock();
    for (auto& f : calls)
      f();
    calls.clear();
    timespec ts{};
    timespec* tsp = nullptr;
    if (next != UINT64_MAX) {
      // A wait of 5250000000 ns becomes tv_sec 5 and tv_nsec 250000000; an overdue timer gives a
      // zero wait.
      const ngtcp2_tstamp wait = next > now ? next - now : 0;
      ts.tv_sec = static_cast<time_t>(wait / 1000000000);
      ts.tv_nsec = static_cast<long>(wait % 1000000000);
      tsp = &ts;
    }
    ppoll(fds.data(), fds.size(), tsp, nullptr);
    lk.lock();
    // Draining keeps the next ppoll from returning at once on a stale wake-up.
    if (fds[0].revents & POLLIN) wake_->Drain();
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      for (const auto& s : sockets) {
        if (s->fd.get() == fds[i].fd) ReadSocket(*s);
      }
    }
    const ngtcp2_tstamp t = Now();
    // Iterates over a copy, which keeps each connection alive and the iteration stable while
    // connections terminate.
    std::vector<std::shared_ptr<QConn>> live = conns;
    for (const auto& c : live) {
      if (c->closed()) continue;
      if (c->Expiry() <= t) c->OnExpiry();
      if (!c->closed()) c->Write();
    }
    // Closed connections leave the table here; remaining holders, such as users or queued upcalls,
    // keep the object alive.
    std::erase_if(conns, [](const std::shared_ptr<QConn>& c) { return c->closed(); });
  }
}

// The engine is shared: both the transport and every QConn hold it.
Result<std::unique_ptr<Transport>> NewTransport(const PrivateKey& key, Options options) {
  auto engine = std::make_shared<Engine>(key, options);
  if (Status st = engine->Init(); !st) return st.error();
  return std::unique_ptr<Transport>(std::make_unique<QuicTransport>(std::move(engine)));
}

}  // namespace plovik::p2p::quic
