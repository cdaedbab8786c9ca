// The only translation unit of the client that includes Boost.Beast: it compiles
// slowly, so everything else sees the small `WsConn` interface.
#include "signaling/websocket.h"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/connect.hpp>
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
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/text.h"

namespace plovik::signaling {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Produces "websocket: <what>: <lower-cased message>". Only system-category codes carry their
// errno, so OS failures such as a refused connect can be matched by number, while Asio, Beast and
// OpenSSL codes cannot.
Error NetError(std::string_view what, const error_code& ec) {
  Error e = Errorf("websocket: {}: {}", what, ToLowerAscii(ec.message()));
  if (ec.category() == boost::system::system_category()) e = e.WithErrno(ec.value());
  return e;
}

// A one-shot hand-over of a result from the I/O thread to a blocked caller.
template <typename T>
class Completion {
 public:
  // The value is emplaced and waiters are notified while `mu_` is held, so `Wait` cannot see the
  // value and return before `notify_all` runs. Returning early would destroy this stack-held
  // object.
  void Set(T v) {
    std::lock_guard lk(mu_);
    value_.emplace(std::move(v));
    cv_.notify_all();
  }
  // The predicate form of wait covers a `Set` that runs before `Wait` starts, and also spurious
  // wake-ups. The value is moved out, so each object yields its result once.
  T Wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;  // Guarded by mu_.
};

// `kTls` picks the layer under the WebSocket: an SSL stream over TCP, or the bare socket. Every
// use of `ws_`, the resolver and the timers happens on `io_`'s thread. Public calls post a lambda
// there and block on a `Completion` that lives on their own stack. That is why lambdas can capture
// locals by reference.
template <bool kTls>
class Conn final : public WsConn {
  using Next = std::conditional_t<kTls, asio::ssl::stream<tcp::socket>, tcp::socket>;
  using Stream = websocket::stream<Next>;

 public:
  // `ssl_` is built in both variants but is configured and used only for TLS. `ws_` is an optional
  // so it can be created after `InitTls`.
  Conn(WsURL url, WsOptions opt)
      : url_(std::move(url)), opt_(std::move(opt)), ssl_(asio::ssl::context::tls_client) {
    if constexpr (kTls) {
      // Before the stream exists: a TLS session copies these settings when it is made.
      init_ = InitTls();
      ws_.emplace(io_, ssl_);
    } else {
      ws_.emplace(io_);
    }
    ws_->read_message_max(opt_.max_message);
    // `run()` does not return while `work_` exists, even with nothing queued. `work_` is declared
    // before `thread_`, so it is in place before the thread starts.
    thread_ = std::jthread([this] { io_.run(); });
  }

  // The steps run in order. First the socket is closed on the I/O thread, so any pending handler
  // fails. Then the work guard is released, so `run()` returns once the queue drains. Only then is
  // the thread joined. Joining while `work_` is still held would block forever.
  ~Conn() override {
    asio::post(io_, [this] { CloseSocket(); });
    work_.reset();
    thread_.join();
  }

  // How the TLS set-up went (always OK for "ws").
  const Status& init() const { return init_; }

 private:
  // Trust anchors: the system's store, plus the configured file.
  Status InitTls() {
    SSL_CTX_set_min_proto_version(ssl_.native_handle(), TLS1_2_VERSION);
    error_code ec;
    ssl_.set_default_verify_paths(ec);
    if (ec) return NetError("tls: system certificate store", ec);
    if (!opt_.ca_file.empty()) {
      ssl_.load_verify_file(opt_.ca_file, ec);
      if (ec) return NetError(fmt::format("tls: load {}", Quote(opt_.ca_file)), ec);
    }
    ssl_.set_verify_mode(asio::ssl::verify_peer);
    return OkStatus();
  }

 public:
  // The deadline is the earlier of `handshake_timeout` from now and `ctx`'s deadline. For example,
  // with a 5 s time-out and a context ending in 100 ms, the timer fires at 100 ms. A cancel aborts
  // only while `opening_` is set, so a late cancel does not close a connection that already
  // opened.
  Status Open(const Ctx& ctx) {
    Completion<Status> done;
    const Clock::time_point limit = Clock::now() + opt_.handshake_timeout;
    Clock::time_point deadline = limit;
    if (auto d = ctx.Deadline(); d && *d < deadline) deadline = *d;
    asio::post(io_, [this, &done, deadline] { StartOpen(done, deadline); });
    Status s;
    {
      OnCancel on_cancel(ctx, [this] {
        asio::post(io_, [this] {
          if (opening_) Abort();
        });
      });
      s = done.Wait();
    }
    // Success, or a failure without an abort, is returned as is. After an abort, the raw error
    // only reflects the forced close, so it is replaced. If `ctx` has ended, the context's
    // sentinel is used; otherwise the handshake timer fired, which gives `kIOTimeout`.
    if (s || !aborted_) return s;
    // Cut short: by the caller's context, or by the handshake time-out.
    const std::string where = "websocket: dial " + url_.host + ":" + url_.port + ": ";
    if (Status c = ctx.Err(); !c) {
      const Sentinel& why = c.error().Is(kCanceled) ? kCanceled : kDeadlineExceeded;
      return Error(why, where + why.text);
    }
    return Error(kIOTimeout, where + kIOTimeout.text);
  }

  // The callback is installed on the I/O thread, and this call waits for that. A later `Read`,
  // posted after it, therefore already sees the observers.
  void SetControlHandlers(ControlFn on_ping, ControlFn on_pong) override {
    Completion<bool> done;
    asio::post(io_, [&] {
      ws_->control_callback([this, ping = std::move(on_ping), pong = std::move(on_pong)](
                                websocket::frame_type kind, beast::string_view payload) {
        const std::string_view p(payload.data(), payload.size());
        if (kind == websocket::frame_type::ping && ping) ping(p);
        if (kind == websocket::frame_type::pong && pong) pong(p);
      });
      done.Set(true);
    });
    done.Wait();
  }

  // `rbuf_` is cleared before and after each read, so no message carries bytes from an earlier
  // one. `got_binary()` describes the message that was just read. Failures go through `OpError`,
  // so a local close or a write time-out is reported as such.
  Result<WsMessage> Read() override {
    Completion<Result<WsMessage>> done;
    asio::post(io_, [&] {
      rbuf_.clear();
      ws_->async_read(rbuf_, [&](error_code ec, size_t) {
        if (ec) {
          done.Set(OpError("read", ec));
          return;
        }
        WsMessage m{beast::buffers_to_string(rbuf_.data()), ws_->got_binary()};
        rbuf_.clear();
        done.Set(std::move(m));
      });
    });
    return done.Wait();
  }

  // `text` is captured as a view. This holds only because `Write` blocks until the write
  // completes. Text mode is set on every call because the mode is kept by the stream.
  Status WriteText(std::string_view text, Clock::duration timeout) override {
    return Write("write", timeout, [this, text](auto handler) {
      ws_->text(true);
      ws_->async_write(asio::buffer(text.data(), text.size()),
                       [h = std::move(handler)](error_code ec, size_t) { h(ec); });
    });
  }

  Status Ping(Clock::duration timeout) override {
    return Write("ping", timeout,
                 [this](auto handler) { ws_->async_ping({}, std::move(handler)); });
  }

  // `closed_` flips once under `mu_`, so only the first call succeeds. The actual close is posted
  // and may happen after this returns. Pending calls then fail, and `OpError` reports them as "use
  // of closed network connection".
  Status Close() override {
    {
      std::lock_guard lk(mu_);
      if (closed_) {
        return Error(kClosed, "websocket: close: use of closed network connection");
      }
      closed_ = true;
    }
    asio::post(io_, [this] { CloseSocket(); });
    return OkStatus();
  }

 private:
  tcp::socket& Socket() { return beast::get_lowest_layer(*ws_); }

  // Cancelling the resolver as well lets an abort end the opening while it is still resolving, not
  // only once a socket exists.
  void CloseSocket() {
    error_code ignored;
    resolver_.cancel();
    Socket().close(ignored);
  }

  bool closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }

  // The error of a read or write, telling a local close or time-out from the network's.
  Error OpError(std::string_view what, const error_code& ec) {
    // A time-out is checked first because it closes the socket without setting `closed_`. The flag
    // is never cleared, so every later read or write on this connection also reports a time-out.
    if (write_timed_out_) return Error(kIOTimeout, fmt::format("websocket: {}: i/o timeout", what));
    if (closed()) {
      return Error(kClosed, fmt::format("websocket: {}: use of closed network connection", what));
    }
    return NetError(what, ec);
  }

  // Runs one write-side operation with a deadline; `start` begins it on the I/O thread
  // and calls the handler it is given on completion.
  template <typename Start>
  Status Write(std::string_view what, Clock::duration timeout, Start start) {
    // A cancel cannot recall a timer handler that is already queued. The shared `finished` flag
    // stops such a handler from closing the socket after the write has completed. `wtimer_` is one
    // member shared by all writes, so only one write may run at a time.
    Completion<Status> done;
    asio::post(io_, [&] {
      auto finished = std::make_shared<bool>(false);
      wtimer_.expires_after(timeout);
      wtimer_.async_wait([this, finished](error_code ec) {
        if (ec || *finished) return;
        write_timed_out_ = true;
        CloseSocket();
      });
      start([this, finished, &done, what](error_code ec) {
        *finished = true;
        wtimer_.cancel();
        done.Set(ec ? Status(OpError(what, ec)) : OkStatus());
      });
    });
    return done.Wait();
  }

  // The opening runs as a chain: resolve, connect, then TLS when `kTls`, then the upgrade. Every
  // failure ends in `FinishOpen`. The timer aborts only if the chain is still running when it
  // fires.
  void StartOpen(Completion<Status>& done, Clock::time_point deadline) {
    opening_ = true;
    timer_.expires_at(deadline);
    timer_.async_wait([this](error_code ec) {
      if (!ec && opening_) Abort();
    });
    resolver_.async_resolve(
        url_.host, url_.port, [this, &done](error_code ec, const tcp::resolver::results_type& r) {
          if (ec) return FinishOpen(done, NetError("resolve " + url_.host, ec));
          asio::async_connect(Socket(), r, [this, &done](error_code cec, const tcp::endpoint&) {
            if (cec) {
              return FinishOpen(done, NetError("dial " + url_.host + ":" + url_.port, cec));
            }
            if constexpr (kTls) {
              StartTls(done);
            } else {
              StartUpgrade(done);
            }
          });
        });
  }

  void StartTls(Completion<Status>& done) {
    SSL* ssl = ws_->next_layer().native_handle();
    error_code not_ip;
    asio::ip::make_address(url_.host, not_ip);
    // IP addresses are checked against the certificate's IP entries and get no SNI.
    const bool name_ok =
        not_ip ? SSL_set_tlsext_host_name(ssl, url_.host.c_str()) == 1 &&
                     SSL_set1_host(ssl, url_.host.c_str()) == 1
               : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url_.host.c_str()) == 1;
    if (!name_ok) return FinishOpen(done, Errorf("websocket: tls: set peer name {}", url_.host));
    ws_->next_layer().async_handshake(asio::ssl::stream_base::client, [this, &done](error_code ec) {
      if (!ec) return StartUpgrade(done);
      Error e = NetError("tls handshake", ec);
      // Say which check refused the certificate ("hostname mismatch", ...).
      const long verify = SSL_get_verify_result(ws_->next_layer().native_handle());
      if (verify != X509_V_OK)
        e = e.WrapAs(e.message() + ": " + X509_verify_cert_error_string(verify));
      FinishOpen(done, e);
    });
  }

  // The Host header carries `host_header`, so it keeps brackets and an explicit port, for example
  // "[::1]:9".
  void StartUpgrade(Completion<Status>& done) {
    ws_->async_handshake(url_.host_header, url_.target, [this, &done](error_code ec) {
      if (ec) return FinishOpen(done, NetError("handshake", ec));
      FinishOpen(done, OkStatus());
    });
  }

  // `opening_` is cleared first, so a queued cancel or timer handler no longer aborts a connection
  // that has finished.
  void FinishOpen(Completion<Status>& done, Status s) {
    opening_ = false;
    timer_.cancel();
    done.Set(std::move(s));
  }

  // Recording the abort lets `Open` replace the error from the forced close with a time-out or
  // context error.
  void Abort() {
    aborted_ = true;
    CloseSocket();
  }

  const WsURL url_;
  const WsOptions opt_;
  Status init_;
  asio::io_context io_;
  asio::ssl::context ssl_;
  std::optional<Stream> ws_;
  tcp::resolver resolver_{io_};
  asio::steady_timer timer_{io_};
  asio::steady_timer wtimer_{io_};
  beast::flat_buffer rbuf_;
  // I/O thread only.
  bool opening_ = false;
  bool write_timed_out_ = false;
  // Written on the I/O thread before the opening completes, read by the opener after.
  bool aborted_ = false;
  std::mutex mu_;
  bool closed_ = false;  // Guarded by mu_.
  // `thread_` is declared last, so every member above it is built before `io_.run()` begins.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::jthread thread_;  // last: runs `io_` over the members above
};

// Accepts only an unsigned decimal number from 1 to 65535 with nothing after it. For example, "0",
// "99999", "+80" and "8a" fail.
bool ParsePort(std::string_view s, std::string& out) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < 1 || v > 65535) {
    return false;
  }
  out = std::string(s);
  return true;
}

}  // namespace

Result<WsURL> ParseWsURL(std::string_view url) {
  auto bad = [&](std::string_view why) {
    return Error(fmt::format("websocket: bad url {}: {}", Quote(url), why));
  };
  WsURL u;
  std::string_view rest = TrimSpace(url);
  const size_t colon = rest.find("://");
  if (colon == std::string_view::npos) return bad("missing scheme");
  const std::string scheme = ToLowerAscii(rest.substr(0, colon));
  if (scheme == "wss") {
    u.tls = true;
  } else if (scheme != "ws") {
    return bad("scheme must be ws or wss");
  }
  rest.remove_prefix(colon + 3);
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  if (authority.find('@') != std::string_view::npos) return bad("user info is not supported");
  std::string_view port;
  // A bracketed host ends at ']', and only ":port" may follow it. This lets an IPv6 address
  // contain colons.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad("missing ]");
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("junk after ]");
      port = after.substr(1);
      if (port.empty()) return bad("empty port");
    }
  } else {
    // Only the last colon separates host from port. "h:0" gives port "0", which is then refused,
    // and a bare ":80" leaves the host empty.
    const size_t c = authority.rfind(':');
    u.host = std::string(authority.substr(0, c));
    if (c != std::string_view::npos) {
      port = authority.substr(c + 1);
      if (port.empty()) return bad("empty port");
    }
  }
  if (u.host.empty()) return bad("missing host");
  if (port.empty()) {
    u.port = u.tls ? "443" : "80";
  } else if (!ParsePort(port, u.port)) {
    return bad("invalid port");
  }
  u.host_header = std::string(authority);
  const size_t hash = rest.find('#');
  u.target = std::string(rest.substr(0, hash));
  // An empty target becomes "/", and one that starts with a query gets "/" in front: "?q" becomes
  // "/?q".
  if (u.target.empty() || u.target.front() == '?') u.target.insert(0, "/");
  return u;
}

// The TLS set-up result is checked before dialing, so a CA file that fails to load is reported
// without opening a connection. On any failure the `Conn` is destroyed, which stops and joins its
// thread.
Result<std::unique_ptr<WsConn>> WsConn::Dial(const Ctx& ctx, std::string_view url,
                                             const WsOptions& opt) {
  Result<WsURL> u = ParseWsURL(url);
  if (!u) return u.error();
  if (u->tls) {
    auto c = std::make_unique<Conn<true>>(*std::move(u), opt);
    if (!c->init()) return c->init().error();
    if (Status s = c->Open(ctx); !s) return s.error();
    return std::unique_ptr<WsConn>(std::move(c));
  }
  auto c = std::make_unique<Conn<false>>(*std::move(u), opt);
  if (Status s = c->Open(ctx); !s) return s.error();
  return std::unique_ptr<WsConn>(std::move(c));
}

}  // namespace plovik::signaling
