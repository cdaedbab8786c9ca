// Internal types of the QUIC transport: the engine (sockets, connection table, event
// loop), connections and streams. One engine mutex guards every ngtcp2 and GnuTLS object;
// callers block on condition variables under it and the loop thread drives I/O.
#ifndef PLOVIK_P2P_QUIC_INTERNAL_H_
#define PLOVIK_P2P_QUIC_INTERNAL_H_

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <unordered_map>

#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "base/handle.h"
#include "p2p/quic/transport.h"

namespace plovik::p2p::quic {

class Engine;
class QConn;

struct SockAddr {
  sockaddr_storage ss{};
  socklen_t len = 0;
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&ss); }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&ss); }
};

struct Socket {
  ScopedFd fd;
  int family = AF_INET;
  SockAddr local;
  bool listening = false;
};

class QStream final : public Stream {
 public:
  QStream(std::shared_ptr<QConn> conn, int64_t id);
  Result<std::size_t> Read(std::span<uint8_t> buf) override;
  Result<std::size_t> Write(std::span<const uint8_t> data) override;
  Status CloseWrite() override;
  Status CloseRead() override;
  Status Close() override;
  void Reset() override;
  void SetReadDeadline(std::optional<Clock::time_point> t) override;
  void SetWriteDeadline(std::optional<Clock::time_point> t) override;
  std::shared_ptr<Connection> conn() const override;

  // Everything below is used under the engine mutex.
  int64_t id() const { return id_; }
  bool WantsWrite() const {
    return !blocked && !peer_stop && !local_reset &&
           (sent < queued_end || (fin_requested && !fin_sent));
  }
  // Fills `vec` with unsent data from `sent`; returns the count and whether it reaches
  // the end of the queued data.
  std::size_t UnsentVecs(ngtcp2_vec* vec, std::size_t max, bool& all) const;
  void OnAcked(uint64_t end);
  void OnData(std::span<const uint8_t> data, bool fin);
  void OnPeerReset();
  void OnPeerStopSending();
  void OnClosed();
  void DropRecvBuffer();

  std::condition_variable_any cv;
  std::deque<Bytes> recv;
  std::size_t recv_head = 0;  // consumed bytes of recv.front()
  std::size_t recv_size = 0;
  bool recv_fin = false;
  bool peer_reset = false;
  bool peer_stop = false;
  bool local_reset = false;
  bool read_closed = false;
  bool fin_requested = false;
  bool fin_sent = false;
  bool ngtcp2_closed = false;
  bool blocked = false;  // flow-control blocked in the current write round
  std::deque<Bytes> send;
  uint64_t send_base = 0;   // stream offset of send.front()
  uint64_t sent = 0;        // offset handed to ngtcp2
  uint64_t queued_end = 0;  // offset after the last queued byte
  std::optional<Clock::time_point> read_deadline, write_deadline;

 private:
  Status StreamError() const;
  std::shared_ptr<QConn> conn_;
  Engine* engine_;
  const int64_t id_;
};

enum class ConnState { kHandshaking, kReady, kClosed };

class QConn final : public Connection, public std::enable_shared_from_this<QConn> {
 public:
  QConn(std::shared_ptr<Engine> engine, Direction dir, Socket* sock, const SockAddr& remote);
  ~QConn() override;

  const PeerId& local_peer() const override;
  const PeerId& remote_peer() const override { return remote_peer_; }
  const PublicKey& remote_public_key() const override { return remote_key_; }
  Multiaddr local_addr() const override;
  Multiaddr remote_addr() const override { return remote_ma_; }
  Direction direction() const override { return dir_; }
  bool closed() const override { return closed_.load(); }
  uint64_t id() const override { return id_; }
  Result<std::shared_ptr<Stream>> OpenStream(const Ctx& ctx) override;
  void Close() override;

  // Under the engine mutex.
  Status InitClient(const ngtcp2_cid& dcid, std::optional<PeerId> expected);
  Status InitServer(const ngtcp2_pkt_hd& hd);
  // Keep-alive, our connection ID registered with the engine, then the TLS session.
  Status FinishInit(const ngtcp2_cid& scid, bool server);
  // Routes packets addressed to `cid` to this connection.
  void Adopt(const ngtcp2_cid& cid);
  // Feeds one datagram; on a fatal error the connection is closed.
  void OnPacket(const ngtcp2_path& path, std::span<const uint8_t> pkt);
  void OnExpiry();
  // Writes what ngtcp2 has to send; closes the connection on a fatal error.
  void Write();
  ngtcp2_tstamp Expiry() const;
  // Ends the connection: fails streams and waiters, forgets its IDs, reports the close.
  void Terminate(Error reason, bool send_close, uint64_t app_code = 0);

  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  Socket* sock;
  ConnState state = ConnState::kHandshaking;
  std::optional<Error> failure;
  std::optional<PeerId> expected_peer;
  bool verified = false;
  std::map<int64_t, std::shared_ptr<QStream>> streams;
  std::vector<std::string> cids;
  std::condition_variable_any cv;
  Engine* engine() const { return engine_.get(); }

  // Certificate check from GnuTLS (either side).
  int VerifyPeer();
  void SetRemote(PeerId id, PublicKey key);

 private:
  void SendPacket(const ngtcp2_path& path, std::span<const uint8_t> pkt);
  void Fatal(int rv, std::string_view what);
  std::shared_ptr<Engine> engine_;
  const Direction dir_;
  SockAddr remote_;
  Multiaddr remote_ma_;
  PeerId remote_peer_;
  PublicKey remote_key_;
  ngtcp2_path_storage ps_{};
  std::atomic<bool> closed_{false};
  const uint64_t id_;
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(PrivateKey key, Options options);
  ~Engine();
  Status Init();  // certificate, credentials, wake fd, loop thread

  std::mutex mu;
  // Guarded by mu.
  std::vector<std::unique_ptr<Socket>> sockets;
  std::unordered_map<std::string, QConn*> by_cid;
  std::vector<std::shared_ptr<QConn>> conns;
  std::vector<std::function<void()>> upcalls;
  TransportSink* sink = nullptr;
  bool stopping = false;

  const PrivateKey key;
  const PeerId self;
  const Options options;
  gnutls_certificate_credentials_t cred = nullptr;
  std::array<uint8_t, 32> reset_secret{};

  void Wake() { wake_->Wake(); }
  ngtcp2_tstamp Now() const;
  // Under mu: a socket of `family`, preferring a listening one; made when none exists.
  Result<Socket*> SocketFor(int family);
  Result<Socket*> Bind(const SockAddr& addr, bool listening);
  void Register(const std::string& cid, QConn* c);
  void Unregister(const std::string& cid);
  void Stop();

 private:
  void Run(std::stop_token st) noexcept;
  void ReadSocket(Socket& s);
  void Accept(Socket& s, const ngtcp2_path& path, std::span<const uint8_t> pkt);
  std::optional<WakeFd> wake_;
  std::jthread loop_;  // last: joined before the members it uses go away
};

// The ngtcp2 callback table for clients or servers.
const ngtcp2_callbacks& Callbacks(bool server);
std::string CidKey(const uint8_t* data, std::size_t len);
Multiaddr ToMultiaddr(const SockAddr& a);

}  // namespace plovik::p2p::quic

#endif  // PLOVIK_P2P_QUIC_INTERNAL_H_
