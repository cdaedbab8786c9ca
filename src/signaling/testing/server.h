// A local signalling server for tests and for running host and viewer on one machine:
// WebSocket ("ws", or "wss" with a certificate file) on a loopback address, one JSON
// envelope per text message, the room logic of `Rooms`, pong answers to the clients'
// pings, optional pings of its own, and hooks for tests (records of what arrived,
// injected envelopes or raw frames, a silent mode that never reads, dropping every
// connection).
#ifndef PLOVIK_SIGNALING_TESTING_SERVER_H_
#define PLOVIK_SIGNALING_TESTING_SERVER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "signaling/envelope.h"
#include "signaling/testing/rooms.h"

namespace plovik::signaling::testing {

struct ServerOptions {
  // "ip:port"; port 0 picks a free one.
  std::string listen = "127.0.0.1:0";
  // Both set: serve "wss" with this PEM certificate chain and private key.
  std::string tls_cert_file;
  std::string tls_key_file;
  RoomsOptions rooms;
  // Above zero: ping every connection at this interval.
  Clock::duration ping_interval{0};
  // Accept the WebSocket and then never read: pings go unanswered, nothing is routed.
  bool silent = false;
  // Receives one line per event, on the server's thread; none when empty.
  std::function<void(std::string_view)> log;
};

struct Received {
  uint64_t conn = 0;
  Envelope env;
};

class SignalServer {
  struct Key {};

 public:
  struct Impl;

  // Listens and starts serving on a thread of its own. Errors: "signal server: ...".
  static Result<std::unique_ptr<SignalServer>> Start(ServerOptions opt);
  ~SignalServer();
  SignalServer(const SignalServer&) = delete;
  SignalServer& operator=(const SignalServer&) = delete;

  uint16_t port() const;
  // "ws://<ip>:<port>/ws", or "wss://..." when serving TLS.
  std::string url() const;

  // Every envelope received so far, in arrival order.
  std::vector<Received> received() const;
  // Waits for the `nth` (from 0) envelope of `type`. Error: `ctx`'s.
  Result<Received> WaitReceived(const Ctx& ctx, std::string_view type, size_t nth = 0) const;
  // Open WebSocket connections, and a wait until there are at least `n`.
  size_t connections() const;
  Status WaitConnections(const Ctx& ctx, size_t n) const;
  // WebSocket pings received from clients.
  uint64_t client_pings() const;
  Status WaitClientPings(const Ctx& ctx, uint64_t n) const;

  // Sends to every open connection.
  void SendToAll(const Envelope& e);
  void SendRawToAll(std::string data, bool binary);
  // Closes every connection at once (without a close message, and without telling
  // room members about each other, as when the server goes away); it keeps listening.
  void DropAll();

  SignalServer(Key, std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace plovik::signaling::testing

#endif  // PLOVIK_SIGNALING_TESTING_SERVER_H_
