/*
 * Tests http::Do against a local test server: request forwarding, status line parsing, the body
 * cap, time-outs from options and from the context, cancellation, body-read marking and connection
 * errors. Each test starts its own server, whose handler builds the reply from the request it
 * received. Never returns a reply with never set, which the tests use to keep the server silent.
 */
#include "base/http/client.h"

#include <thread>

#include <gtest/gtest.h>

#include "base/http/body_error.h"
#include "base/testing/http_server.h"

namespace plovik::http {
namespace {

using namespace std::chrono_literals;
using testkit::HttpRequest;
using testkit::HttpResponse;
using testkit::HttpServer;

Request Get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Options MaxBody(size_t n) {
  Options o;
  o.max_body = n;
  return o;
}

HttpResponse Never() {
  HttpResponse r;
  r.never = true;
  return r;
}

// If the server cannot start, this fails the test with the server's error text.
std::unique_ptr<HttpServer> Serve(HttpServer::Handler h) {
  Result<std::unique_ptr<HttpServer>> s = HttpServer::Start(std::move(h));
  EXPECT_TRUE(s) << s.error().message();
  return std::move(*s);
}

TEST(Do, SendsMethodHeadersAndBody) {
  auto server = Serve([](const HttpRequest& r) {
    HttpResponse resp;
    resp.status = 201;
    resp.headers = {{"X-Echo", r.method + " " + r.target}};
    resp.body = r.body;
    return resp;
  });
  Request req;
  req.method = "PUT";
  req.url = server->url() + "/account/recents?x=1";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}};
  req.body = R"({"recents":null})";
  Result<Response> resp = Do(Ctx::Background(), req);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->status_text, "201 Created");
  EXPECT_EQ(resp->Get("x-echo"), "PUT /account/recents?x=1");
  EXPECT_EQ(resp->body, R"({"recents":null})");
  std::vector<HttpRequest> got = server->requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Header("authorization"), "Bearer t");
  EXPECT_EQ(got[0].Header("content-type"), "application/json");
  // Do sends an empty Expect: line, so the server sees no Expect header.
  EXPECT_EQ(got[0].Header("expect"), "");
}

// The cases cover a phrase sent as is, a non-standard phrase that is kept, a missing phrase filled
// from StatusText, and a code with no standard phrase left bare.
TEST(Do, KeepsTheServersStatusLine) {
  struct Case {
    std::string status_line;
    int want_status;
    std::string want_text;
  } cases[] = {
      {"HTTP/1.1 404 Not Found", 404, "404 Not Found"},
      {"HTTP/1.1 503 Down For Maintenance", 503, "503 Down For Maintenance"},
      {"HTTP/1.1 404", 404, "404 Not Found"},
      {"HTTP/1.0 299", 299, "299"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_line);
    // Each case starts a fresh server; the handler captures c by reference and is only used within
    // this iteration.
    auto server = Serve([&](const HttpRequest&) {
      HttpResponse r;
      r.status_line = c.status_line;
      return r;
    });
    Result<Response> resp = Do(Ctx::Background(), Get(server->url()));
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status, c.want_status);
    EXPECT_EQ(resp->status_text, c.want_text);
  }
}

TEST(Do, CutsTheBodyAtTheCap) {
  // A 3 MiB body against a 1 MiB cap. /sized sends a Content-Length and /stream does not, so the
  // cut is checked with and without a declared length.
  const std::string big(3 << 20, 'x');
  auto server = Serve([&](const HttpRequest& req) {
    HttpResponse r;
    r.body = big;
    r.content_length = req.target != "/stream";
    return r;
  });
  for (const char* path : {"/sized", "/stream"}) {
    SCOPED_TRACE(path);
    Result<Response> resp = Do(Ctx::Background(), Get(server->url() + path), MaxBody(1 << 20));
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->body.size(), size_t{1} << 20);
    EXPECT_TRUE(resp->truncated);
  }
  // The cap equals the body size, so room reaches exactly zero on the last chunk without ever
  // being exceeded, and nothing is truncated.
  Result<Response> whole = Do(Ctx::Background(), Get(server->url()), MaxBody(3 << 20));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), big.size());
  EXPECT_FALSE(whole->truncated);
}

TEST(Do, TimesOutOnASilentServer) {
  auto server = Serve([](const HttpRequest&) { return Never(); });
  const std::string url = server->url() + "/slow";
  Options opt;
  opt.timeout = 200ms;
  Result<Response> resp = Do(Ctx::Background(), Get(url), opt);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(kDeadlineExceeded));
  // Only the prefix is matched, because libcurl's text goes on with the elapsed time.
  EXPECT_EQ(resp.error().message().rfind("get \"" + url + "\": Operation timed out after ", 0), 0u)
      << resp.error().message();
  // A context deadline bounds the exchange too.
  resp = Do(Ctx::Background().WithTimeout(200ms), Get(url));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(kDeadlineExceeded)) << resp.error().message();
}

TEST(Do, StopsWhenTheContextIsCancelled) {
  auto server = Serve([](const HttpRequest&) { return Never(); });
  Ctx ctx = Ctx::Background().WithCancel();
  // Waiting until the server has recorded the request makes the cancel arrive while Do is inside
  // its poll loop, not at its first context check; the jthread joins at the end of the test.
  std::jthread canceller([&] {
    // Cancel once the request has reached the server.
    while (server->requests().empty())
      std::this_thread::yield();
    ctx.Cancel();
  });
  Result<Response> resp = Do(ctx, Get(server->url()));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(kCanceled));
  // The error is kCanceled wrapped with the lower-cased method and the quoted URL.
  EXPECT_EQ(resp.error().message(), "get \"" + server->url() + "\": context canceled");
}

TEST(Do, MarksFailuresDuringTheBodyOnly) {
  auto server = Serve([](const HttpRequest& req) {
    HttpResponse r;
    // /short declares 100 bytes, sends 10 and closes, so the failure comes after the headers and
    // is marked kBodyReadFailed.
    if (req.target == "/short") {
      // Promises more than it sends, then closes.
      r.content_length = false;
      r.headers = {{"Content-Length", "100"}};
      r.body = "0123456789";
    } else {
      r = Never();
    }
    return r;
  });
  Result<Response> cut = Do(Ctx::Background(), Get(server->url() + "/short"));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Is(kBodyReadFailed)) << cut.error().message();
  Options opt;
  opt.timeout = 200ms;
  // /silent never sends headers, so its time-out is not a body read failure.
  Result<Response> silent = Do(Ctx::Background(), Get(server->url() + "/silent"), opt);
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().Is(kDeadlineExceeded));
  EXPECT_FALSE(silent.error().Is(kBodyReadFailed));
}

TEST(Do, ReportsConnectionFailures) {
  std::string url;
  {
    // The server lives only in this block, so by the time Do runs nothing is listening at the URL.
    auto server = Serve([](const HttpRequest&) { return HttpResponse{}; });
    url = server->url() + "/gone";
  }
  Result<Response> resp = Do(Ctx::Background(), Get(url));
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message().rfind("get \"" + url + "\": Failed to connect to 127.0.0.1", 0),
            0u)
      << resp.error().message();
  // The scheme is neither http nor https, so the protocol restriction rejects it.
  resp = Do(Ctx::Background(), Get("ftp://127.0.0.1/x"));
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().message().find("not supported"), std::string::npos)
      << resp.error().message();
}

}  // namespace
}  // namespace plovik::http
