/*
 * Runs the account client against a local test server whose handler returns canned replies and
 * records every request it receives. `Fixture` starts one server per test or per case, and
 * `client()` points a fresh `Client` at its URL with a chosen time-out. The tests check what goes
 * out (method, target, headers, JSON body) and how each status, body, transport failure or
 * time-out maps to the user's text. They also cover the pure helpers that shape URLs and
 * addresses.
 */
#include "account/account.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "base/testing/http_server.h"
#include "device/pinseal.h"

namespace plovik::account {
namespace {

using namespace std::chrono_literals;
using testkit::HttpRequest;
using testkit::HttpResponse;
using testkit::HttpServer;

// Mirrors the private recents record of the client, so the test can decode what the client
// uploaded.
struct UploadBody {
  device::Recents recents;
};
constexpr auto JsonFields(json::Tag<UploadBody>) {
  return json::Fields(json::Field("recents", &UploadBody::recents));
}

HttpResponse Reply(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

struct Fixture {
  explicit Fixture(HttpServer::Handler h) {
    Result<std::unique_ptr<HttpServer>> s = HttpServer::Start(std::move(h));
    EXPECT_TRUE(s) << s.error().message();
    server = std::move(*s);
  }
  // The default time-out matches production; a test passes a short one to trigger the client's own
  // time-out.
  Client client(Clock::duration timeout = kRequestTimeout) const {
    return Client(server->url(), timeout);
  }
  std::unique_ptr<HttpServer> server;
};

TEST(Client, LogsInWithAJsonBodyAndNoToken) {
  Fixture f([](const HttpRequest&) {
    // The upper-case "EMAIL", the padded values and the unknown "extra" key show that the decoder
    // matches this key despite its case and ignores unknown fields, and that Auth trims the
    // results.
    return Reply(200, R"({"EMAIL":" a@b.cn ","token":" t0k ","extra":1})");
  });
  Result<AuthResult> r = f.client().Login(Ctx::Background(), "A@b.cn ", "p\"w<");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Email, "a@b.cn");
  EXPECT_EQ(r->Token, "t0k");
  const HttpRequest req = f.server->requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/account/login");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("Authorization"), "");
  EXPECT_EQ(req.body, R"({"email":"A@b.cn ","password":"p\"w\u003c"})");
}

TEST(Client, SendsTheBearerTokenOnAccountCalls) {
  const std::string sealed = *device::EncryptPin("12345678");
  Fixture f([&](const HttpRequest& req) {
    if (req.method == "GET")
      return Reply(200, R"({"recents":[{"room":"abcdefghij","pin":")" + sealed +
                            R"(","last_used":"2024-01-02T03:04:05.5+08:00","name":"box"}]})");
    // The logout and upload replies are deliberately not JSON: the client must ignore their
    // bodies.
    return Reply(200, "ignored, not JSON");
  });
  const Client c = f.client();
  ASSERT_TRUE(c.Logout(Ctx::Background(), "tok-1"));
  Result<device::Recents> list = c.Recents(Ctx::Background(), "tok-2");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Pin, "12345678");
  EXPECT_EQ((*list)[0].Name, "box");
  // The timestamp must survive decoding with its fraction and offset intact.
  EXPECT_EQ((*list)[0].LastUsed.FormatRfc3339Nano(), "2024-01-02T03:04:05.5+08:00");
  ASSERT_TRUE(c.PutRecents(Ctx::Background(), "tok-3", *list));
  ASSERT_TRUE(c.PutRecents(Ctx::Background(), "tok-4", {}));

  const std::vector<HttpRequest> reqs = f.server->requests();
  ASSERT_EQ(reqs.size(), 4u);
  struct Want {
    const char* method;
    const char* target;
    const char* auth;
    bool body;
  } want[] = {{"POST", "/account/logout", "Bearer tok-1", false},
              {"GET", "/account/recents", "Bearer tok-2", false},
              {"PUT", "/account/recents", "Bearer tok-3", true},
              {"PUT", "/account/recents", "Bearer tok-4", true}};
  for (size_t i = 0; i < reqs.size(); i++) {
    SCOPED_TRACE(want[i].target);
    EXPECT_EQ(reqs[i].method, want[i].method);
    EXPECT_EQ(reqs[i].target, want[i].target);
    EXPECT_EQ(reqs[i].Header("Authorization"), want[i].auth);
    // Logout (an empty POST) and GET both read as "" here, while the uploads carry the JSON type.
    EXPECT_EQ(reqs[i].Header("Content-Type"), want[i].body ? "application/json" : "");
  }
  // The uploaded PIN is sealed afresh and opens to the plain one; no plain PIN leaves.
  EXPECT_EQ(reqs[2].body.find("12345678"), std::string::npos);
  UploadBody up;
  ASSERT_TRUE(json::Unmarshal(reqs[2].body, up));
  ASSERT_EQ(up.recents.size(), 1u);
  EXPECT_TRUE(device::IsEncryptedPin(up.recents[0].Pin));
  // An equal value would mean the downloaded ciphertext was passed through rather than sealed
  // again from the opened PIN.
  EXPECT_NE(up.recents[0].Pin, sealed);
  EXPECT_EQ(device::DecryptPin(up.recents[0].Pin), "12345678");
  // An empty list is marshalled as null, not as [].
  EXPECT_EQ(reqs[3].body, R"({"recents":null})");
}

TEST(Client, MapsStatusesAndBodiesToTheUsersTexts) {
  // Ten bytes past the limit guarantee that anything placed after this padding, or a string
  // enclosing it, is cut off.
  const std::string big(kMaxResponseBytes + 10, ' ');
  struct Case {
    const char* what;
    HttpResponse resp;
    std::string want;
  } cases[] = {
      {"201 with an error record", Reply(201, R"({"code":"x","message":" 已存在 "})"), "已存在"},
      {"201 without one", Reply(201, R"({"email":"a@b.cn","token":"t"})"), "账号服务错误 (201)"},
      {"503 with a blank message", Reply(503, R"({"code":"down","message":"  "})"),
       "账号服务不可用"},
      {"404 not JSON", Reply(404, "<html>"), "账号服务不可用"},
      {"501 with a record", Reply(501, R"({"message":"维护中"})"), "维护中"},
      {"500 not JSON", Reply(500, "oops"), "账号服务错误 (500)"},
      {"500 record beyond 1 MiB", Reply(500, big + R"({"message":"late"})"), "账号服务错误 (500)"},
      {"200 not JSON", Reply(200, "not json"), "账号服务返回无法解析"},
      {"200 beyond 1 MiB", Reply(200, R"({"email":"a@b.cn","token":"t","pad":")" + big + "\"}"),
       "账号服务返回无法解析"},
      {"200 without token", Reply(200, R"({"email":"a@b.cn"})"), "账号服务返回不完整"},
      {"200 wrong type", Reply(200, R"({"email":1})"), "账号服务返回无法解析"},
  };
  // Every case goes through Login, whose required token makes "200 without token" fail with
  // `kIncomplete`.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Capturing `c` by reference is valid because the server lives only for this iteration.
    Fixture f([&](const HttpRequest&) { return c.resp; });
    Result<AuthResult> r = f.client().Login(Ctx::Background(), "a@b.cn", "pw");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(Client, RegisterAcceptsAMissingTokenButNotAMissingEmail) {
  Fixture f([](const HttpRequest& req) {
    // The handler picks its reply from the request body, so one server can answer both
    // registrations.
    return Reply(200, req.body.find("nomail") != std::string::npos ? R"({"token":"t"})"
                                                                   : R"({"email":"a@b.cn"})");
  });
  Result<AuthResult> r = f.client().Register(Ctx::Background(), "a@b.cn", "pw");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Token, "");
  EXPECT_EQ(f.server->requests().at(0).target, "/account/register");
  // The same token-less reply that Register accepts fails Login.
  Result<AuthResult> login = f.client().Login(Ctx::Background(), "a@b.cn", "pw");
  ASSERT_FALSE(login);
  EXPECT_TRUE(login.error().Is(kIncomplete));
  Result<AuthResult> nomail = f.client().Register(Ctx::Background(), "nomail@b.cn", "pw");
  ASSERT_FALSE(nomail);
  EXPECT_TRUE(nomail.error().Is(kIncomplete));
}

TEST(Client, RecentsWithoutAListAreEmpty) {
  // A missing key, a null value and a top-level null all leave the list empty.
  for (const char* body : {"{}", R"({"recents":null})", "null"}) {
    SCOPED_TRACE(body);
    Fixture f([&](const HttpRequest&) { return Reply(200, body); });
    Result<device::Recents> r = f.client().Recents(Ctx::Background(), "t");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->empty());
  }
  // An object where a list is expected cannot be decoded.
  Fixture bad([](const HttpRequest&) { return Reply(200, R"({"recents":{}})"); });
  Result<device::Recents> r = bad.client().Recents(Ctx::Background(), "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "账号服务返回无法解析");
}

TEST(Client, TransportFailuresTimeOutAndCutBodies) {
  Fixture f([](const HttpRequest& req) {
    HttpResponse r;
    // Logout is answered with `never` set, which keeps that request waiting for the time-out
    // checks below. Every other target announces 1000 bytes but sends only 9, so reading the body
    // fails.
    if (req.target == "/account/logout") {
      r.never = true;
    } else {
      r.content_length = false;
      r.headers = {{"Content-Length", "1000"}};
      r.body = R"({"email":)";
    }
    return r;
  });
  Result<AuthResult> cut = f.client().Login(Ctx::Background(), "a@b.cn", "pw");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "账号服务返回无法读取");

  // The client's own time-out (12 s in production) and the caller's context both end
  // a silent request.
  Status slow = f.client(200ms).Logout(Ctx::Background(), "t");
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "无法连接账号服务");
  // This client keeps its 12 s time-out, but the 200 ms context deadline ends the request first.
  Status late = f.client().Logout(Ctx::Background().WithTimeout(200ms), "t");
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(kCannotConnect));

  // The server stops when `g` leaves its scope, so connecting to its old URL fails.
  std::string gone;
  {
    Fixture g([](const HttpRequest&) { return Reply(200, "{}"); });
    gone = g.server->url();
  }
  Status refused = Client(gone, kRequestTimeout).Logout(Ctx::Background(), "t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "无法连接账号服务");
  // A blank base URL fails before any network access.
  Status blank = Client("  ", kRequestTimeout).Logout(Ctx::Background(), "t");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "账号服务不可用");
}

TEST(IsUnauthorized, NeedsBothTheCodeAndTheMessage) {
  struct Case {
    std::string body;
    bool want;
  } cases[] = {
      {R"({"code":" unauthorized ","message":" 请先登录 "})", true},
      {R"({"code":"unauthorized","message":"token expired"})", false},
      {R"({"code":"forbidden","message":"请先登录"})", false},
  };
  // Code and message are trimmed before they are compared, so the padded first case counts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Fixture f([&](const HttpRequest&) { return Reply(401, c.body); });
    Result<device::Recents> r = f.client().Recents(Ctx::Background(), "t");
    ASSERT_FALSE(r);
    EXPECT_EQ(IsUnauthorized(r.error()), c.want);
    // Wrapping the error keeps the mark visible to IsUnauthorized.
    EXPECT_EQ(IsUnauthorized(r.error().Wrap("sync")), c.want);
    EXPECT_TRUE(r.error().Is(kServiceRefused));
  }
  // A transport error is never an unauthorized one.
  EXPECT_FALSE(IsUnauthorized(Error(kCannotConnect)));
}

TEST(NormalizeBaseURL, KeepsSchemeHostPortAndPath) {
  struct Case {
    std::string in;
    std::string want;  // the URL, or the error text
    bool ok;
  } cases[] = {
      {" http://example.org:9090/api//?q=1#frag ", "http://example.org:9090/api", true},
      {"HTTPS://user:pw@Example.org/", "https://user:pw@Example.org", true},
      {"http://[::1]:9090", "http://[::1]:9090", true},
      {"", "empty account url", false},
      {"  \t", "empty account url", false},
      {"ftp://example.org", "account url must be http or https", false},
      {"example.org", "account url must be http or https", false},
      {"http://", "invalid account url", false},
      {"http:///path", "invalid account url", false},
      {"http:example.org", "invalid account url", false},
      {"http://h:x/", "parse \"http://h:x/\": invalid port \":x\" after host", false},
      {"http://a b/", "parse \"http://a b/\": invalid character \" \" in host name", false},
      {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\"", false},
      {"://h", "parse \"://h\": missing protocol scheme", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<std::string> r = NormalizeBaseURL(c.in);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
  // NewClient strips the trailing "/" and sets the production time-out.
  Result<Client> c = NewClient("http://127.0.0.1:9090/");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->base_url(), "http://127.0.0.1:9090");
  EXPECT_EQ(c->timeout(), kRequestTimeout);
  EXPECT_FALSE(NewClient("ftp://x"));
}

// "a@b\tc.de" fails on the tab; the long case is 255 bytes, one over the limit; "ab@c" and "a@bcd"
// have no dot.
TEST(ValidEmail, ChecksTheShapeOfTheNormalisedAddress) {
  struct Case {
    std::string in;
    bool want;
  } cases[] = {
      {"a@b.c", true},   {" A@B.CN ", true},  {"a@b.c.", false},
      {"a@.bc", false},  {"a b@c.de", false}, {"@b.cde", false},
      {"ab.cde", false}, {"a@bcd", false},    {"a@b\tc.de", false},
      {"a@b.", false},   {"ab@c", false},     {std::string(250, 'a') + "@b.cn", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ValidEmail(c.in), c.want);
  }
  // Lower-casing also covers non-ASCII letters, and the trailing line feed is trimmed.
  EXPECT_EQ(NormalizeEmail("  Ä@B.Cn\n"), "ä@b.cn");
}

}  // namespace
}  // namespace plovik::account
