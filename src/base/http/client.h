// A small HTTP client over libcurl: one request with a total time-out, a cap on the
// body read, cancellation through `Ctx`, redirects within http and https, verified TLS.
#ifndef PLOVIK_BASE_HTTP_CLIENT_H_
#define PLOVIK_BASE_HTTP_CLIENT_H_

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace plovik::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // Sent as the request body when not empty (any method but GET and HEAD).
  std::string body;
};

struct Response {
  int status = 0;
  // The status code and reason phrase, e.g. "404 Not Found" (the standard phrase when
  // the server sent none).
  std::string status_text;
  std::vector<Header> headers;
  // At most `Options::max_body` bytes; the rest was not read.
  std::string body;
  bool truncated = false;

  // The first header named `name` (ASCII case-insensitive), or empty.
  std::string_view Get(std::string_view name) const;
};

struct Options {
  // The whole exchange: connecting, sending and reading the body. Zero: no limit but
  // the context's deadline.
  Clock::duration timeout{};
  size_t max_body = std::numeric_limits<size_t>::max();
};

// Performs `req` on the calling thread. A response of any status is a success; a body
// longer than `max_body` is cut there (`truncated`). Errors are
// "<method lower-cased> <quoted url>: <libcurl's text>", matching `kDeadlineExceeded`
// for a time-out (the context's or `timeout`) and `kCanceled` when `ctx` is cancelled.
// Proxies come from the environment, never for loopback hosts.
Result<Response> Do(const Ctx& ctx, const Request& req, const Options& opt = {});

// The standard reason phrase of `status` ("Not Found"), or empty.
std::string_view StatusText(int status);

}  // namespace plovik::http

#endif  // PLOVIK_BASE_HTTP_CLIENT_H_
