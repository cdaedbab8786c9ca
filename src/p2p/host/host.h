// The libp2p host: a node identity with its transports, stream protocol handlers,
// outbound streams with multistream-select, connection tracking and notifications,
// the peer store, an event bus, identify (/ipfs/id/1.0.0 and push) and ping.
// Transports plug in through `Transport`; relayed transports may join later with
// `AddTransport` and mark their connections limited.
#ifndef PLOVIK_P2P_HOST_HOST_H_
#define PLOVIK_P2P_HOST_HOST_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "p2p/core/network.h"
#include "p2p/host/event_bus.h"
#include "p2p/host/events.h"
#include "p2p/host/peerstore.h"

namespace plovik::p2p {

using namespace std::chrono_literals;

inline constexpr std::string_view kIdentifyProtocol = "/ipfs/id/1.0.0";
inline constexpr std::string_view kIdentifyPushProtocol = "/ipfs/id/push/1.0.0";
inline constexpr std::string_view kPingProtocol = "/ipfs/ping/1.0.0";

inline constexpr Sentinel kNoConnection{"p2p: no connection to peer"};
inline constexpr Sentinel kLimitedConnection{"p2p: only a limited connection to peer"};
inline constexpr Sentinel kHostClosed{"p2p: host closed"};

// Runs on a thread of its own for every inbound stream of its protocol; the stream is
// negotiated and its `protocol()` set. The handler owns the stream.
using StreamHandler = std::function<void(std::shared_ptr<Stream>)>;

// Connection notifications, called on a network thread: they must not block.
struct Notifiee {
  std::function<void(const std::shared_ptr<Connection>&)> connected;
  std::function<void(const std::shared_ptr<Connection>&)> disconnected;
};

struct StreamOptions {
  // Use an existing connection only; fail with `kNoConnection` otherwise.
  bool no_dial = false;
  // A limited (relayed) connection may carry the stream.
  bool allow_limited = false;
  // Why the option is used, for logs.
  std::string reason;
};

struct HostOptions {
  PrivateKey key;
  std::vector<Multiaddr> listen;
  std::string agent_version = "plovik-p2p/0.1.0";
  // Serve /ipfs/ping/1.0.0.
  bool ping = true;
  // Bounds on negotiating an inbound stream and on one identify exchange.
  Clock::duration negotiate_timeout = 10s;
  Clock::duration identify_timeout = 10s;
  // Rewrites the address list that `Addrs` reports (e.g. adds relay circuits).
  std::function<std::vector<Multiaddr>(std::vector<Multiaddr>)> addrs_factory;
};

class Host {
 public:
  // Starts the transports and listens on `options.listen`. Errors: "p2p: listen %s: ..."
  // when an address cannot be served; "p2p: no transport for %s".
  static Result<std::unique_ptr<Host>> New(HostOptions options,
                                           std::vector<std::unique_ptr<Transport>> transports);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const PeerId& id() const { return id_; }
  const PrivateKey& key() const { return options_.key; }
  // The bound listen addresses (wildcard IPs kept).
  std::vector<Multiaddr> ListenAddrs() const;
  // The listen addresses with wildcards expanded to the interface addresses (loopback
  // included), passed through the addrs factory.
  std::vector<Multiaddr> Addrs() const;

  // Adds a transport after start (relay transports that need the host).
  void AddTransport(std::unique_ptr<Transport> t);

  // Registers (or replaces) the handler for `protocol`; peers learn of it by identify push.
  void SetStreamHandler(std::string protocol, StreamHandler handler);
  void RemoveStreamHandler(std::string_view protocol);
  std::vector<std::string> Protocols() const;

  // Makes sure a connection to `info.id` exists, dialling `info.addrs` (and known
  // addresses) in order until one works. Errors: "p2p: dial %s: ..." listing each failure.
  Status Connect(const Ctx& ctx, const AddrInfo& info);
  // Opens a stream to `peer` on its best connection (non-limited first) and negotiates
  // the first of `protocols` the peer accepts. Errors: `kNoConnection`,
  // `kLimitedConnection`, `kProtocolNotSupported`, dial and stream errors, the context's.
  Result<std::shared_ptr<Stream>> NewStream(const Ctx& ctx, const PeerId& peer,
                                            const std::vector<std::string>& protocols,
                                            const StreamOptions& opts = {});
  // The same on one given connection.
  Result<std::shared_ptr<Stream>> NewStreamOnConn(const Ctx& ctx,
                                                  const std::shared_ptr<Connection>& conn,
                                                  const std::vector<std::string>& protocols);

  std::vector<std::shared_ptr<Connection>> ConnsToPeer(const PeerId& peer) const;
  std::vector<std::shared_ptr<Connection>> Conns() const;
  std::vector<PeerId> Peers() const;
  Connectedness ConnectednessTo(const PeerId& peer) const;
  // Closes every connection to `peer`.
  void ClosePeer(const PeerId& peer);

  // Registers notifications; the handle goes to `StopNotify`.
  int Notify(Notifiee n);
  void StopNotify(int handle);

  EventBus& event_bus() { return bus_; }
  Peerstore& peerstore() { return peerstore_; }

  // Blocks until identify on `conn` finished (either way). Errors: the context's.
  Status IdentifyWait(const Ctx& ctx, const std::shared_ptr<Connection>& conn);
  // One ping round trip to `peer` (dialling if needed). Errors: "p2p: ping: ...".
  Result<Clock::duration> Ping(const Ctx& ctx, const PeerId& peer);

  // Closes transports and connections and joins every handler thread. Idempotent.
  void Close();

 private:
  class Sink;
  class Tasks;
  explicit Host(HostOptions options);
  void OnConnection(std::shared_ptr<Connection> c);
  void OnStream(std::shared_ptr<Stream> s);
  void OnConnectionClosed(std::shared_ptr<Connection> c);
  void HandleInbound(std::shared_ptr<Stream> s);
  void RunIdentify(std::shared_ptr<Connection> c);
  void ServeIdentify(const std::shared_ptr<Stream>& s);
  void ServeIdentifyPush(const std::shared_ptr<Stream>& s);
  void PushIdentify();
  Bytes IdentifyFor(const std::shared_ptr<Connection>& c) const;
  std::shared_ptr<Connection> BestConn(const PeerId& peer, bool allow_limited) const;
  void MarkIdentified(uint64_t conn_id);

  HostOptions options_;
  const PeerId id_;
  EventBus bus_;
  Peerstore peerstore_;
  std::unique_ptr<Sink> sink_;

  mutable std::mutex mu_;
  std::condition_variable_any identify_cv_;
  // Guarded by mu_.
  std::vector<std::unique_ptr<Transport>> transports_;
  std::map<std::string, StreamHandler, std::less<>> handlers_;
  std::map<PeerId, std::vector<std::shared_ptr<Connection>>> conns_;
  std::map<uint64_t, bool> identified_;  // connection id -> identify finished
  std::map<int, Notifiee> notifiees_;
  int next_notifiee_ = 1;
  bool closed_ = false;

  std::unique_ptr<Tasks> tasks_;  // last: joined before the members handlers use
};

}  // namespace plovik::p2p

#endif  // PLOVIK_P2P_HOST_HOST_H_
