/*
 * Runs a loopback HTTP/1.1 server for tests. An acceptor thread waits for connections and starts
 * one jthread per connection running Serve. Serve reads one request, records it in requests_, asks
 * the handler for a response, and writes it with Connection: close. mu_ guards stopping_, conns_
 * and requests_. The wake descriptor is polled beside every blocking wait so the destructor can
 * interrupt them.
 */
#include "base/testing/http_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include "base/http/client.h"
#include "base/text.h"

namespace plovik::testkit {

// Lookup is linear and ignores ASCII case, and the first match wins. An absent header gives an
// empty view, which looks the same as an empty value.
std::string_view HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFoldAscii(k, name)) return v;
  }
  return {};
}

Result<std::unique_ptr<HttpServer>> HttpServer::Start(Handler handler) {
  ScopedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return ErrnoError("http server: socket", errno);
  // The zero-filled address leaves port 0, so the kernel picks a free port; getsockname reads it
  // back for url().
  struct sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return ErrnoError("http server: bind", errno);
  if (::listen(fd.get(), 64) != 0) return ErrnoError("http server: listen", errno);
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return ErrnoError("http server: getsockname", errno);
  Result<WakeFd> wake = WakeFd::Open();
  if (!wake) return wake.error().Wrap("http server");
  return std::unique_ptr<HttpServer>(
      new HttpServer(std::move(fd), std::move(*wake), ntohs(addr.sin_port), std::move(handler)));
}

HttpServer::HttpServer(ScopedFd listener, WakeFd wake, uint16_t port, Handler handler)
    : listener_(std::move(listener)),
      wake_(std::move(wake)),
      port_(port),
      handler_(std::move(handler)),
      acceptor_([this] { AcceptLoop(); }) {}

// stopping_ is set under the lock before waking. AcceptLoop checks it under the same lock before
// adding a thread, so no thread enters conns_ once the acceptor is joined.
HttpServer::~HttpServer() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  wake_.Wake();
  acceptor_.join();
  // No new connection threads after the acceptor is gone.
  std::list<std::jthread> conns;
  {
    std::lock_guard lk(mu_);
    // The threads are joined outside the lock because Serve takes mu_ to record its request.
    conns.swap(conns_);
  }
  conns.clear();  // joins
}

std::string HttpServer::url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

// Returns -1 when the wake descriptor fires, 1 when fd is ready, and 0 on timeout. poll ignores a
// negative fd, so WaitFor(-1, 0, ms) is a sleep that shutdown can cut short; an ms of -1 waits
// without limit.
int HttpServer::WaitFor(int fd, short events, int ms) const {
  struct pollfd p[2] = {{fd, events, 0}, {wake_.fd(), POLLIN, 0}};
  for (;;) {
    const int n = ::poll(p, 2, ms);
    if (n < 0 && errno == EINTR) continue;
    if (p[1].revents != 0) return -1;
    return n > 0 ? 1 : 0;
  }
}

void HttpServer::AcceptLoop() noexcept {
  for (;;) {
    if (WaitFor(listener_.get(), POLLIN, -1) < 0) return;
    ScopedFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // A failed accept is skipped instead of ending the loop.
    if (!conn.valid()) continue;
    std::lock_guard lk(mu_);
    if (stopping_) return;
    conns_.emplace_back([this, c = std::move(conn)]() mutable { Serve(std::move(c)); });
  }
}

namespace {

// Parses the head of a request ("GET / HTTP/1.1\r\nName: value\r\n..."); false when bad.
bool ParseHead(std::string_view head, HttpRequest& req) {
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  const size_t a = line.find(' ');
  const size_t b = line.rfind(' ');
  // The request line is split at its first and last space, so "GET /a b HTTP/1.1" gives target "/a
  // b"; the version text is not checked.
  if (a == std::string_view::npos || b == a) return false;
  req.method = std::string(line.substr(0, a));
  req.target = std::string(line.substr(a + 1, b - a - 1));
  // Serve passes the head with its final CRLF, so after the last header the rest is empty and the
  // empty line ends the loop. For example, "GET / HTTP/1.1\r\nHost: x\r\n" yields one header, Host
  // = x.
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    line = head.substr(0, eol);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    req.headers.emplace_back(std::string(TrimSpace(line.substr(0, colon))),
                             std::string(TrimSpace(line.substr(colon + 1))));
  }
  return true;
}

}  // namespace

void HttpServer::Serve(ScopedFd conn) noexcept {
  const int fd = conn.get();
  std::string in;
  size_t head_end = std::string::npos;
  HttpRequest req;
  size_t body_len = 0;
  char buf[65536];
  // Read the head, then the body announced by Content-Length.
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = in.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        if (!ParseHead(std::string_view(in).substr(0, head_end + 2), req)) return;
        // A missing or non-numeric Content-Length gives 0, so such a request is taken to have no
        // body.
        body_len =
            static_cast<size_t>(std::atoll(std::string(req.Header("Content-Length")).c_str()));
      }
    }
    // The request is complete once the head plus the announced body is buffered; any bytes beyond
    // that are ignored.
    if (head_end != std::string::npos && in.size() >= head_end + 4 + body_len) break;
    if (WaitFor(fd, POLLIN, -1) < 0) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    in.append(buf, static_cast<size_t>(n));
  }
  req.body = in.substr(head_end + 4, body_len);
  {
    std::lock_guard lk(mu_);
    // The request is recorded before the handler runs, so a test sees it even when the response is
    // delayed or never sent.
    requests_.push_back(req);
  }
  HttpResponse resp = handler_(req);
  // With never set, the connection stays open without an answer until the server shuts down.
  if (resp.never) {
    (void)WaitFor(-1, 0, -1);
    return;
  }
  if (resp.delay.count() > 0 && WaitFor(-1, 0, static_cast<int>(resp.delay.count())) < 0) return;

  std::string out = resp.status_line;
  if (out.empty()) {
    std::string_view reason = resp.reason.empty() ? http::StatusText(resp.status) : resp.reason;
    out = fmt::format("HTTP/1.1 {} {}", resp.status, reason);
  }
  out += "\r\n";
  for (const auto& [k, v] : resp.headers)
    out += k + ": " + v + "\r\n";
  // content_length can be turned off to send a body without that header.
  if (resp.content_length) out += fmt::format("Content-Length: {}\r\n", resp.body.size());
  out += "Connection: close\r\n\r\n";
  out += resp.body;
  std::string_view rest = out;
  while (!rest.empty()) {
    if (WaitFor(fd, POLLOUT, -1) < 0) return;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. After POLLOUT, MSG_DONTWAIT keeps the
    // send from blocking; EAGAIN just loops back to the wait.
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;  // the client went away (for example after its body cap)
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the close resets the connection.
  while (WaitFor(fd, POLLIN, 2000) > 0) {
    // Each wait allows up to 2000 ms; a read of 0 or an error ends the drain.
    if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) break;
  }
}

}  // namespace plovik::testkit
