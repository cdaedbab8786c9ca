/*
 * TCP transport over nonblocking POSIX sockets, providing dialing, listening and a `TCPConn`
 * stream that implements the session `Conn` with read deadlines. Each blocking step is a loop of a
 * nonblocking call followed by `poll` on the socket plus a wake descriptor, so `Close`, a deadline
 * change or a cancelled context interrupts the wait by firing that descriptor. Deadlines are kept
 * as atomic nanosecond counts, with the largest int64 meaning none. `Dial` tries each resolved
 * address in turn and wraps the first connected socket in a unified session labelled direct.
 */
#include "transport/tcp/tcp.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

namespace plovik::tcp {
namespace {

// Means no deadline; `ToNs`, `PollMs` and `Past` all test for it.
constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

int64_t ToNs(std::optional<Clock::time_point> t) {
  if (!t) return kNoDeadline;
  // Nanoseconds since the clock's epoch, compared only against `Clock::now()` converted the same
  // way.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count();
}

// poll(2) milliseconds until `deadline_ns` (rounded up), -1 without one, 0 when past.
int PollMs(int64_t deadline_ns) {
  if (deadline_ns == kNoDeadline) return -1;
  const int64_t now = ToNs(Clock::now());
  if (now >= deadline_ns) return 0;
  // Rounds up so a wait never ends just before the deadline: 1.5 ms left gives (1500000 + 999999)
  // / 1000000 = 2 ms. The cap keeps the count within `int`.
  return static_cast<int>(std::min<int64_t>((deadline_ns - now + 999999) / 1000000, 1 << 30));
}

bool Past(int64_t deadline_ns) {
  return deadline_ns != kNoDeadline && ToNs(Clock::now()) >= deadline_ns;
}

// Waits until `fd` has `events` or `wake` fires (which is drained). False on a poll error.
bool WaitFd(int fd, short events, const WakeFd& wake, int timeout_ms) {
  pollfd fds[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
  int r = ::poll(fds, 2, timeout_ms);
  // An interrupted poll counts as success so the caller retries its operation; other poll errors
  // leave `errno` for the caller's message.
  if (r < 0) return errno == EINTR;
  // Draining the wake descriptor keeps an earlier wake from ending the next wait at once.
  if (fds[1].revents != 0) wake.Drain();
  return true;
}

std::string SockaddrText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    port = ntohs(a.sin_port);
    return fmt::format("{}:{}", host, port);
  }
  if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    port = ntohs(a.sin6_port);
    // An IPv4 address mapped into IPv6, as a dual-stack listener reports IPv4 peers, is printed in
    // IPv4 form from its last four bytes.
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
      inet_ntop(AF_INET, reinterpret_cast<const uint8_t*>(&a.sin6_addr) + 12, host, sizeof host);
      return fmt::format("{}:{}", host, port);
    }
    inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
    // Brackets keep the IPv6 colons apart from the port, the same form `SplitHostPort` accepts.
    return fmt::format("[{}]:{}", host, port);
  }
  return "?";
}

std::string LocalText(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return SockaddrText(ss);
}

std::string PeerText(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return SockaddrText(ss);
}

// Sends small writes at once rather than batching them, sets the send buffer size, and enables
// keepalive probes so a vanished peer is eventually detected.
void SetupConn(int fd) {
  const int one = 1;
  const int sndbuf = kSendBufferBytes;
  const int idle = kKeepAliveIdleSeconds;
  const int intvl = kKeepAliveIntervalSeconds;
  const int cnt = kKeepAliveProbes;
  // Failures leave the platform defaults, which still work.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
}

struct HostPort {
  std::string host;
  std::string port;
};

Result<HostPort> SplitHostPort(std::string_view addr) {
  // The last colon separates the port, so "[::1]:80" gives host "::1" and port "80", while "a:b:c"
  // fails because an unbracketed host may not contain a colon. An empty host, as in ":8080", is
  // allowed.
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) {
    return Errorf("address {}: missing port in address", addr);
  }
  std::string_view host = addr.substr(0, colon);
  std::string_view port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Errorf("address {}: too many colons in address", addr);
  }
  if (port.empty()) return Errorf("address {}: missing port in address", addr);
  return HostPort{std::string(host), std::string(port)};
}

using AddrInfo = Unique<addrinfo, freeaddrinfo>;

Result<AddrInfo> Resolve(const HostPort& hp, bool passive, std::string_view op,
                         std::string_view addr) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* res = nullptr;
  // An empty host passes null to `getaddrinfo`, which yields the wildcard address when passive and
  // the loopback address otherwise.
  const int rc =
      ::getaddrinfo(hp.host.empty() ? nullptr : hp.host.c_str(), hp.port.c_str(), &hints, &res);
  if (rc != 0) {
    return Errorf("{} tcp {}: lookup {}: {}", op, addr, hp.host, ::gai_strerror(rc));
  }
  return AddrInfo(res);
}

Result<ScopedFd> ConnectOne(const Ctx& ctx, const addrinfo& ai, const WakeFd& wake,
                            std::string_view addr) {
  ScopedFd fd(
      ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
  if (!fd) return ErrnoError(fmt::format("dial tcp {}: socket", addr), errno);
  // A nonblocking connect may complete at once; otherwise `EINPROGRESS` means the outcome comes
  // later, and the socket turns writable when it does.
  if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) return ErrnoError(fmt::format("dial tcp {}: connect", addr), errno);
  for (;;) {
    // Checked every round, so a cancellation that fires the wake descriptor ends the attempt with
    // the context's error.
    if (Status st = ctx.Err(); !st) return st.error().Wrap(fmt::format("dial tcp {}", addr));
    pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {wake.fd(), POLLIN, 0}};
    const int r = ::poll(fds, 2, ctx.PollTimeoutMs());
    if (r < 0 && errno != EINTR) return ErrnoError(fmt::format("dial tcp {}: poll", addr), errno);
    // A poll timeout, an interrupted poll or a wake without socket readiness all go back to the
    // context check.
    if (r <= 0 || fds[0].revents == 0) continue;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return ErrnoError(fmt::format("dial tcp {}: connect", addr), err);
    return fd;
  }
}

}  // namespace

// The address texts are read once, so each error message reuses the same label without further
// system calls.
TCPConn::TCPConn(ScopedFd fd, WakeFd read_wake, WakeFd write_wake)
    : fd_(std::move(fd)),
      read_wake_(std::move(read_wake)),
      write_wake_(std::move(write_wake)),
      local_(LocalText(fd_.get())),
      remote_(PeerText(fd_.get())),
      label_(local_ + "->" + remote_),
      read_deadline_ns_(kNoDeadline) {}

Result<std::shared_ptr<TCPConn>> TCPConn::FromFd(ScopedFd fd) {
  SetupConn(fd.get());
  // Separate wake descriptors for reads and writes let a deadline change wake only a waiting read,
  // while `Close` fires both.
  Result<WakeFd> rw = WakeFd::Open();
  if (!rw) return rw.error().Wrap("tcp");
  Result<WakeFd> ww = WakeFd::Open();
  if (!ww) return ww.error().Wrap("tcp");
  return std::make_shared<TCPConn>(std::move(fd), std::move(*rw), std::move(*ww));
}

Error TCPConn::Failure(std::string_view op, int code) const {
  return ErrnoError(fmt::format("{} tcp {}", op, label_), code);
}

Result<size_t> TCPConn::Read(std::span<uint8_t> buf) {
  for (;;) {
    // Checked each round, so a read woken by `Close` returns the closed error instead of retrying.
    if (closed_.load()) return Error(kClosed).Wrap(fmt::format("read tcp {}", label_));
    const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
    if (n > 0) return static_cast<size_t>(n);
    // `recv` returning 0 means the peer shut down its side of the stream.
    if (n == 0) return kEOF;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Failure("read", errno);
    const int64_t deadline = read_deadline_ns_.load();
    // The deadline is reloaded each round, so one set during the wait takes effect; a timeout
    // leaves the connection open for later reads.
    if (Past(deadline)) {
      return Error(session::kTimeout).Wrap(fmt::format("read tcp {}", label_));
    }
    if (!WaitFd(fd_.get(), POLLIN, read_wake_, PollMs(deadline))) return Failure("read", errno);
  }
}

Status TCPConn::Write(std::span<const uint8_t> data) {
  // `write_mu_` serialises whole writes, so framed messages from several tasks never interleave on
  // the socket.
  std::lock_guard lk(write_mu_);
  while (!data.empty()) {
    if (closed_.load()) return Error(kClosed).Wrap(fmt::format("write tcp {}", label_));
    // `MSG_NOSIGNAL` makes a write to a departed peer return an error instead of raising SIGPIPE;
    // a partial send just advances the span.
    const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data = data.subspan(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Failure("write", errno);
    // Writes have no deadline and wait until the socket has room or `Close` fires the write wake.
    if (!WaitFd(fd_.get(), POLLOUT, write_wake_, -1)) return Failure("write", errno);
  }
  return {};
}

Status TCPConn::Close() {
  // Only the first call shuts the socket down; later ones return success at once.
  if (closed_.exchange(true)) return {};
  // Shutting down (rather than closing) wakes tasks blocked on the socket without
  // letting the descriptor number be reused under them; it is closed with the object.
  ::shutdown(fd_.get(), SHUT_RDWR);
  read_wake_.Wake();
  write_wake_.Wake();
  return {};
}

Status TCPConn::SetReadDeadline(std::optional<Clock::time_point> t) {
  read_deadline_ns_.store(ToNs(t));
  read_wake_.Wake();
  return {};
}

Result<std::shared_ptr<TCPConn>> DialConn(const Ctx& ctx, std::string_view address) {
  Result<HostPort> hp = SplitHostPort(address);
  if (!hp) return hp.error();
  // A context that is already done fails before any lookup.
  if (Status st = ctx.Err(); !st) return st.error().Wrap(fmt::format("dial tcp {}", address));
  Result<AddrInfo> ai = Resolve(*hp, false, "dial", address);
  if (!ai) return ai.error();
  Result<WakeFd> wake = WakeFd::Open();
  if (!wake) return wake.error().Wrap("tcp");
  const WakeFd& w = *wake;
  // Cancelling the context fires the wake descriptor that `ConnectOne` polls, so a pending connect
  // wakes and returns the context error.
  OnCancel on_cancel(ctx, [&w] { w.Wake(); });
  std::optional<Error> first;
  // Addresses are tried in resolver order and the first one that connects wins; the first failure
  // is the one reported, and a finished context stops further attempts.
  for (const addrinfo* a = ai->get(); a != nullptr; a = a->ai_next) {
    Result<ScopedFd> fd = ConnectOne(ctx, *a, w, address);
    if (fd) return TCPConn::FromFd(std::move(*fd));
    if (!first) first = fd.error();
    if (ctx.Done()) break;
  }
  return *first;
}

Result<std::shared_ptr<session::Session>> Dial(const Ctx& ctx, std::string_view address) {
  Result<std::shared_ptr<TCPConn>> c = DialConn(ctx, address);
  if (!c) return c.error();
  return session::UnifiedSession(std::move(*c), std::string(session::kPathDirect));
}

Listener::Listener(ScopedFd fd, WakeFd wake, std::string addr)
    : fd_(std::move(fd)),
      wake_(std::move(wake)),
      addr_(std::move(addr)),
      deadline_ns_(kNoDeadline) {}

Listener::~Listener() {
  (void)Close();
}

Result<std::shared_ptr<TCPConn>> Listener::Accept() {
  {
    std::lock_guard lk(mu_);
    if (closed_) return Error(kClosed).Wrap(fmt::format("accept tcp {}", addr_));
    // `users_` counts accepts in progress, and while it is nonzero `Release` keeps the descriptor
    // open, so a `Close` from another task cannot free the descriptor under a polling accept.
    users_++;
  }
  // On every return path the count drops, and the descriptor is closed if `Close` was called in
  // the meantime.
  Defer done([this] {
    std::lock_guard lk(mu_);
    users_--;
    Release();
  });
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return Error(kClosed).Wrap(fmt::format("accept tcp {}", addr_));
    }
    ScopedFd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd) return TCPConn::FromFd(std::move(fd));
    const int err = errno;
    // A would-block, an interrupted call or a connection aborted before it was accepted is
    // retried; any other error ends `Accept`.
    if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR && err != ECONNABORTED) {
      return ErrnoError(fmt::format("accept tcp {}", addr_), err);
    }
    const int64_t deadline = deadline_ns_.load();
    if (Past(deadline)) {
      return Error(session::kTimeout).Wrap(fmt::format("accept tcp {}", addr_));
    }
    // `Close` and `SetDeadline` fire the wake descriptor, so this wait ends and the loop rechecks
    // the closed flag and the deadline.
    if (!WaitFd(fd_.get(), POLLIN, wake_, PollMs(deadline))) {
      return ErrnoError(fmt::format("accept tcp {}", addr_), errno);
    }
  }
}

Status Listener::SetDeadline(std::optional<Clock::time_point> t) {
  deadline_ns_.store(ToNs(t));
  wake_.Wake();
  return {};
}

Status Listener::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  wake_.Wake();
  Release();
  return {};
}

void Listener::Release() {
  // Runs with `mu_` held; the `fd_` check makes a second release do nothing.
  if (closed_ && users_ == 0 && fd_) (void)fd_.Close();
}

Result<std::unique_ptr<Listener>> Listen(std::string_view address) {
  Result<HostPort> hp = SplitHostPort(address);
  if (!hp) return hp.error();
  auto fail = [&](std::string_view what, int code) {
    return ErrnoError(fmt::format("listen tcp {}: {}", address, what), code);
  };
  ScopedFd fd;
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (hp->host.empty()) {
    // Every interface: one IPv6 socket that also takes IPv4, or IPv4 alone without IPv6.
    uint16_t port = 0;
    const char* end = hp->port.data() + hp->port.size();
    // The wildcard path accepts only a numeric port spanning the whole text: "http" fails, and
    // "70000" fails as out of range for 16 bits.
    if (auto [p, ec] = std::from_chars(hp->port.data(), end, port); ec != std::errc() || p != end) {
      return Errorf("listen tcp {}: unknown port", address);
    }
    fd.reset(::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd) {
      const int zero = 0;
      ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
      auto& a = reinterpret_cast<sockaddr_in6&>(ss);
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_any;
      len = sizeof a;
    } else {
      // Without IPv6 support, falls back to an IPv4 socket on every interface.
      fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      auto& a = reinterpret_cast<sockaddr_in&>(ss);
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      len = sizeof a;
    }
    if (!fd) return fail("socket", errno);
  } else {
    Result<AddrInfo> ai = Resolve(*hp, true, "listen", address);
    if (!ai) return ai.error();
    // Only the first resolved address is bound.
    const addrinfo& a = *ai->get();
    fd.reset(::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
    if (!fd) return fail("socket", errno);
    std::memcpy(&ss, a.ai_addr, a.ai_addrlen);
    len = a.ai_addrlen;
  }
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
    return fail("bind", errno);
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return fail("listen", errno);
  Result<WakeFd> wake = WakeFd::Open();
  if (!wake) return wake.error().Wrap("tcp");
  // Read back from the socket, so a requested port of 0 shows the port the system picked.
  std::string bound = LocalText(fd.get());
  return std::make_unique<Listener>(std::move(fd), std::move(*wake), std::move(bound));
}

}  // namespace plovik::tcp
