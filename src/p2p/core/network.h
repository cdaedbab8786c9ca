// The network interfaces every transport implements: a `Stream` (one bidirectional
// byte stream with half-close, reset and deadlines, blocking calls), a `Connection`
// (a secured, multiplexed link to one authenticated peer) and a `Transport` that dials
// and listens and reports inbound connections and streams to its `TransportSink`.
#ifndef PLOVIK_P2P_CORE_NETWORK_H_
#define PLOVIK_P2P_CORE_NETWORK_H_

#include <memory>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "p2p/core/multiaddr.h"

namespace plovik::p2p {

// The stream was reset (RESET_STREAM or STOP_SENDING from the peer, or a local Reset).
inline constexpr Sentinel kStreamReset{"stream reset"};
// Writing after CloseWrite, or reading after CloseRead.
inline constexpr Sentinel kStreamClosed{"stream closed"};
// The connection under the stream or the call is gone.
inline constexpr Sentinel kConnClosed{"connection closed"};
// A read or write deadline passed; also matches `kDeadlineExceeded`.
inline constexpr Sentinel kIOTimeout{"i/o deadline reached"};

// The error a transport returns when a deadline passes: `kIOTimeout` that also matches
// `kDeadlineExceeded`.
inline Error IOTimeoutError() {
  return Error(kIOTimeout).Mark(kDeadlineExceeded);
}

enum class Direction { kInbound, kOutbound };

class Connection;

// One bidirectional stream. `Read` and `Write` may be called from one reader and one
// writer thread at a time; the other calls from any thread.
class Stream {
 public:
  virtual ~Stream() = default;
  // Reads at least one byte, blocking until data, FIN, reset or the read deadline.
  // Errors: `kEOF` after the peer's FIN once buffered data is drained, `kStreamReset`,
  // `kStreamClosed`, `kConnClosed`, `kIOTimeout`.
  virtual Result<std::size_t> Read(std::span<uint8_t> buf) = 0;
  // Queues all of `data`, blocking while the send buffer is full. Returns the count on
  // success. Errors: `kStreamReset` (also after the peer's STOP_SENDING), `kStreamClosed`,
  // `kConnClosed`, `kIOTimeout` (with the bytes queued before it unsent-but-kept).
  virtual Result<std::size_t> Write(std::span<const uint8_t> data) = 0;
  // Sends FIN after the queued data. Later writes fail with `kStreamClosed`.
  virtual Status CloseWrite() = 0;
  // Stops reading: the peer gets STOP_SENDING, buffered data is dropped.
  virtual Status CloseRead() = 0;
  // CloseWrite and CloseRead.
  virtual Status Close() = 0;
  // Aborts both directions (RESET_STREAM and STOP_SENDING). Never blocks.
  virtual void Reset() = 0;
  // Absolute deadlines; nullopt clears. They apply to calls already blocked too.
  virtual void SetReadDeadline(std::optional<Clock::time_point> t) = 0;
  virtual void SetWriteDeadline(std::optional<Clock::time_point> t) = 0;
  void SetDeadline(std::optional<Clock::time_point> t) {
    SetReadDeadline(t);
    SetWriteDeadline(t);
  }
  // The connection carrying the stream (kept alive by the stream).
  virtual std::shared_ptr<Connection> conn() const = 0;

  // The protocol negotiated on the stream; empty before negotiation.
  std::string protocol() const {
    std::lock_guard lk(protocol_mu_);
    return protocol_;
  }
  void set_protocol(std::string p) {
    std::lock_guard lk(protocol_mu_);
    protocol_ = std::move(p);
  }

 private:
  mutable std::mutex protocol_mu_;
  // Guarded by protocol_mu_.
  std::string protocol_;
};

// Reads until `buf` is full. Errors from `Read` pass through; `kEOF` before the first
// byte stays `kEOF`, later it becomes "unexpected EOF" (still matching `kEOF`).
Status ReadFull(Stream& s, std::span<uint8_t> buf);

// An authenticated connection to one peer. All members may be called from any thread.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual const PeerId& local_peer() const = 0;
  virtual const PeerId& remote_peer() const = 0;
  virtual const PublicKey& remote_public_key() const = 0;
  virtual Multiaddr local_addr() const = 0;
  virtual Multiaddr remote_addr() const = 0;
  virtual Direction direction() const = 0;
  // A relayed connection with data or time limits: streams only with allow-limited.
  virtual bool limited() const { return false; }
  virtual bool closed() const = 0;
  // A number unique within the process, for logs and maps.
  virtual uint64_t id() const = 0;
  // Opens a new outbound stream (no protocol negotiated yet). Blocks while the peer's
  // stream limit is reached. Errors: `kConnClosed`, the context's error.
  virtual Result<std::shared_ptr<Stream>> OpenStream(const Ctx& ctx) = 0;
  // Closes the connection and every stream on it. Idempotent.
  virtual void Close() = 0;
};

// What a transport reports upwards. Calls come from the transport's own thread and must
// not block; they are never made while the transport holds its locks.
class TransportSink {
 public:
  virtual ~TransportSink() = default;
  // A connection finished its handshake (inbound or outbound).
  virtual void OnConnection(std::shared_ptr<Connection> c) = 0;
  // The peer opened a stream on `c`.
  virtual void OnStream(std::shared_ptr<Connection> c, std::shared_ptr<Stream> s) = 0;
  // `c` closed (either side, idle time-out or error).
  virtual void OnConnectionClosed(std::shared_ptr<Connection> c) = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Connects the transport to its sink; called once before Listen or Dial.
  virtual void Start(TransportSink* sink) = 0;
  virtual bool CanDial(const Multiaddr& a) const = 0;
  virtual bool CanListen(const Multiaddr& a) const = 0;
  // Dials `a` (without /p2p) and authenticates the remote as `peer`. Errors name the
  // address; a peer-ID mismatch is "... peer id mismatch: expected %s, got %s".
  virtual Result<std::shared_ptr<Connection>> Dial(const Ctx& ctx, const Multiaddr& a,
                                                   const PeerId& peer) = 0;
  virtual Status Listen(const Multiaddr& a) = 0;
  // The bound listen addresses (wildcards kept, ports resolved).
  virtual std::vector<Multiaddr> ListenAddrs() const = 0;
  // Closes listeners and every connection. Idempotent.
  virtual void Close() = 0;
};

}  // namespace plovik::p2p

#endif  // PLOVIK_P2P_CORE_NETWORK_H_
