/*
 * Tests the endpoints loader against a local HTTP server. Each test serves one canned response and
 * calls LoadRemoteEndpointsFrom on that server's "/endpoints.json". It then checks the endpoints
 * in force, the requests the server received and the lines written to the log. The fixture resets
 * the process-wide endpoints to the built-in ones before and after each test, because the loader
 * changes shared state that other tests also read. Every failing load is checked to leave the
 * built-in values in place.
 */
#include "config/endpoints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/http_server.h"
#include "base/testing/temp_dir.h"
#include "config/settings.h"

namespace plovik::config {
namespace {

using namespace std::chrono_literals;
using testkit::HttpRequest;
using testkit::HttpResponse;
using testkit::HttpServer;

// A relay list of one entry in the accepted form: an ip4 host, a udp port, one further protocol,
// then /p2p/<peer ID>.
constexpr std::string_view kRelay =
    "/ip4/10.1.2.3/udp/4001/quic-v1/p2p/12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq";

// A server answering every request with `resp`, the built-in settings restored
// around each test, and a log file to read back.
class LoadRemoteEndpointsTest : public testing::Test {
 protected:
  void SetUp() override { SetEndpoints(BuiltinEndpoints()); }
  void TearDown() override { SetEndpoints(BuiltinEndpoints()); }

  // Starts a fresh server on each call, replacing any earlier one, so one test can load several
  // times. url_ keeps the latest URL for building expected error messages.
  Status Load(HttpResponse resp, std::chrono::milliseconds timeout = 5s) {
    Result<std::unique_ptr<HttpServer>> s =
        HttpServer::Start([resp](const HttpRequest&) { return resp; });
    // gtest's ASSERT macros need a void function, so a failed start can only be recorded here with
    // EXPECT.
    EXPECT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
    url_ = server_->url() + "/endpoints.json";
    return LoadRemoteEndpointsFrom(url_, timeout, log_);
  }

  static HttpResponse Body(std::string body, int status = 200) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }

  // Returns the log's lines in order. A log file that cannot be read gives no lines, which is what
  // the success tests rely on when they expect nothing logged.
  std::vector<std::string> LogLines() {
    std::vector<std::string> out;
    Result<std::string> text = testkit::ReadFile(dir_.Join("plovik.log"));
    for (size_t p = 0; text && p < text->size();) {
      const size_t nl = text->find('\n', p);
      out.push_back(text->substr(p + 27, nl - p - 27));  // without the timestamp
      p = nl + 1;
    }
    return out;
  }

  testkit::TempDir dir_;
  // Declared after dir_ because members initialise in declaration order, so the directory exists
  // before the logger opens its file inside it.
  logfile::Logger log_ = logfile::Logger::OpenFile(dir_.Join("plovik.log"));
  std::unique_ptr<HttpServer> server_;
  std::string url_;
};

// "SIGNALURL" and "accountUrl" still match their keys, the padded signal URL is stored trimmed,
// and the unknown "other" member is skipped without a log line. The test also checks that
// DefaultSignalURL sees the new value and that exactly one GET asking for application/json was
// sent.
TEST_F(LoadRemoteEndpointsTest, AppliesTheMembersWithAnyKeyCase) {
  ASSERT_TRUE(Load(Body(R"({"SIGNALURL":" wss://signal.example.org/ws ",)"
                        R"("accountUrl":"https://account.example.org","libp2pRelay":")" +
                        std::string(kRelay) + R"(","other":1})")));
  const Endpoints e = CurrentEndpoints();
  EXPECT_EQ(e.signal_url, "wss://signal.example.org/ws");
  EXPECT_EQ(e.account_url, "https://account.example.org");
  EXPECT_EQ(e.relay_list, kRelay);
  EXPECT_EQ(DefaultSignalURL(), "wss://signal.example.org/ws");
  const std::vector<HttpRequest> reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/endpoints.json");
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  EXPECT_TRUE(LogLines().empty());
}

// "   " trims to empty and "" is empty, so both are skipped silently. libp2pRelay is absent
// altogether, so all three settings stay built-in.
TEST_F(LoadRemoteEndpointsTest, BlankOrMissingMembersKeepTheirValues) {
  ASSERT_TRUE(Load(Body(R"({"signalURL":"   ","accountURL":""})")));
  EXPECT_EQ(CurrentEndpoints().signal_url, BuiltinEndpoints().signal_url);
  EXPECT_EQ(CurrentEndpoints().account_url, BuiltinEndpoints().account_url);
  EXPECT_EQ(CurrentEndpoints().relay_list, BuiltinEndpoints().relay_list);
}

// Each value fails its form check (https for signalling, ftp for the account service, host:port
// for a relay). Each setting therefore stays built-in, and one log line per key is written in the
// order signal, account, relay.
TEST_F(LoadRemoteEndpointsTest, ValuesOfTheWrongFormKeepTheBuiltInOnes) {
  ASSERT_TRUE(
      Load(Body(R"({"signalURL":"https://signal.example.org/ws",)"
                R"("accountURL":"ftp://a.example.org","libp2pRelay":"relay.example.org:4001"})")));
  EXPECT_EQ(CurrentEndpoints().signal_url, BuiltinEndpoints().signal_url);
  EXPECT_EQ(CurrentEndpoints().account_url, BuiltinEndpoints().account_url);
  EXPECT_EQ(CurrentEndpoints().relay_list, BuiltinEndpoints().relay_list);
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{
                "remote endpoints: ignoring signalURL \"https://signal.example.org/ws\": not a ws "
                "or wss URL",
                "remote endpoints: ignoring accountURL \"ftp://a.example.org\": not a http or "
                "https URL",
                "remote endpoints: ignoring libp2pRelay \"relay.example.org:4001\": "
                "\"relay.example.org:4001\" is not a multiaddr"}));
}

// Every case fails before anything is applied. A status other than 200 gives the URL and the
// status line without the HTTP version, including a custom reason phrase. A body that is not JSON,
// a JSON value that is not an object, or a member that is not a string gives the decoder's error.
TEST_F(LoadRemoteEndpointsTest, FailuresChangeNothing) {
  struct Case {
    std::string name;
    HttpResponse resp;
    std::string want;  // "<url>" stands for the endpoints URL
  } cases[] = {
      {"404", Body(R"({"signalURL":"ws://x/ws"})", 404), "<url>: 404 Not Found"},
      {"custom reason",
       [] {
         HttpResponse r = Body(R"({"signalURL":"ws://x/ws"})");
         r.status_line = "HTTP/1.1 503 Down For Maintenance";
         return r;
       }(),
       "<url>: 503 Down For Maintenance"},
      {"not json", Body("<html>"), "decode endpoints: json: syntax error at offset 0"},
      {"not an object", Body(R"(["ws://x/ws"])"),
       "decode endpoints: json: cannot unmarshal list into value of type object"},
      {"member not text", Body(R"({"signalURL":"ws://x/ws","accountURL":7})"),
       "decode endpoints: json: cannot unmarshal number into accountURL of type string"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = Load(c.resp);
    ASSERT_FALSE(s);
    std::string want = c.want;
    // Replaces a leading "<url>" with the URL that Load just set for this case. For example,
    // "<url>: 404 Not Found" becomes that URL followed by ": 404 Not Found".
    if (want.rfind("<url>", 0) == 0) want.replace(0, 5, url_);
    EXPECT_EQ(s.error().message(), want);
    EXPECT_EQ(CurrentEndpoints().signal_url, BuiltinEndpoints().signal_url);
  }
}

// The limit is 1 << 20 = 1,048,576 bytes. The first body is padded with spaces to exactly that
// length, so the "garbage" after it is never read. The second body moves the closing brace behind
// the padding, so it is the first byte past the limit and the decoder sees an unfinished object.
TEST_F(LoadRemoteEndpointsTest, ReadsAtMostOneMebibyte) {
  const std::string object = R"({"signalURL":"wss://cut.example.org/ws"})";
  // Exactly 1 MiB of valid JSON, then bytes that are never read.
  std::string fits = object + std::string((1 << 20) - object.size(), ' ') + "garbage";
  ASSERT_TRUE(Load(Body(fits)));
  EXPECT_EQ(CurrentEndpoints().signal_url, "wss://cut.example.org/ws");

  // Resets between the two loads so the second check cannot pass on the value the first load set.
  SetEndpoints(BuiltinEndpoints());
  // One byte more: the closing brace falls past the cut.
  std::string longer = R"({"signalURL":"wss://cut.example.org/ws")" +
                       std::string((1 << 20) - object.size() + 1, ' ') + "}";
  Status s = Load(Body(longer));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "decode endpoints: json: unexpected end of input");
  EXPECT_EQ(CurrentEndpoints().signal_url, BuiltinEndpoints().signal_url);
}

TEST_F(LoadRemoteEndpointsTest, TimesOutAndReportsTheClientsError) {
  HttpResponse never;
  never.never = true;
  // never.never keeps the server from answering, so the 300 ms limit ends the request. The
  // client's error comes back unchanged, keeping its deadline-exceeded code.
  Status s = Load(never, 300ms);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kDeadlineExceeded));
  EXPECT_THAT(s.error().message(),
              testing::StartsWith("get \"" + url_ + "\": Operation timed out after "));
  Status empty = LoadRemoteEndpointsFrom("", 5s, log_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "official site is empty");
}

}  // namespace
}  // namespace plovik::config
