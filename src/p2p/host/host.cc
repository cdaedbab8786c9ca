/*
 * Runs a peer-to-peer host. Transports report connections and inbound streams through Sink; the
 * host records them per peer under mu_, tells notifiees and bus subscribers, and runs identify for
 * each new connection on a Tasks thread. Inbound streams are negotiated against handlers_ and
 * handed to the matching handler on their own thread. Outbound streams use the best existing
 * connection and dial when needed. identified_ records per connection whether identify has
 * finished, which IdentifyWait waits on through identify_cv_. Close closes the transports and then
 * joins every task thread.
 */
#include "p2p/host/host.h"

#include <ifaddrs.h>

#include <algorithm>
#include <list>
#include <thread>

#include <fmt/ranges.h>
#include <net/if.h>
#include <netinet/in.h>

#include "p2p/core/multistream.h"
#include "p2p/host/identify_message.h"

namespace plovik::p2p {
namespace {

constexpr std::string_view kProtocolVersion = "ipfs/0.1.0";
constexpr std::size_t kPingSize = 32;
// Limit on the summed body size of all identify messages read from one stream (64 KiB).
constexpr std::size_t kMaxIdentifyTotal = 64 << 10;

Status WriteAll(Stream& s, std::span<const uint8_t> b) {
  Result<std::size_t> n = s.Write(b);
  if (!n) return n.error();
  return OkStatus();
}

// Reads LP messages until EOF, at most `max_total` bytes in all.
Result<std::vector<Bytes>> ReadLPUntilEOF(Stream& s, std::size_t max_msg, std::size_t max_total) {
  std::vector<Bytes> out;
  std::size_t total = 0;
  for (;;) {
    uint8_t head[10];
    std::size_t n = 0;
    uint64_t len = 0;
    // Reads the prefix one byte at a time so that no body byte is consumed. After each byte it
    // retries decoding and keeps looping only while the varint is merely truncated.
    for (;;) {
      if (n == sizeof head) return Errorf("bad length prefix");
      Status st = ReadFull(s, std::span(head + n, 1));
      if (!st) {
        // EOF before a message's first prefix byte ends the list; any other read error is
        // returned.
        if (n == 0 && st.error().Is(kEOF)) return out;
        return st.error();
      }
      ++n;
      Result<Uvarint> v = DecodeUvarint(std::span(head, n));
      if (v) {
        len = v->value;
        break;
      }
      if (!v.error().Is(kVarintTruncated)) return v.error();
    }
    if (len > max_msg) return Errorf("message of {} bytes exceeds {}", len, max_msg);
    total += len;
    // Checked before the body is allocated, so an announced length never allocates beyond the
    // limits.
    if (total > max_total) return Errorf("messages exceed {} bytes", max_total);
    Bytes body(static_cast<std::size_t>(len));
    if (Status st = ReadFull(s, body); !st) return st.error();
    out.push_back(std::move(body));
  }
}

// Expands 0.0.0.0 and :: into this machine's interface addresses.
std::vector<Multiaddr> ExpandWildcards(const std::vector<Multiaddr>& in) {
  // Collects addresses of interfaces that are up; if getifaddrs fails, both lists stay empty and
  // wildcard addresses expand to nothing.
  std::vector<Bytes> v4, v6;
  ifaddrs* ifs = nullptr;
  if (getifaddrs(&ifs) == 0) {
    for (ifaddrs* i = ifs; i; i = i->ifa_next) {
      if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
      if (i->ifa_addr->sa_family == AF_INET) {
        const auto* a = reinterpret_cast<const uint8_t*>(
            &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
        v4.emplace_back(a, a + 4);
      } else if (i->ifa_addr->sa_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
        // Link-local IPv6 addresses are skipped.
        if (IN6_IS_ADDR_LINKLOCAL(&sin6->sin6_addr)) continue;
        const auto* a = reinterpret_cast<const uint8_t*>(&sin6->sin6_addr);
        v6.emplace_back(a, a + 16);
      }
    }
    freeifaddrs(ifs);
  }
  std::vector<Multiaddr> out;
  for (const Multiaddr& m : in) {
    const auto& c = m.components();
    const bool wild4 = !c.empty() && c[0].code == kP_IP4 && c[0].value == Bytes(4, 0);
    const bool wild6 = !c.empty() && c[0].code == kP_IP6 && c[0].value == Bytes(16, 0);
    if (!wild4 && !wild6) {
      out.push_back(m);
      continue;
    }
    for (const Bytes& ip : wild4 ? v4 : v6) {
      std::vector<Component> comps = c;
      comps[0].value = ip;
      Multiaddr e = Multiaddr::FromComponents(std::move(comps));
      // Expanded addresses that already appear in the output are listed once; non-wildcard
      // addresses are appended without this check.
      if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace

// Threads for handlers and background work; `Stop` joins them all.
class Host::Tasks {
 public:
  bool Go(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    // Once stopped, no thread is started and the caller handles the refusal: OnStream resets the
    // stream and OnConnection marks the connection identified.
    if (stopped_) return false;
    // Prunes finished tasks on each spawn; destroying them joins threads whose function has
    // already returned.
    tasks_.remove_if([](const std::unique_ptr<Task>& t) { return t->done.load(); });
    auto t = std::make_unique<Task>();
    Task* raw = t.get();
    t->thread = std::jthread([raw, f = std::move(fn)] {
      f();
      raw->done = true;
    });
    tasks_.push_back(std::move(t));
    return true;
  }
  void Stop() {
    std::list<std::unique_ptr<Task>> all;
    {
      std::lock_guard lk(mu_);
      stopped_ = true;
      // Threads are joined outside mu_, so a running task that calls Go cannot deadlock; it gets
      // false because stopped_ is already set.
      all.swap(tasks_);
    }
    all.clear();  // joins
  }

 private:
  struct Task {
    std::atomic<bool> done{false};
    std::jthread thread;
  };
  std::mutex mu_;
  // Guarded by mu_.
  std::list<std::unique_ptr<Task>> tasks_;
  bool stopped_ = false;
};

// Forwards transport callbacks to the host through a raw pointer, so transports must be closed
// before the host is destroyed, as Close does.
class Host::Sink final : public TransportSink {
 public:
  explicit Sink(Host* h) : h_(h) {}
  void OnConnection(std::shared_ptr<Connection> c) override { h_->OnConnection(std::move(c)); }
  void OnStream(std::shared_ptr<Connection>, std::shared_ptr<Stream> s) override {
    h_->OnStream(std::move(s));
  }
  void OnConnectionClosed(std::shared_ptr<Connection> c) override {
    h_->OnConnectionClosed(std::move(c));
  }

 private:
  Host* h_;
};

Host::Host(HostOptions options)
    : options_(std::move(options)),
      id_(PeerId::FromPublicKey(options_.key.public_key())),
      sink_(std::make_unique<Sink>(this)),
      tasks_(std::make_unique<Tasks>()) {}

Host::~Host() {
  Close();
}

Result<std::unique_ptr<Host>> Host::New(HostOptions options,
                                        std::vector<std::unique_ptr<Transport>> transports) {
  std::unique_ptr<Host> h(new Host(std::move(options)));
  // Transports get the sink before any listener is opened, so connections on new listeners reach
  // the host.
  for (auto& t : transports)
    t->Start(h->sink_.get());
  h->transports_ = std::move(transports);
  // Handlers capture the raw host pointer; their tasks are joined in Close, which the destructor
  // calls.
  h->handlers_[std::string(kIdentifyProtocol)] = [hp = h.get()](std::shared_ptr<Stream> s) {
    hp->ServeIdentify(s);
  };
  h->handlers_[std::string(kIdentifyPushProtocol)] = [hp = h.get()](std::shared_ptr<Stream> s) {
    hp->ServeIdentifyPush(s);
  };
  if (h->options_.ping) {
    // Echoes each 32-byte block back; a 60-second idle read deadline or any read or write error
    // ends the loop.
    h->handlers_[std::string(kPingProtocol)] = [](std::shared_ptr<Stream> s) {
      uint8_t buf[kPingSize];
      for (;;) {
        s->SetReadDeadline(Clock::now() + 60s);
        if (!ReadFull(*s, buf) || !WriteAll(*s, buf)) break;
      }
      (void)s->Close();
    };
  }
  for (const Multiaddr& a : h->options_.listen) {
    Transport* chosen = nullptr;
    for (auto& t : h->transports_) {
      // The last transport in the list that can listen on the address is chosen.
      if (t->CanListen(a)) chosen = t.get();
    }
    // Returning an error destroys the host, and its destructor closes the transports already
    // started.
    if (!chosen) return Errorf("p2p: no transport for {}", a.ToString());
    if (Status st = chosen->Listen(a); !st)
      return st.error().Wrap(fmt::format("p2p: listen {}", a.ToString()));
  }
  return h;
}

void Host::Close() {
  // Transports stay owned here: their threads may call back into this host until closed.
  std::vector<Transport*> transports;
  {
    // closed_ makes Close run once. Transports are closed outside mu_ because their threads call
    // OnConnection and other methods that take mu_.
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
    for (auto& t : transports_)
      transports.push_back(t.get());
  }
  for (Transport* t : transports)
    t->Close();
  tasks_->Stop();
  // Wakes IdentifyWait callers, whose predicate sees closed_.
  identify_cv_.notify_all();
}

std::vector<Multiaddr> Host::ListenAddrs() const {
  std::lock_guard lk(mu_);
  std::vector<Multiaddr> out;
  for (const auto& t : transports_) {
    for (Multiaddr& a : t->ListenAddrs())
      out.push_back(std::move(a));
  }
  return out;
}

std::vector<Multiaddr> Host::Addrs() const {
  // Wildcards are expanded before addrs_factory runs, so the factory receives concrete interface
  // addresses.
  std::vector<Multiaddr> out = ExpandWildcards(ListenAddrs());
  if (options_.addrs_factory) out = options_.addrs_factory(std::move(out));
  return out;
}

void Host::AddTransport(std::unique_ptr<Transport> t) {
  // Start runs outside mu_. The transport is only registered afterwards, so until then ListenAddrs
  // does not list it and Connect does not choose it.
  t->Start(sink_.get());
  std::lock_guard lk(mu_);
  transports_.push_back(std::move(t));
}

void Host::SetStreamHandler(std::string protocol, StreamHandler handler) {
  bool added = false;
  {
    std::lock_guard lk(mu_);
    // Replacing an existing handler emits nothing and does not push identify; only a newly added
    // protocol does.
    added = handlers_.find(protocol) == handlers_.end();
    handlers_[protocol] = std::move(handler);
  }
  if (added) {
    bus_.Emit(EvtLocalProtocolsUpdated{{protocol}, {}});
    PushIdentify();
  }
}

void Host::RemoveStreamHandler(std::string_view protocol) {
  bool removed = false;
  {
    std::lock_guard lk(mu_);
    if (auto it = handlers_.find(protocol); it != handlers_.end()) {
      handlers_.erase(it);
      removed = true;
    }
  }
  if (removed) {
    bus_.Emit(EvtLocalProtocolsUpdated{{}, {std::string(protocol)}});
    PushIdentify();
  }
}

std::vector<std::string> Host::Protocols() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& [p, h] : handlers_)
    out.push_back(p);
  return out;
}

std::shared_ptr<Connection> Host::BestConn(const PeerId& peer, bool allow_limited) const {
  std::lock_guard lk(mu_);
  auto it = conns_.find(peer);
  if (it == conns_.end()) return nullptr;
  std::shared_ptr<Connection> limited;
  // Returns the first open unlimited connection. Otherwise it remembers the first open limited
  // one, which is returned only when allow_limited is set.
  for (const auto& c : it->second) {
    if (c->closed()) continue;
    if (!c->limited()) return c;
    if (!limited) limited = c;
  }
  return allow_limited ? limited : nullptr;
}

Status Host::Connect(const Ctx& ctx, const AddrInfo& info) {
  // Any open connection, even a limited one, counts as connected here.
  if (BestConn(info.id, true)) return OkStatus();
  peerstore_.AddAddrs(info.id, info.addrs);
  std::vector<Multiaddr> addrs = info.addrs;
  // Dial order is the caller's addresses first, then any other addresses the peerstore knows,
  // without duplicates.
  for (Multiaddr& a : peerstore_.Addrs(info.id)) {
    if (std::find(addrs.begin(), addrs.end(), a) == addrs.end()) addrs.push_back(std::move(a));
  }
  if (addrs.empty()) return Errorf("p2p: dial {}: no addresses", info.id.ToString());
  std::vector<std::string> failures;
  std::optional<Error> last;
  for (const Multiaddr& a : addrs) {
    Transport* t = nullptr;
    {
      std::lock_guard lk(mu_);
      if (closed_) return kHostClosed;
      for (auto& tr : transports_) {
        // As with listening, the last transport able to dial the address is used.
        if (tr->CanDial(a)) t = tr.get();
      }
    }
    if (!t) {
      failures.push_back(fmt::format("{}: no transport", a.ToString()));
      continue;
    }
    Result<std::shared_ptr<Connection>> c = t->Dial(ctx, a, info.id);
    if (c) {
      // Registers the connection at once. If the same connection is also reported through the
      // sink, OnConnection ignores the repeat because its id is already in identified_.
      OnConnection(*c);
      return OkStatus();
    }
    failures.push_back(c.error().message());
    last = c.error();
    // A cancelled or expired context stops the remaining addresses from being tried.
    if (ctx.Done()) break;
  }
  Error e = Errorf("p2p: dial {}: {}", info.id.ToString(), fmt::join(failures, "; "));
  // The returned error's message lists every failure in dial order and is built on the last dial
  // error.
  if (last) e = last->WrapAs(e.message());
  return e;
}

Result<std::shared_ptr<Stream>> Host::NewStream(const Ctx& ctx, const PeerId& peer,
                                                const std::vector<std::string>& protocols,
                                                const StreamOptions& opts) {
  std::shared_ptr<Connection> c = BestConn(peer, opts.allow_limited);
  if (!c) {
    // A limited connection exists but the caller did not allow it. This returns kLimitedConnection
    // instead of dialing, since Connect would return at once on that connection.
    if (BestConn(peer, true)) {
      return Error(kLimitedConnection,
                   fmt::format("{} {}", kLimitedConnection.text, peer.ToString()));
    }
    if (opts.no_dial)
      return Error(kNoConnection, fmt::format("{} {}", kNoConnection.text, peer.ToString()));
    if (Status st = Connect(ctx, AddrInfo{peer, {}}); !st) return st.error();
    // Connect can succeed through a limited connection, so the connection is looked up again under
    // the caller's rule.
    c = BestConn(peer, opts.allow_limited);
    if (!c) return Error(kNoConnection, fmt::format("{} {}", kNoConnection.text, peer.ToString()));
  }
  return NewStreamOnConn(ctx, c, protocols);
}

Result<std::shared_ptr<Stream>> Host::NewStreamOnConn(const Ctx& ctx,
                                                      const std::shared_ptr<Connection>& conn,
                                                      const std::vector<std::string>& protocols) {
  Result<std::shared_ptr<Stream>> s = conn->OpenStream(ctx);
  if (!s) return s.error().Wrap("p2p: new stream");
  std::shared_ptr<Stream> st = *s;
  // The context deadline bounds negotiation only; it is cleared once a protocol is chosen.
  st->SetDeadline(ctx.Deadline());
  Result<std::string> proto;
  {
    // Resets the stream if the context is cancelled during negotiation, so a blocked
    // SelectProtocol returns. The hook ends with this scope, before the stream is handed out.
    OnCancel stop(ctx, [st] { st->Reset(); });
    proto = SelectProtocol(*st, protocols);
  }
  if (!proto) {
    st->Reset();
    // Reports the context's error rather than the read error that the reset caused.
    if (ctx.Done()) return ctx.Err().error().Wrap("p2p: new stream");
    return proto.error().Wrap("p2p: new stream");
  }
  st->SetDeadline(std::nullopt);
  st->set_protocol(*proto);
  return st;
}

std::vector<std::shared_ptr<Connection>> Host::ConnsToPeer(const PeerId& peer) const {
  std::lock_guard lk(mu_);
  auto it = conns_.find(peer);
  return it == conns_.end() ? std::vector<std::shared_ptr<Connection>>{} : it->second;
}

std::vector<std::shared_ptr<Connection>> Host::Conns() const {
  std::lock_guard lk(mu_);
  std::vector<std::shared_ptr<Connection>> out;
  for (const auto& [p, list] : conns_)
    out.insert(out.end(), list.begin(), list.end());
  return out;
}

std::vector<PeerId> Host::Peers() const {
  std::lock_guard lk(mu_);
  std::vector<PeerId> out;
  for (const auto& [p, list] : conns_)
    out.push_back(p);
  return out;
}

Connectedness Host::ConnectednessTo(const PeerId& peer) const {
  if (BestConn(peer, false)) return Connectedness::kConnected;
  if (BestConn(peer, true)) return Connectedness::kLimited;
  return Connectedness::kNotConnected;
}

void Host::ClosePeer(const PeerId& peer) {
  for (const auto& c : ConnsToPeer(peer))
    c->Close();
}

int Host::Notify(Notifiee n) {
  std::lock_guard lk(mu_);
  const int id = next_notifiee_++;
  notifiees_[id] = std::move(n);
  return id;
}

void Host::StopNotify(int handle) {
  std::lock_guard lk(mu_);
  notifiees_.erase(handle);
}

void Host::OnConnection(std::shared_ptr<Connection> c) {
  std::vector<Notifiee> notify;
  bool first = false;
  {
    std::lock_guard lk(mu_);
    if (closed_) {
      c->Close();
      return;
    }
    // An id already in identified_ means a repeat report of a known connection, and it is ignored.
    if (c->closed() || identified_.count(c->id())) return;
    auto& list = conns_[c->remote_peer()];
    // Only the peer's first connection emits a connectedness change, as limited or connected by
    // that connection's kind.
    first = list.empty();
    list.push_back(c);
    identified_[c->id()] = false;
    // Notifiees are copied under mu_ and called after the lock is released, so a callback may call
    // back into the host.
    for (const auto& [id, n] : notifiees_)
      notify.push_back(n);
  }
  peerstore_.SetPublicKey(c->remote_peer(), c->remote_public_key());
  for (const Notifiee& n : notify) {
    if (n.connected) n.connected(c);
  }
  if (first) {
    bus_.Emit(EvtPeerConnectednessChanged{
        c->remote_peer(), c->limited() ? Connectedness::kLimited : Connectedness::kConnected});
  }
  // If tasks are stopped, identify never runs, so the connection is marked identified to release
  // IdentifyWait.
  if (!tasks_->Go([this, c] { RunIdentify(c); })) MarkIdentified(c->id());
}

void Host::OnConnectionClosed(std::shared_ptr<Connection> c) {
  std::vector<Notifiee> notify;
  bool last = false;
  {
    std::lock_guard lk(mu_);
    auto it = conns_.find(c->remote_peer());
    if (it == conns_.end()) return;
    const std::size_t before = it->second.size();
    std::erase(it->second, c);
    // A connection not in the list, because it was already removed or never added, is ignored, so
    // each close is handled once.
    if (it->second.size() == before) return;
    if (it->second.empty()) {
      conns_.erase(it);
      last = true;
    }
    // Dropping the entry makes IdentifyWait on this connection return, hence the notify below.
    identified_.erase(c->id());
    for (const auto& [id, n] : notifiees_)
      notify.push_back(n);
  }
  identify_cv_.notify_all();
  for (const Notifiee& n : notify) {
    if (n.disconnected) n.disconnected(c);
  }
  if (last) bus_.Emit(EvtPeerConnectednessChanged{c->remote_peer(), Connectedness::kNotConnected});
}

void Host::OnStream(std::shared_ptr<Stream> s) {
  if (!tasks_->Go([this, s] { HandleInbound(s); })) s->Reset();
}

void Host::HandleInbound(std::shared_ptr<Stream> s) {
  s->SetDeadline(Clock::now() + options_.negotiate_timeout);
  // During negotiation, bounded by negotiate_timeout, only protocols with a registered handler are
  // accepted.
  Result<std::string> proto = NegotiateProtocol(*s, [this](std::string_view p) {
    std::lock_guard lk(mu_);
    return handlers_.find(p) != handlers_.end();
  });
  if (!proto) {
    s->Reset();
    return;
  }
  StreamHandler h;
  {
    std::lock_guard lk(mu_);
    if (auto it = handlers_.find(*proto); it != handlers_.end()) h = it->second;
  }
  // The handler may have been removed between negotiation and this lookup.
  if (!h) {
    s->Reset();
    return;
  }
  s->SetDeadline(std::nullopt);
  s->set_protocol(*proto);
  // The handler runs on this task thread, which Close joins.
  h(std::move(s));
}

Bytes Host::IdentifyFor(const std::shared_ptr<Connection>& c) const {
  IdentifyMessage m;
  m.public_key = options_.key.public_key().Marshal();
  for (const Multiaddr& a : Addrs())
    m.listen_addrs.push_back(a.bytes());
  m.protocols = Protocols();
  // The observed address is the remote address of the connection the message is sent on.
  if (c) m.observed_addr = c->remote_addr().bytes();
  m.protocol_version = std::string(kProtocolVersion);
  m.agent_version = options_.agent_version;
  return EncodeLP(EncodeIdentify(m));
}

void Host::ServeIdentify(const std::shared_ptr<Stream>& s) {
  // CloseWrite follows only a complete write and tells the reader that the message list has ended.
  if (WriteAll(*s, IdentifyFor(s->conn()))) (void)s->CloseWrite();
  // Give the reader its bytes: wait for its FIN (or a short bound), then finish.
  s->SetReadDeadline(Clock::now() + 5s);
  uint8_t b[64];
  while (s->Read(b)) {
  }
  (void)s->Close();
}

void Host::ServeIdentifyPush(const std::shared_ptr<Stream>& s) {
  s->SetReadDeadline(Clock::now() + options_.identify_timeout);
  // A push may come as several messages, all merged into one IdentifyMessage; any invalid message
  // drops the whole push.
  Result<std::vector<Bytes>> msgs = ReadLPUntilEOF(*s, kMaxIdentifyMessage, kMaxIdentifyTotal);
  (void)s->Close();
  if (!msgs) return;
  IdentifyMessage m;
  for (const Bytes& b : *msgs) {
    if (!MergeIdentify(m, b)) return;
  }
  const PeerId peer = s->conn()->remote_peer();
  // An empty protocol list leaves the stored protocols unchanged. Listen addresses are only added,
  // never replaced, and unparsable ones are skipped.
  if (!m.protocols.empty()) {
    peerstore_.SetProtocols(peer, m.protocols);
    bus_.Emit(EvtPeerProtocolsUpdated{peer, m.protocols});
  }
  std::vector<Multiaddr> addrs;
  for (const Bytes& b : m.listen_addrs) {
    if (Result<Multiaddr> a = Multiaddr::FromBytes(b)) addrs.push_back(*a);
  }
  peerstore_.AddAddrs(peer, addrs);
}

void Host::PushIdentify() {
  std::vector<std::shared_ptr<Connection>> targets;
  for (const PeerId& p : Peers()) {
    // Only peers whose stored protocols include identify push get a push, and a limited connection
    // is acceptable.
    if (!peerstore_.SupportsProtocol(p, kIdentifyPushProtocol)) continue;
    if (auto c = BestConn(p, true)) targets.push_back(c);
  }
  for (auto& c : targets) {
    // Each push runs on its own task, and its failures are not reported.
    tasks_->Go([this, c] {
      Result<std::shared_ptr<Stream>> s =
          NewStreamOnConn(Ctx::Background().WithTimeout(options_.identify_timeout), c,
                          {std::string(kIdentifyPushProtocol)});
      if (!s) return;
      if (WriteAll(**s, IdentifyFor(c))) (void)(*s)->Close();
    });
  }
}

void Host::MarkIdentified(uint64_t conn_id) {
  {
    std::lock_guard lk(mu_);
    if (auto it = identified_.find(conn_id); it != identified_.end()) it->second = true;
  }
  identify_cv_.notify_all();
}

void Host::RunIdentify(std::shared_ptr<Connection> c) {
  const PeerId peer = c->remote_peer();
  auto fail = [&](Error e) {
    // Every failure marks the connection identified before emitting, so IdentifyWait never waits
    // past a failure.
    MarkIdentified(c->id());
    bus_.Emit(EvtPeerIdentificationFailed{peer, c, std::move(e)});
  };
  const Ctx ctx = Ctx::Background().WithTimeout(options_.identify_timeout);
  Result<std::shared_ptr<Stream>> s = NewStreamOnConn(ctx, c, {std::string(kIdentifyProtocol)});
  if (!s) return fail(s.error().Wrap("identify"));
  (*s)->SetReadDeadline(ctx.Deadline());
  // Reads under the same deadline as stream opening; the responder closing its side marks the end
  // of the message list.
  Result<std::vector<Bytes>> msgs = ReadLPUntilEOF(**s, kMaxIdentifyMessage, kMaxIdentifyTotal);
  (void)(*s)->Close();
  if (!msgs) return fail(msgs.error().Wrap("identify"));
  IdentifyMessage m;
  for (const Bytes& b : *msgs) {
    if (Status st = MergeIdentify(m, b); !st) return fail(st.error());
  }
  // A missing public key is accepted; a key that is present must derive the connection's peer id.
  if (m.public_key) {
    Result<PublicKey> k = PublicKey::Unmarshal(*m.public_key);
    if (!k || PeerId::FromPublicKey(*k) != peer)
      return fail(Errorf("identify: public key does not match the peer"));
  }
  EvtPeerIdentificationCompleted ev;
  ev.peer = peer;
  ev.conn = c;
  // Trailing /p2p components are stripped, and addresses that fail to parse are dropped.
  for (const Bytes& b : m.listen_addrs) {
    if (Result<Multiaddr> a = Multiaddr::FromBytes(b))
      ev.listen_addrs.push_back(a->WithoutTrailingPeerId());
  }
  if (m.observed_addr) {
    if (Result<Multiaddr> a = Multiaddr::FromBytes(*m.observed_addr))
      ev.observed_addr = a->WithoutTrailingPeerId();
  }
  ev.protocols = m.protocols;
  ev.agent_version = m.agent_version.value_or("");
  ev.protocol_version = m.protocol_version.value_or("");
  peerstore_.AddAddrs(peer, ev.listen_addrs);
  peerstore_.SetProtocols(peer, ev.protocols);
  peerstore_.SetAgent(peer, ev.agent_version);
  // The peerstore is updated before the connection is marked identified, so a caller released by
  // IdentifyWait sees the new protocols and addresses. The event follows.
  MarkIdentified(c->id());
  bus_.Emit(ev);
}

Status Host::IdentifyWait(const Ctx& ctx, const std::shared_ptr<Connection>& conn) {
  std::unique_lock lk(mu_);
  const bool done = ctx.Wait(identify_cv_, lk, [&] {
    auto it = identified_.find(conn->id());
    // Done when identify has finished, when the connection is unknown (never registered, or closed
    // and removed), or when the host is closed.
    return closed_ || it == identified_.end() || it->second;
  });
  if (!done) return ctx.Err().error().Wrap("p2p: identify wait");
  return OkStatus();
}

Result<Clock::duration> Host::Ping(const Ctx& ctx, const PeerId& peer) {
  StreamOptions opts;
  // Ping also works over limited connections.
  opts.allow_limited = true;
  Result<std::shared_ptr<Stream>> s = NewStream(ctx, peer, {std::string(kPingProtocol)}, opts);
  if (!s) return s.error().Wrap("p2p: ping");
  std::shared_ptr<Stream> st = *s;
  st->SetDeadline(ctx.Deadline());
  uint8_t out[kPingSize], in[kPingSize];
  if (!SecureRandom(out)) return Errorf("p2p: ping: random source failed");
  // The RTT runs from writing the 32 random bytes until the full echo is read.
  const Clock::time_point start = Clock::now();
  if (Status w = WriteAll(*st, out); !w) {
    st->Reset();
    return w.error().Wrap("p2p: ping");
  }
  if (Status r = ReadFull(*st, in); !r) {
    st->Reset();
    return r.error().Wrap("p2p: ping");
  }
  const Clock::duration rtt = Clock::now() - start;
  (void)st->Close();
  // The echo is compared only after timing and closing, so a mismatched reply still counts as a
  // full 32-byte read.
  if (!std::equal(std::begin(out), std::end(out), std::begin(in)))
    return Errorf("p2p: ping: echo mismatch");
  return rtt;
}

}  // namespace plovik::p2p
