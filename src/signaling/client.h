// The signalling client: one WebSocket connection to the signalling server carrying one
// JSON envelope per text message. A read task fills an inbox of 32 envelopes; a
// keepalive task pings a server that has been silent for 25 s and gives up 12 s after
// an unanswered ping. Also the one-shot version query of the update check.
#ifndef PLOVIK_SIGNALING_CLIENT_H_
#define PLOVIK_SIGNALING_CLIENT_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/channel.h"
#include "base/context.h"
#include "base/result.h"
#include "signaling/envelope.h"

namespace plovik::signaling {

class WsConn;

inline constexpr Sentinel kSignalingClosed{"signaling: closed"};
inline constexpr Sentinel kPingTimeout{"signaling: ping reply timeout"};
// What waiters on the inbox get once it is closed.
inline constexpr Sentinel kConnectionClosed{"connection closed"};

inline constexpr size_t kInboxCapacity = 32;

// The client's timings and limits; tests shorten them.
struct ClientOptions {
  Clock::duration handshake_timeout = std::chrono::seconds(5);
  Clock::duration write_timeout = std::chrono::seconds(10);
  // A server silent this long is pinged.
  Clock::duration keepalive_interval = std::chrono::seconds(25);
  // How long a ping waits for its pong before the client gives up.
  Clock::duration pong_wait = std::chrono::seconds(12);
  // Extra trust anchors (PEM) for "wss"; empty for the system's store alone.
  std::string ca_file;
  // Incoming messages above this size end the connection.
  size_t max_message = 1 << 20;
};

class Client {
  struct Key {};

 public:
  // Opens the WebSocket at `url` ("ws" or "wss"; "wss" verifies the certificate chain
  // and the host name) within `handshake_timeout` or `ctx`, whichever ends first, and
  // starts the read and keepalive tasks. Errors come unchanged from the WebSocket layer
  // ("websocket: dial 127.0.0.1:8080: connection refused", ...).
  static Result<std::unique_ptr<Client>> Dial(const Ctx& ctx, std::string_view url,
                                              const ClientOptions& opt = {});

  Client(Key, std::unique_ptr<WsConn> conn, ClientOptions opt);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Closes the connection and joins the client's tasks.
  ~Client();

  // Writes `e` as one text message within `write_timeout`, one writer at a time. Any
  // thread. Errors: the WebSocket layer's write error (after `Close`, "websocket:
  // write: use of closed network connection").
  Status Send(const Envelope& e);
  // `Send` of a "join" envelope with these keys (empty ones left out).
  Status Join(std::string_view role, std::string_view room, std::string_view pin,
              std::string_view client_id, std::string_view message);

  // The inbox, in arrival order, for a caller that dispatches by type itself. Closed
  // once the read task ends. Each envelope goes to exactly one reader.
  Channel<Envelope>& Messages() { return inbox_; }

  // Takes envelopes until one of `type` arrives and returns it; others are discarded.
  // An "error" envelope ends the wait with the error "<code>: <message>" and is copied
  // to `*error_envelope` when given. Errors: that one, `ctx`'s error, or
  // "connection closed" (`kConnectionClosed`) once the inbox is closed.
  Result<Envelope> WaitFor(const Ctx& ctx, std::string_view type,
                           Envelope* error_envelope = nullptr);

  // Starts (once) a task that discards envelopes until the inbox closes, so that the
  // read task never waits on a full inbox.
  void Drain();

  // Stops the client and closes the network connection without a close message; the
  // read task then closes the inbox. Every call closes again: the first succeeds, later
  // ones return the network layer's "use of closed network connection". Any thread.
  Status Close();

  // Cancelled once the client stops (Close, a failed keepalive probe, a lost
  // connection).
  const Ctx& stopped() const { return stopped_; }
  // Why the client stopped, OK while it runs: "signaling: closed" after `Close`, the
  // keepalive's "signaling: ping reply timeout", or the read error that ended it.
  Status Err() const;

 private:
  void ReadLoop() noexcept;
  void KeepaliveLoop() noexcept;
  // One keepalive probe: a ping, then up to `pong_wait` for its pong. Holds `sig_mu_`
  // through `lk` except while writing.
  Status Probe(std::unique_lock<std::mutex>& lk);
  // Records the first reason the client stopped.
  void NoteEnd(const Error& why);

  const ClientOptions opt_;
  std::unique_ptr<WsConn> conn_;
  Channel<Envelope> inbox_{kInboxCapacity};
  const Ctx stopped_ = Ctx::Background().WithCancel();
  std::mutex write_mu_;  // one data or ping write at a time
  std::mutex sig_mu_;
  std::condition_variable_any sig_cv_;
  // Guarded by sig_mu_: capacity-1 signals from the read task's control handlers.
  bool server_ping_ = false;
  bool pong_seen_ = false;
  mutable std::mutex end_mu_;
  std::optional<Error> end_;  // Guarded by end_mu_.
  std::once_flag drain_once_;
  // Last: joined before the members they use go away.
  std::jthread drain_;
  std::jthread keepalive_;
  std::jthread reader_;
};

// Asks the signalling server at `url` for the newest application version: dials, sends
// {"type":"upgrade"}, waits for the "upgrade" answer within `ctx` and returns its
// trimmed "version". Errors: "upgrade: empty signal url", the dial error unchanged, the
// send or wait error, "upgrade: empty version". The connection is closed on return.
Result<std::string> FetchVersion(const Ctx& ctx, std::string_view url,
                                 const ClientOptions& opt = {});

}  // namespace plovik::signaling

#endif  // PLOVIK_SIGNALING_CLIENT_H_
