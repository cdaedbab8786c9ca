// A blocking WebSocket client connection for the signalling client, over Boost.Beast
// with TLS from OpenSSL for "wss". Each connection runs its own I/O thread; the
// blocking calls below hand work to it, so one reader, one writer (data or ping) and
// `Close` may run on different threads at once. Frames stay whole: the automatic
// pong answer to a server ping is interleaved with data writes by Beast.
#ifndef PLOVIK_SIGNALING_WEBSOCKET_H_
#define PLOVIK_SIGNALING_WEBSOCKET_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace plovik::signaling {

// The error a read or write past its deadline returns (the text the failure hints
// recognise as a time-out).
inline constexpr Sentinel kIOTimeout{"i/o timeout"};

// The parts of a "ws" or "wss" URL.
struct WsURL {
  bool tls = false;
  std::string host;    // without brackets for IPv6
  std::string port;    // explicit, or "80" / "443"
  std::string target;  // path and query, "/" when empty
  // "host" or "host:port" when the port was given, as sent in the Host header.
  std::string host_header;
};
// Errors: "websocket: bad url <quoted>: <why>".
Result<WsURL> ParseWsURL(std::string_view url);

struct WsMessage {
  std::string data;
  bool binary = false;
};

struct WsOptions {
  // Bounds the whole opening: resolve, connect, TLS and the WebSocket upgrade.
  Clock::duration handshake_timeout = std::chrono::seconds(5);
  // PEM file of extra trust anchors for "wss" on top of the system's store (tests and
  // private deployments); empty for the system's store alone.
  std::string ca_file;
  // A larger incoming message fails the read ("message too big") and so ends the
  // connection: envelopes are small and nothing is allocated for a bigger one.
  size_t max_message = 1 << 20;
};

class WsConn {
 public:
  // Called on the I/O thread with a control frame's payload; must not block and must
  // not call back into the connection.
  using ControlFn = std::function<void(std::string_view payload)>;

  // Opens the connection: no proxy, no extra request headers, no subprotocol, no
  // compression. For "wss" the server's certificate chain and its name (DNS name or IP
  // address of the URL) are verified and SNI is sent for DNS names. Errors:
  // "websocket: resolve|dial|tls handshake|handshake ...: <cause>", matching
  // `kIOTimeout` when `handshake_timeout` ran out, or the context's sentinel when `ctx`
  // ended first.
  static Result<std::unique_ptr<WsConn>> Dial(const Ctx& ctx, std::string_view url,
                                              const WsOptions& opt);

  virtual ~WsConn() = default;

  // Installs the ping and pong observers; call before the first `Read`. Pings are
  // answered with a pong of the same payload before `on_ping` runs.
  virtual void SetControlHandlers(ControlFn on_ping, ControlFn on_pong) = 0;
  // Blocks until the next data message. One reader at a time. Errors: "websocket: read:
  // <cause>" (EOF or closed connection, a protocol error, "message too big").
  virtual Result<WsMessage> Read() = 0;
  // Writes one text message within `timeout`; past it the connection is closed and the
  // error matches `kIOTimeout`. One writer (this or `Ping`) at a time.
  virtual Status WriteText(std::string_view text, Clock::duration timeout) = 0;
  // Writes a ping with empty payload within `timeout`, as `WriteText`.
  virtual Status Ping(Clock::duration timeout) = 0;
  // Closes the network connection without a close message; pending calls fail. The
  // first call succeeds; later ones fail with "websocket: close: use of closed network
  // connection" (matching `kClosed`). Any thread except the I/O thread.
  virtual Status Close() = 0;
};

}  // namespace plovik::signaling

#endif  // PLOVIK_SIGNALING_WEBSOCKET_H_
