/*
 * Implements the libcurl-backed HTTP client. Do builds one easy handle from the request's method,
 * headers, body, proxy exceptions and time-out. It then drives that handle through a multi handle
 * on the calling thread, so a cancelled context can interrupt the wait. Two callbacks fill a
 * shared Transfer: OnHeader parses each status line and header, starting over for every response
 * in a redirect or interim chain, and OnBody appends body bytes up to the cap. Both callbacks set
 * Transfer.in_body, which decides whether a failure is marked as a body read failure.
 */
#include "base/http/client.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

#include "base/handle.h"
#include "base/http/body_error.h"
#include "base/text.h"

namespace plovik::http {

// This is a linear scan, so with repeated headers the first one wins; a missing header and an
// empty value both give an empty view.
std::string_view Response::Get(std::string_view name) const {
  for (const Header& h : headers) {
    if (EqualFoldAscii(h.name, name)) return h.value;
  }
  return {};
}

// Only the listed codes have a phrase; any other code, e.g. 299, gives empty, and OnHeader then
// falls back to the bare code.
std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Request Entity Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

namespace {

// OnBody and OnHeader reach it through libcurl's user pointer; it lives on Do's stack for the
// whole transfer.
struct Transfer {
  Response resp;
  size_t max_body = 0;
  // The final response's headers are complete: a failure now is a body read failure.
  bool in_body = false;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  // Any body data, even data that overflows the cap, means the final headers are complete.
  t->in_body = true;
  // This never underflows: the body only reaches max_body through the branch below, which appends
  // exactly room bytes.
  const size_t room = t->max_body - t->resp.body.size();
  // Example: max_body is 1 MiB, 1 MiB minus 100 bytes are stored, and a 16 KiB chunk arrives. Room
  // is 100, so 100 bytes are kept and truncated is set. Returning 0 makes libcurl end with
  // CURLE_WRITE_ERROR, which Do turns back into success.
  if (len > room) {
    t->resp.body.append(data, room);
    t->resp.truncated = true;
    return 0;  // stops the transfer: the rest is not read
  }
  t->resp.body.append(data, len);
  return len;
}

// libcurl calls this once per header line, including each status line and the blank line that ends
// a block.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line = TrimSpace(std::string_view(data, len));
  if (line.substr(0, 5) == "HTTP/") {
    // A new response (after a redirect or an interim 1xx) replaces the previous one.
    t->resp.headers.clear();
    t->in_body = false;
    // Example: for "HTTP/1.1 404", rest is "404" and has no second space, so reason is empty and
    // StatusText fills in "Not Found", giving "404 Not Found". For "HTTP/1.0 299", StatusText is
    // empty as well, so status_text stays "299".
    const size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? "" : TrimSpace(line.substr(sp + 1));
    const size_t sp2 = rest.find(' ');
    std::string_view code = rest.substr(0, sp2);
    std::string_view reason = sp2 == std::string_view::npos ? "" : TrimSpace(rest.substr(sp2 + 1));
    // atoi yields 0 for a code that is not numeric instead of failing.
    t->resp.status = std::atoi(std::string(code).c_str());
    if (reason.empty()) reason = StatusText(t->resp.status);
    t->resp.status_text = reason.empty() ? std::string(code) : fmt::format("{} {}", code, reason);
  } else if (line.empty()) {
    // The end of a header block: interim and followed redirect responses have more to
    // come, any other response's body follows.
    const bool redirect =
        t->resp.status >= 300 && t->resp.status < 400 && !t->resp.Get("Location").empty();
    // Example: a 302 with Location and a 100 leave in_body false. A 304, or any 3xx without
    // Location, is final and sets it.
    t->in_body = t->resp.status >= 200 && !redirect;
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    // Lines that have no colon and are neither a status line nor blank are dropped; the value is
    // trimmed, and the name is kept as sent.
    t->resp.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(TrimSpace(line.substr(colon + 1)))});
  }
  // Every line is accepted; returning any other count would abort the transfer.
  return len;
}

std::string NoProxyList() {
  std::string list;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
      list = v;
      break;
    }
  }
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.1,::1";
}

}  // namespace

Result<Response> Do(const Ctx& ctx, const Request& req, const Options& opt) {
  static std::once_flag init;
  // Runs the global libcurl setup exactly once per process, before any handle is created, even
  // when the first calls come from several threads at once.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const std::string method = ToLowerAscii(req.method);
  auto fail = [&](std::string_view text) {
    return Errorf("{} {}: {}", method, Quote(req.url), text);
  };
  // A context that is already done fails before any handle exists, and carries the same
  // method-and-URL prefix.
  if (Status s = ctx.Err(); !s) return s.error().Wrap(fmt::format("{} {}", method, Quote(req.url)));

  Unique<CURL, curl_easy_cleanup> easy(curl_easy_init());
  Unique<CURLM, curl_multi_cleanup> multi(curl_multi_init());
  if (!easy || !multi) return fail("curl: init failed");
  curl_slist* headers = nullptr;
  // Declared after easy and multi, so it runs before they are cleaned up; remove, declared later,
  // detaches the handle before this frees the list.
  Defer free_headers([&] { curl_slist_free_all(headers); });
  auto add_header = [&](const std::string& line) {
    // A failed append keeps the previous list, so only that header is skipped.
    if (curl_slist* l = curl_slist_append(headers, line.c_str())) headers = l;
  };
  for (const Header& h : req.headers)
    add_header(h.name + ": " + h.value);
  add_header("Expect:");  // no 100-continue round trip for bodies

  Transfer t;
  t.max_body = opt.max_body;
  // Zero-filled, so an empty buffer means libcurl left no detail and curl_easy_strerror is used
  // instead.
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  const std::string no_proxy = NoProxyList();
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  // Allows only http and https, for the first URL and for redirects alike; an ftp URL fails with
  // libcurl's "not supported" text.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  if (method == "get") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "head") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    // With POSTFIELDS, POST is libcurl's default; any other method sends its verb exactly as
    // given, not lower-cased.
    if (method != "post") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    // The explicit size sends a body containing NUL bytes whole, rather than stopping at the first
    // NUL.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.c_str());
  }
  // The tighter of the option and the context's deadline bounds the whole exchange.
  std::optional<Clock::duration> limit;
  if (opt.timeout > Clock::duration::zero()) limit = opt.timeout;
  // Example: a timeout of 5 s with 200 ms left on the context gives 200 ms; a zero timeout and no
  // deadline leave no limit.
  if (auto rem = ctx.Remaining(); rem && (!limit || *rem < *limit)) limit = *rem;
  if (limit) {
    // Rounded up and at least 1 ms, because libcurl reads 0 as no time-out. A deadline of 0.3 ms,
    // or one already passed, becomes 1 ms instead of unlimited.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*limit).count();
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(ms, 1)));
  }

  curl_multi_add_handle(multi.get(), e);
  // Detaches the easy handle on every exit from here on, before the handles themselves are cleaned
  // up.
  Defer remove([&] { curl_multi_remove_handle(multi.get(), e); });
  {
    CURLM* m = multi.get();
    // The lambda calls curl_multi_wakeup, which makes a pending curl_multi_poll return early;
    // otherwise the 1000 ms poll bound is the longest wait before the cancellation check runs.
    OnCancel wake(ctx, [m] { curl_multi_wakeup(m); });
    int running = 1;
    while (running > 0) {
      if (CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK)
        return fail(curl_multi_strerror(mc));
      // Checked before cancellation, so a transfer that finished in this step is judged by its
      // result and not reported as cancelled.
      if (running == 0) break;
      if (ctx.token().stop_requested()) {
        Error err = Error(kCanceled).Wrap(fmt::format("{} {}", method, Quote(req.url)));
        return t.in_body ? err.Mark(kBodyReadFailed) : err;
      }
      if (CURLMcode mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr); mc != CURLM_OK)
        return fail(curl_multi_strerror(mc));
    }
  }
  CURLcode rc = CURLE_OK;
  int left = 0;
  // Reads every queued message; with one easy handle, its DONE message carries the transfer's
  // result.
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
  }
  // OnBody's stop at the cap shows up as a write error; with truncated set, the result is a
  // successful, cut response.
  if (rc == CURLE_WRITE_ERROR && t.resp.truncated) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    // errbuf is trimmed because libcurl's text may end with a line break.
    std::string text = errbuf[0] != '\0' ? std::string(TrimSpace(errbuf)) : curl_easy_strerror(rc);
    Error err = fail(text);
    // A libcurl time-out, whether it came from the option or from the context's deadline, matches
    // kDeadlineExceeded; one error can carry both marks.
    if (rc == CURLE_OPERATION_TIMEDOUT) err = err.Mark(kDeadlineExceeded);
    if (t.in_body) err = err.Mark(kBodyReadFailed);
    return err;
  }
  // Any status, including 4xx and 5xx, is returned as a success.
  return std::move(t.resp);
}

}  // namespace plovik::http
