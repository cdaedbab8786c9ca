// Plain TCP transport: one TCP connection carries all three streams of a session (a
// unified session with the path "direct"), with no signalling, PIN or encryption.
// Every connection handed out has no-delay on, a 512 KiB send buffer and keep-alive
// probes after 15 s idle, every 15 s, 9 times.
#ifndef PLOVIK_TRANSPORT_TCP_TCP_H_
#define PLOVIK_TRANSPORT_TCP_TCP_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/handle.h"
#include "base/result.h"
#include "transport/session/session.h"

namespace plovik::tcp {

inline constexpr std::string_view kDefaultListenAddr = ":9999";
inline constexpr int kSendBufferBytes = 524288;
inline constexpr int kKeepAliveIdleSeconds = 15;
inline constexpr int kKeepAliveIntervalSeconds = 15;
inline constexpr int kKeepAliveProbes = 9;

// A connected TCP socket as a session stream, with the read-deadline capability.
// Writes are serialised whole; one task reads at a time; `Close` from any task shuts
// the connection down at once (pending reads and writes fail) and the descriptor is
// released with the last reference. Errors name the direction and both addresses:
// "read tcp 127.0.0.1:9999->127.0.0.1:50312: i/o timeout"; the end of the stream is
// `kEOF`, a local close `kClosed`, a deadline `session::kTimeout`, and socket errors
// carry their errno (EPIPE, ECONNRESET, ...).
class TCPConn final : public session::Conn, public session::ReadDeadlineConn {
 public:
  // Wraps a connected socket and applies the connection options (ignoring their errors).
  static Result<std::shared_ptr<TCPConn>> FromFd(ScopedFd fd);

  Result<size_t> Read(std::span<uint8_t> buf) override;
  Status Write(std::span<const uint8_t> data) override;
  Status Close() override;
  Status SetReadDeadline(std::optional<Clock::time_point> t) override;

  int fd() const { return fd_.get(); }
  const std::string& local_addr() const { return local_; }
  const std::string& remote_addr() const { return remote_; }

  TCPConn(ScopedFd fd, WakeFd read_wake, WakeFd write_wake);

 private:
  Error Failure(std::string_view op, int code) const;

  ScopedFd fd_;
  WakeFd read_wake_;
  WakeFd write_wake_;
  std::string local_;
  std::string remote_;
  std::string label_;  // "127.0.0.1:1->127.0.0.1:2" for error texts
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> read_deadline_ns_;  // steady-clock nanoseconds; max means none
  std::mutex write_mu_;                    // one Write at a time
};

// Connects to "host:port" (host a name or address, IPv6 in brackets; an empty host is
// this machine). `ctx` gives the only time limit and can cancel. On success the
// session is unified with the path "direct". Errors: "dial tcp <addr>: connect:
// connection refused" and the like (errno kept), "dial tcp <addr>: " + the context's
// error, "dial tcp <addr>: lookup <host>: ...", "address <addr>: missing port in address".
Result<std::shared_ptr<session::Session>> Dial(const Ctx& ctx, std::string_view address);
// The same, handing out the connection itself.
Result<std::shared_ptr<TCPConn>> DialConn(const Ctx& ctx, std::string_view address);

// A listening TCP socket. `Accept` runs in one task; `SetDeadline` and `Close` may be
// called from any task.
class Listener {
 public:
  Listener(ScopedFd fd, WakeFd wake, std::string addr);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Waits for the next connection and returns it with the connection options applied;
  // the caller wraps it with `session::UnifiedSession(conn, "direct")`. Errors: past
  // the deadline "accept tcp <addr>: i/o timeout" (`session::kTimeout`; the listener
  // stays usable), after `Close` "accept tcp <addr>: use of closed connection"
  // (`kClosed`), else the socket error.
  Result<std::shared_ptr<TCPConn>> Accept();
  // Deadline for pending and future `Accept` calls; `nullopt` clears it.
  Status SetDeadline(std::optional<Clock::time_point> t);
  // Stops listening; a waiting `Accept` fails. Idempotent.
  Status Close();
  // The bound address, e.g. "[::]:9999" or "127.0.0.1:41234".
  const std::string& addr() const { return addr_; }

 private:
  void Release();  // closes the socket once no Accept uses it; needs mu_

  ScopedFd fd_;
  WakeFd wake_;
  const std::string addr_;
  std::atomic<int64_t> deadline_ns_;
  std::mutex mu_;
  // Guarded by mu_.
  bool closed_ = false;
  int users_ = 0;
};

// Listens on "host:port"; an empty host (":9999") means every interface, IPv6 and
// IPv4. Errors: "listen tcp <addr>: bind: address already in use" and the like.
Result<std::unique_ptr<Listener>> Listen(std::string_view address);

}  // namespace plovik::tcp

#endif  // PLOVIK_TRANSPORT_TCP_TCP_H_
