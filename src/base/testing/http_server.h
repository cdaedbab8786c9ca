// A loopback HTTP/1.1 server for tests: it listens on 127.0.0.1 with a free port, hands
// every request to a callback and writes the canned response it returns, which may be
// slow, never come, carry a raw status line or a large body. One request per
// connection ("Connection: close").
#ifndef PLOVIK_BASE_TESTING_HTTP_SERVER_H_
#define PLOVIK_BASE_TESTING_HTTP_SERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/handle.h"
#include "base/result.h"

namespace plovik::testkit {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent, e.g. "/endpoints.json?x=1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header named `name` (ASCII case-insensitive), or empty.
  std::string_view Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  // Written after the code; the standard phrase when empty.
  std::string reason;
  // When set, written verbatim as the status line instead of "HTTP/1.1 <status> <reason>".
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Adds "Content-Length"; without it the body ends when the connection closes.
  bool content_length = true;
  // Waits this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // Never answers: holds the connection open until the server stops.
  bool never = false;
};

class HttpServer {
 public:
  // Runs on the server's connection threads, one call per request.
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Listens on 127.0.0.1 port 0 and starts serving. Error: "http server: <call>: ...".
  static Result<std::unique_ptr<HttpServer>> Start(Handler handler);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Stops: wakes and joins every thread, closes every connection.
  ~HttpServer();

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string url() const;
  // The requests received so far, in arrival order.
  std::vector<HttpRequest> requests() const;

 private:
  HttpServer(ScopedFd listener, WakeFd wake, uint16_t port, Handler handler);
  void AcceptLoop() noexcept;
  void Serve(ScopedFd conn) noexcept;
  // Waits up to `ms` (-1: for ever) for `events` on `fd` (-1: none): 1 ready, 0 timed
  // out, -1 the server is stopping.
  int WaitFor(int fd, short events, int ms) const;

  ScopedFd listener_;
  WakeFd wake_;
  const uint16_t port_;
  const Handler handler_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<HttpRequest> requests_;
  std::list<std::jthread> conns_;
  bool stopping_ = false;
  std::jthread acceptor_;  // last: stopped before the members it uses
};

}  // namespace plovik::testkit

#endif  // PLOVIK_BASE_TESTING_HTTP_SERVER_H_
