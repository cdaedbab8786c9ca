// The signalling room protocol: joining the host's room as "host" or "client", the
// per-connection router that sorts incoming envelopes into typed queues, the waits for
// the peer and for the host's libp2p addresses, and the error values made from the
// server's error envelopes.
#ifndef PLOVIK_TRANSPORT_CONNECT_ROOM_H_
#define PLOVIK_TRANSPORT_CONNECT_ROOM_H_

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/result.h"
#include "logfile/logger.h"
#include "signaling/client.h"
#include "signaling/envelope.h"
#include "transport/libp2p/config.h"

namespace plovik::connect {

// The signalling connection was lost (or closed) while a wait ran. Distinct from the
// caller's cancellation, so that the failure hint says the signalling link dropped.
inline constexpr Sentinel kSignalingLost{"signaling: connection lost"};
// Marks the error value of a server's "error" or "leave" envelope.
inline constexpr Sentinel kSignalingError{"signaling: server error"};

// A server's refusal or notice: its text is "<code>: <msg>", or msg alone without code.
struct SignalingError {
  std::string code;
  std::string msg;

  std::string Text() const;
  // An `Error` with `Text()` as its message, matching `kSignalingError`.
  Error ToError() const;
};

// The error of an "error" or "leave" envelope: its code and message when the message
// is not empty, else its type as code and "signaling failed" as msg.
SignalingError EnvelopeError(const signaling::Envelope& e);

// True when the text contains "room_not_found" or "room not found" (case-sensitive).
bool IsRoomNotFound(const Error& e);

// Waits `d` or until `ctx` ends: true when `d` elapsed.
bool SleepCtx(const Ctx& ctx, Clock::duration d);

// The host's addresses that this viewer would dial (the libp2p layer's `AddrsForDial`);
// an address wait keeps waiting while it keeps none of a list.
using DialFilter =
    std::function<std::vector<std::string>(const libp2p::Config&, const std::vector<std::string>&)>;

// Sorts one connection's inbox into four queues read by the room logic:
//   joined        4  "joined"           full: the new one is dropped
//   libp2p_addr   2  "libp2p_addrs"     full: the oldest makes room (the newest two stay)
//   client_rejoin 4  "client_rejoin"    full: routing waits for room
//   errors        4  "error", "leave"   full: the new one is dropped
// Other types are ignored. When the inbox closes, every queue closes; what they hold
// can still be taken.
class SignalRouter {
 public:
  enum Queue { kJoined, kLibp2pAddr, kClientRejoin, kErrors };
  struct Taken {
    Queue queue;
    signaling::Envelope env;
  };

  // Starts the routing task over `inbox`, which must outlive the router. A wait for
  // room in the rejoin queue ends when `stopped` does (the connection is gone). Log
  // lines go to `log` (the client log by default).
  SignalRouter(Channel<signaling::Envelope>& inbox, Ctx stopped,
               logfile::Logger& log = logfile::Client());
  SignalRouter(const SignalRouter&) = delete;
  SignalRouter& operator=(const SignalRouter&) = delete;
  // Stops and joins the routing task.
  ~SignalRouter();

  // The next envelope of one of `queues`; errors are taken first when several wait.
  // Errors: `kSignalingLost` once the queues are closed and those are empty, or `ctx`'s.
  Result<Taken> Wait(const Ctx& ctx, std::initializer_list<Queue> queues);
  // The next envelope of `q` without waiting; nullopt when empty (`*closed` tells
  // whether the queues are closed).
  std::optional<signaling::Envelope> TryTake(Queue q, bool* closed = nullptr);

  // Waits until a "joined" with peer_ready arrives and returns its client ID (maybe
  // empty). Errors: the error envelope's `SignalingError`, `kSignalingLost`, `ctx`'s.
  Result<std::string> WaitJoined(const Ctx& ctx);
  // Waits for a list of the host's addresses that `dialable` accepts. Errors: the error
  // envelope's, "libp2p: empty addrs", `kSignalingLost`, `ctx`'s.
  Result<std::vector<std::string>> WaitLibp2pAddrs(const Ctx& ctx, const libp2p::Config& cfg,
                                                   const DialFilter& dialable);
  // Of `e` and any newer lists already queued, the newest dialable one (whole and in
  // the host's order); empty when none is dialable yet. An empty list fails with
  // "libp2p: empty addrs", even after a dialable one.
  Result<std::vector<std::string>> TakeDialable(const libp2p::Config& cfg, signaling::Envelope e,
                                                const DialFilter& dialable);

 private:
  void Run(std::stop_token st) noexcept;
  void Route(const Ctx& stop, signaling::Envelope e);

  Channel<signaling::Envelope>& inbox_;
  const Ctx stopped_;
  logfile::Logger& log_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  // Guarded by mu_.
  std::array<std::deque<signaling::Envelope>, 4> queues_;
  bool closed_ = false;
  std::jthread worker_;  // last: stopped before the members it uses
};

// One joined signalling connection with its router.
class SignalingSession {
 public:
  explicit SignalingSession(std::unique_ptr<signaling::Client> client,
                            logfile::Logger& log = logfile::Client());

  signaling::Client& client() { return *client_; }
  SignalRouter& router() { return router_; }
  // Closes the signalling client; the router then closes its queues. Repeatable.
  void Close() { (void)client_->Close(); }
  // `kSignalingLost` with the reason the client stopped ("signaling: connection lost:
  // signaling: ping reply timeout").
  Error LostError() const;

 private:
  std::unique_ptr<signaling::Client> client_;
  SignalRouter router_;  // after client_: stopped before the inbox goes away
};

struct JoinedRoom {
  std::shared_ptr<SignalingSession> session;
  std::string peer_client_id;
};

// Dials the signalling server at `cfg.SignalURL`, sends the join (role "client" with
// `self_id` as client ID for the viewer, "host" with none for the host; the room and
// PIN of `cfg`; the local peer profile) and waits until the server reports the peer
// present. Logs "signaling: join ..." and "signaling: peer ready ..." to the role's
// log. Errors: "signaling dial: <cause>", the send error, the server's
// `SignalingError` ("pin_mismatch: pin mismatch", ...), `LostError()`, `ctx`'s. A
// failed join closes what it opened.
Result<JoinedRoom> JoinRoom(const Ctx& ctx, std::string_view role, std::string_view self_id,
                            const libp2p::Config& cfg, const signaling::ClientOptions& opt = {});

// Waits for the host's addresses within `AddrsWaitDuration(cfg)` and `ctx`. Errors as
// `SignalRouter::WaitLibp2pAddrs`, "context deadline exceeded" when the wait ran out,
// and `LostError()` for a lost connection. The session stays open.
Result<std::vector<std::string>> WaitHostLibp2pAddrs(SignalingSession& s, const Ctx& ctx,
                                                     const libp2p::Config& cfg,
                                                     const DialFilter& dialable);

}  // namespace plovik::connect

#endif  // PLOVIK_TRANSPORT_CONNECT_ROOM_H_
