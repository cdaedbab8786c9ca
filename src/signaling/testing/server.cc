// The server's only translation unit that includes Boost.Beast. Everything runs on
// one I/O thread: the acceptor, every connection and the room logic; the test hooks
// post their work to it.
#include "signaling/testing/server.h"

#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/text.h"

namespace plovik::signaling::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Lets Impl hold plain and TLS sessions in one map. Its methods are called from the I/O thread.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual void Start() = 0;
  virtual void Send(std::string data, bool binary) = 0;
  virtual void Drop() = 0;
};

}  // namespace

// State shared by the I/O thread and test threads. Sessions, rooms and IDs are touched only by the
// I/O thread; `received`, `open` and `pings` are guarded by `mu` and signalled through `cv` for
// the Wait methods.
struct SignalServer::Impl {
  explicit Impl(ServerOptions o) : opt(std::move(o)), rooms(opt.rooms) {}

  void Log(std::string_view line) const {
    if (opt.log) opt.log(line);
  }
  template <typename... Args>
  void Logf(fmt::format_string<Args...> f, Args&&... args) const {
    if (opt.log) opt.log(fmt::format(f, std::forward<Args>(args)...));
  }

  void Accept();
  // `sessions` is changed without the lock because only the I/O thread touches it; the lock covers
  // only the counter that waiters read.
  void OnOpen(uint64_t id, std::shared_ptr<SessionBase> s) {
    sessions[id] = std::move(s);
    std::lock_guard lk(mu);
    open++;
    cv.notify_all();
  }
  void OnMessage(uint64_t id, const std::string& data, bool binary) {
    Result<Envelope> e = DecodeEnvelope(data);
    // Binary and undecodable messages are only logged; they are neither recorded nor passed to the
    // rooms.
    if (binary || !e) {
      Logf("signal server: conn {}: dropped {} message of {} bytes", id,
           binary ? "binary" : "undecodable", data.size());
      return;
    }
    Logf("signal server: conn {}: {} role={} room={} client={}", id, e->Type, e->Role, e->Room,
         e->ClientID);
    {
      // Recording happens before dispatch, so a waiter sees an envelope even when the rooms
      // produce no answer to it.
      std::lock_guard lk(mu);
      received.push_back({id, *e});
      cv.notify_all();
    }
    Dispatch(rooms.OnEnvelope(id, *e, Clock::now()));
  }
  void OnClosed(uint64_t id) {
    // Only sessions registered by OnOpen are counted down, so `open` matches the number of
    // upgraded, still-open sessions.
    if (sessions.erase(id) == 0) return;
    Logf("signal server: conn {} closed", id);
    {
      std::lock_guard lk(mu);
      open--;
      cv.notify_all();
    }
    Dispatch(rooms.OnDisconnect(id));
  }
  void OnPing() {
    std::lock_guard lk(mu);
    pings++;
    cv.notify_all();
  }
  void Dispatch(const std::vector<Outgoing>& out) {
    // While `dropping` is set, room answers such as leave notices are discarded.
    if (dropping) return;
    for (const Outgoing& o : out) {
      auto it = sessions.find(o.conn);
      // Answers for connections that have already closed are skipped.
      if (it == sessions.end()) continue;
      Logf("signal server: conn {} <- {} {}", o.conn, o.env.Type, o.env.Code);
      it->second->Send(EncodeEnvelope(o.env), false);
    }
  }
  // Runs `fn` on the I/O thread and waits for it.
  template <typename Fn>
  void Run(Fn fn) {
    std::mutex m;
    std::condition_variable c;
    bool done = false;
    asio::post(io, [&] {
      fn();
      std::lock_guard lk(m);
      done = true;
      c.notify_all();
    });
    std::unique_lock lk(m);
    c.wait(lk, [&] { return done; });
  }

  const ServerOptions opt;
  asio::io_context io;
  // Set only when TLS files are configured; whether it is set decides which Session type Accept
  // builds.
  std::optional<asio::ssl::context> ssl;
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  // I/O thread only.
  Rooms rooms;
  // Connection IDs start at 1 and are never reused; the rooms use them as `conn`.
  uint64_t next_id = 1;
  bool dropping = false;  // closing everything: nobody is told about the others
  std::map<uint64_t, std::shared_ptr<SessionBase>> sessions;
  mutable std::mutex mu;
  mutable std::condition_variable_any cv;
  // Guarded by mu.
  std::vector<Received> received;
  size_t open = 0;
  uint64_t pings = 0;
  // Keeps io.run() going while no operation is pending; the destructor resets it before stopping.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::jthread thread;  // last: runs `io` over the members above
};

namespace {

// One WebSocket connection, over TLS when kTls is true. Each async handler holds a shared_ptr to
// the session, so the session outlives its pending operations after `sessions` lets go of it.
template <bool kTls>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<kTls>> {
  using Next = std::conditional_t<kTls, asio::ssl::stream<tcp::socket>, tcp::socket>;

 public:
  Session(SignalServer::Impl& srv, tcp::socket sock, uint64_t id)
      : srv_(srv), id_(id), ws_(Make(srv, std::move(sock))), ping_timer_(srv.io) {}

  // With TLS, the WebSocket upgrade starts only after the TLS handshake succeeds; a handshake
  // error drops the connection.
  void Start() override {
    if constexpr (kTls) {
      ws_.next_layer().async_handshake(asio::ssl::stream_base::server,
                                       [self = this->shared_from_this()](error_code ec) {
                                         if (ec) return self->Fail("tls handshake", ec);
                                         self->Upgrade();
                                       });
    } else {
      Upgrade();
    }
  }

  // Messages are queued and written one at a time because a WebSocket stream allows only one
  // outstanding write; `writing_` marks a write in flight.
  void Send(std::string data, bool binary) override {
    if (closed_) return;
    queue_.emplace_back(std::move(data), binary);
    if (!writing_) WriteNext();
  }

  // Closes the socket; the connection's pending reads and writes end with errors.
  void Drop() override {
    // `closed_` makes Drop idempotent. Operations still pending end with errors, call Fail and
    // then return here without effect.
    if (closed_) return;
    closed_ = true;
    error_code ignored;
    // Closing the TCP socket under the stream works the same for both variants and ends any
    // pending read, write or handshake.
    beast::get_lowest_layer(ws_).close(ignored);
    ping_timer_.cancel();
    // Only sessions that finished the upgrade were registered with OnOpen, so only they are
    // reported closed.
    if (open_) srv_.OnClosed(id_);
  }

 private:
  static websocket::stream<Next> Make(SignalServer::Impl& srv, tcp::socket sock) {
    if constexpr (kTls) {
      return websocket::stream<Next>(std::move(sock), *srv.ssl);
    } else {
      return websocket::stream<Next>(std::move(sock));
    }
  }

  void Upgrade() {
    // Messages over 1 << 20 = 1048576 bytes fail the read and drop the connection.
    ws_.read_message_max(1 << 20);
    // Counts pings sent by the client, which WaitClientPings waits on.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) srv_.OnPing();
    });
    ws_.async_accept([self = this->shared_from_this()](error_code ec) {
      if (ec) return self->Fail("upgrade", ec);
      self->open_ = true;
      self->srv_.OnOpen(self->id_, self);
      // With `silent` set, nothing is read, so client messages are never recorded or answered,
      // while pings from the server still go out.
      if (!self->srv_.opt.silent) self->Read();
      self->SchedulePing();
    });
  }

  void Read() {
    ws_.async_read(buf_, [self = this->shared_from_this()](error_code ec, size_t) {
      if (ec) return self->Fail("read", ec);
      // The message is copied out and the buffer cleared before the next read; got_binary() still
      // describes this message.
      const std::string data = beast::buffers_to_string(self->buf_.data());
      self->buf_.clear();
      self->srv_.OnMessage(self->id_, data, self->ws_.got_binary());
      // OnMessage can end in a Drop of this session, so reading continues only while it is open.
      if (!self->closed_) self->Read();
    });
  }

  void WriteNext() {
    if (queue_.empty() || closed_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    // The frame type is set per message, so text and binary messages can be mixed in one queue.
    ws_.binary(queue_.front().second);
    ws_.async_write(asio::buffer(queue_.front().first),
                    [self = this->shared_from_this()](error_code ec, size_t) {
                      if (ec) return self->Fail("write", ec);
                      // The front element is removed only after its write finishes, because the
                      // buffer points into it. Pushing to the back of a deque keeps references to
                      // existing elements valid.
                      self->queue_.pop_front();
                      self->WriteNext();
                    });
  }

  void SchedulePing() {
    // A zero or negative interval disables pings. Each ping is scheduled only after the previous
    // one succeeds, so a failed ping ends the chain.
    if (srv_.opt.ping_interval <= Clock::duration::zero() || closed_) return;
    ping_timer_.expires_after(srv_.opt.ping_interval);
    ping_timer_.async_wait([self = this->shared_from_this()](error_code ec) {
      if (ec || self->closed_) return;
      self->ws_.async_ping({}, [self](error_code pec) {
        if (!pec) self->SchedulePing();
      });
    });
  }

  void Fail(std::string_view what, const error_code& ec) {
    // Only the first failure is logged; errors from operations cancelled by Drop come after
    // `closed_` is set.
    if (!closed_)
      srv_.Logf("signal server: conn {}: {}: {}", id_, what, ToLowerAscii(ec.message()));
    Drop();
  }

  SignalServer::Impl& srv_;
  const uint64_t id_;
  websocket::stream<Next> ws_;
  asio::steady_timer ping_timer_;
  beast::flat_buffer buf_;
  std::deque<std::pair<std::string, bool>> queue_;
  bool writing_ = false;
  bool open_ = false;
  bool closed_ = false;
};

}  // namespace

void SignalServer::Impl::Accept() {
  // The next accept is queued after each result. An accept error stops the loop only once the
  // acceptor is closed, as happens in the destructor.
  acceptor.async_accept([this](error_code ec, tcp::socket sock) {
    if (ec) {
      if (ec != asio::error::operation_aborted) Logf("signal server: accept: {}", ec.message());
      if (!acceptor.is_open()) return;
    } else {
      const uint64_t id = next_id++;
      error_code ig;
      // Errors from remote_endpoint are ignored; only the log line depends on it.
      Logf("signal server: conn {} from {}", id, sock.remote_endpoint(ig).address().to_string());
      std::shared_ptr<SessionBase> s;
      if (ssl) {
        s = std::make_shared<Session<true>>(*this, std::move(sock), id);
      } else {
        s = std::make_shared<Session<false>>(*this, std::move(sock), id);
      }
      s->Start();
    }
    Accept();
  });
}

Result<std::unique_ptr<SignalServer>> SignalServer::Start(ServerOptions opt) {
  auto impl = std::make_unique<Impl>(std::move(opt));
  const std::string& listen = impl->opt.listen;
  // The last colon separates the port, so IPv6 works: "[::1]:8443" gives host "::1" and port 8443
  // after the brackets are stripped.
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos)
    return Errorf("signal server: listen {}: missing port", Quote(listen));
  std::string host = listen.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  error_code ec;
  const asio::ip::address addr = asio::ip::make_address(host, ec);
  if (ec) return Errorf("signal server: listen {}: not an IP address", Quote(listen));
  int port = -1;
  const std::string_view digits = std::string_view(listen).substr(colon + 1);
  // The whole tail must be digits: "80x" and an empty port are rejected, and "-1" parses but fails
  // the range check. Port 0 asks the system for a free port.
  const auto [end, perr] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (perr != std::errc() || end != digits.data() + digits.size()) port = -1;
  if (port < 0 || port > 65535) return Errorf("signal server: listen {}: bad port", Quote(listen));
  // Either file alone turns TLS on, and the other, empty path then fails to load.
  const bool tls = !impl->opt.tls_cert_file.empty() || !impl->opt.tls_key_file.empty();
  if (tls) {
    impl->ssl.emplace(asio::ssl::context::tls_server);
    impl->ssl->use_certificate_chain_file(impl->opt.tls_cert_file, ec);
    if (ec) return Errorf("signal server: tls certificate: {}", ToLowerAscii(ec.message()));
    impl->ssl->use_private_key_file(impl->opt.tls_key_file, asio::ssl::context::pem, ec);
    if (ec) return Errorf("signal server: tls key: {}", ToLowerAscii(ec.message()));
  }
  const tcp::endpoint ep(addr, static_cast<uint16_t>(port));
  tcp::acceptor& a = impl->acceptor;
  if (a.open(ep.protocol(), ec); ec) return Errorf("signal server: socket: {}", ec.message());
  a.set_option(asio::socket_base::reuse_address(true), ec);
  if (a.bind(ep, ec); ec) {
    return Errorf("signal server: listen {}: {}", listen, ToLowerAscii(ec.message()));
  }
  if (a.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return Errorf("signal server: listen {}: {}", listen, ToLowerAscii(ec.message()));
  }
  // The actual port is read back here, which matters when port 0 was requested.
  impl->port = a.local_endpoint().port();
  impl->Accept();
  Impl* raw = impl.get();
  // The first accept was queued above, so it is waiting as soon as the thread runs `io`.
  impl->thread = std::jthread([raw] { raw->io.run(); });
  return std::make_unique<SignalServer>(Key{}, std::move(impl));
}

SignalServer::SignalServer(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SignalServer::~SignalServer() {
  // Shutdown runs on the I/O thread with `dropping` set, so no leave notices go out. The map is
  // copied because Drop leads to OnClosed, which erases from it.
  impl_->Run([this] {
    error_code ig;
    impl_->acceptor.close(ig);
    impl_->dropping = true;
    auto sessions = impl_->sessions;
    for (auto& [id, s] : sessions)
      s->Drop();
  });
  // Releasing the work guard and stopping `io` lets run() return so the thread can be joined.
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t SignalServer::port() const {
  return impl_->port;
}

std::string SignalServer::url() const {
  const asio::ip::address a = impl_->acceptor.local_endpoint().address();
  const std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return fmt::format("{}://{}:{}/ws", impl_->ssl ? "wss" : "ws", host, impl_->port);
}

std::vector<Received> SignalServer::received() const {
  std::lock_guard lk(impl_->mu);
  return impl_->received;
}

Result<Received> SignalServer::WaitReceived(const Ctx& ctx, std::string_view type,
                                            size_t nth) const {
  std::unique_lock lk(impl_->mu);
  std::optional<Received> found;
  // `nth` is zero-based among recorded envelopes of `type`, counted from the server's start: nth 1
  // waits for the second "join". If the wait ends without a match, the context's error is
  // returned.
  ctx.Wait(impl_->cv, lk, [&] {
    size_t seen = 0;
    for (const Received& r : impl_->received) {
      if (r.env.Type != type) continue;
      if (seen++ == nth) {
        found = r;
        return true;
      }
    }
    return false;
  });
  if (found) return *found;
  return ctx.Err().error();
}

size_t SignalServer::connections() const {
  std::lock_guard lk(impl_->mu);
  return impl_->open;
}

Status SignalServer::WaitConnections(const Ctx& ctx, size_t n) const {
  std::unique_lock lk(impl_->mu);
  // Counts only upgraded, still-open connections.
  if (ctx.Wait(impl_->cv, lk, [&] { return impl_->open >= n; })) return OkStatus();
  return ctx.Err();
}

uint64_t SignalServer::client_pings() const {
  std::lock_guard lk(impl_->mu);
  return impl_->pings;
}

Status SignalServer::WaitClientPings(const Ctx& ctx, uint64_t n) const {
  std::unique_lock lk(impl_->mu);
  if (ctx.Wait(impl_->cv, lk, [&] { return impl_->pings >= n; })) return OkStatus();
  return ctx.Err();
}

void SignalServer::SendToAll(const Envelope& e) {
  SendRawToAll(EncodeEnvelope(e), false);
}

void SignalServer::SendRawToAll(std::string data, bool binary) {
  // Captures `data` by reference, which works because Run waits. Each session gets its own copy,
  // since Send takes its data by value.
  impl_->Run([&] {
    for (auto& [id, s] : impl_->sessions)
      s->Send(data, binary);
  });
}

void SignalServer::DropAll() {
  impl_->Run([this] {
    // Leave notices are suppressed while dropping. The flag is reset afterwards, and the acceptor
    // stays open, so new connections are served as before.
    impl_->dropping = true;
    auto sessions = impl_->sessions;
    for (auto& [id, s] : sessions)
      s->Drop();
    impl_->dropping = false;
  });
}

}  // namespace plovik::signaling::testing
