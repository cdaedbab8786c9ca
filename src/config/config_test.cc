/*
 * Pins the config module's string handling with table-driven cases: ConnSettings trimming and
 * defaults, the base settings, the built-in endpoints and their validity, endpoints URL building,
 * dotted version comparison, and URL and relay-list checks. Error rows compare the exact message,
 * so any change to the wording in CheckURL or CheckRelayList must be made in these tables as well.
 */
#include <gtest/gtest.h>

#include "config/conn_settings.h"
#include "config/endpoints.h"
#include "config/settings.h"
#include "config/version.h"

namespace plovik::config {
namespace {

TEST(ConnSettings, AccessorsTrimAndDefault) {
  // Unicode blanks such as no-break space and ideographic space are trimmed like ASCII ones; a
  // blank transport becomes tcp, a blank address falls back to the default only when listening,
  // and letter case is kept.
  struct Case {
    std::string transport, addr;
    std::string kind, client, listen;
  } cases[] = {
      {"  libp2p \t", "", "libp2p", "", ":9999"},
      {"", " ", "tcp", "", ":9999"},
      {"TCP", " 10.0.0.2:7000 ", "TCP", "10.0.0.2:7000", "10.0.0.2:7000"},
      {"\u00a0", "\u3000:8000", "tcp", ":8000", ":8000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transport + "|" + c.addr);
    ConnSettings s;
    s.Transport = c.transport;
    s.Addr = c.addr;
    EXPECT_EQ(s.TransportKind(), c.kind);
    EXPECT_EQ(s.ClientAddr(), c.client);
    EXPECT_EQ(s.ListenAddr(), c.listen);
  }
}

TEST(BaseSettings, NamesLibp2pAndTheSignallingServer) {
  const ConnSettings s = BaseSettings();
  EXPECT_EQ(s.Transport, "libp2p");
  EXPECT_EQ(s.SignalURL, DefaultSignalURL());
  // An empty concatenation checks all four fields at once.
  EXPECT_EQ(s.Addr + s.Room + s.Pin + s.SelfID, "");
}

TEST(BuiltinEndpoints, PointAtLoopbackAndHaveTheirForms) {
  const Endpoints& e = BuiltinEndpoints();
  EXPECT_EQ(e.signal_url, "ws://127.0.0.1:8080/ws");
  EXPECT_EQ(e.account_url, "http://127.0.0.1:9090");
  EXPECT_EQ(
      e.relay_list,
      "/ip4/127.0.0.1/udp/4001/quic-v1/p2p/12D3KooWPqT2nMDSiXUSx5D7fasaxhxKigVhcqfkKqrLghCq9jxz");
  EXPECT_TRUE(CheckURL(e.signal_url, "ws", "wss"));
  EXPECT_TRUE(CheckURL(e.account_url, "http", "https"));
  // Passing https twice accepts that one scheme only.
  EXPECT_TRUE(CheckURL(OfficialSite(), "https", "https"));
  EXPECT_TRUE(CheckRelayList(e.relay_list));
  EXPECT_EQ(EndpointsURL(), OfficialSite() + "/endpoints.json");
  EXPECT_EQ(kAppVersion, "1.6.0");
}

TEST(EndpointsURLFor, TrimsBlanksAndTrailingSlashes) {
  EXPECT_EQ(EndpointsURLFor("  https://example.org///  "), "https://example.org/endpoints.json");
  EXPECT_EQ(EndpointsURLFor("https://example.org/sub/"), "https://example.org/sub/endpoints.json");
  EXPECT_EQ(EndpointsURLFor(" \t "), "");
  EXPECT_EQ(EndpointsURLFor("///"), "");
}

TEST(VersionLess, ComparesDottedNumbers) {
  // The rows expect blanks and some letter prefixes to be ignored, leading zeros to parse, and
  // text after - or + to be dropped; they expect false in both orders when component counts
  // differ, a part is empty or not a number, or a value overflows a signed 64-bit integer.
  struct Case {
    std::string_view a, b;
    bool less;
  } cases[] = {
      {"v1.6.0", "1.6.1", true},
      {"1.6.1", "v1.6.0", false},
      {"1.6", "1.6.0", false},
      {"1.6.0", "1.6", false},
      {"1.10.0", "1.9.9", false},
      {"1.9.9", "1.10.0", true},
      {"1.6.0-beta", "1.6.0", false},
      {"1.6.0", "1.6.0-beta", false},
      {"1.6.0+build", "1.6.1", true},
      {"1.2.3.4", "9", false},
      {"9", "1.2.3.4", false},
      {"", "1.0", false},
      {"1.0", "", false},
      {"vV1.0", "1.1", true},
      {"Vv1.0", "1.1", false},
      {" v2 ", "3", true},
      {"01.002", "1.3", true},
      {"1..2", "3", false},
      {"1.x", "2", false},
      {"9223372036854775807", "9223372036854775808", false},
      {"9223372036854775806", "9223372036854775807", true},
      {"v", "1", false},
      {"-1", "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + std::string(c.b));
    EXPECT_EQ(VersionLess(c.a, c.b), c.less);
  }
}

// The rows show that scheme case is ignored, user info before @ is dropped and bracketed IPv6
// hosts are accepted.
TEST(CheckURL, AcceptsOnlyTheGivenSchemesWithAHost) {
  struct Case {
    std::string_view url;
    std::string_view want;  // empty: accepted
  } cases[] = {
      {"ws://host:8080/ws", ""},
      {"WSS://signal.example.org/ws?x=1", ""},
      {"ws://[::1]:8080/ws", ""},
      {"ws://user@host/ws", ""},
      {"http://host/ws", "not a ws or wss URL"},
      {"host:8080/ws", "not a URL"},
      {"ws:///ws", "no host"},
      {"ws://host:/ws", "bad port"},
      {"ws://host:99999/ws", "bad port"},
      {"ws://host:80x/ws", "bad port"},
      {"ws://ho st/ws", "blank or control character in URL"},
      {"ws://[::1/ws", "bad IPv6 host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Status s = CheckURL(c.url, "ws", "wss");
    // Status is true on success; otherwise its message must match the table's text.
    EXPECT_EQ(s ? "" : s.error().message(), c.want);
  }
}

TEST(CheckRelayList, AcceptsRelayMultiaddrs) {
  constexpr std::string_view kId = "12D3KooWPqT2nMDSiXUSx5D7fasaxhxKigVhcqfkKqrLghCq9jxz";
  const std::string good = std::string("/ip4/1.2.3.4/udp/4001/quic-v1/p2p/") + std::string(kId);
  // Entries are split on commas and trimmed, and blank ones are skipped; an error quotes the
  // failing entry, and rows using x as the peer ID fail earlier, on port or protocol.
  struct Case {
    std::string list;
    std::string want;
  } cases[] = {
      {good, ""},
      {" " + good + " ,, /dns4/relay.example.org/tcp/4001/p2p/" + std::string(kId), ""},
      {"/ip6/::1/udp/4001/quic-v1/webtransport/p2p/" + std::string(kId), ""},
      {" , ", "no relay address"},
      {good + ",relay.example.org:4001", "\"relay.example.org:4001\" is not a multiaddr"},
      {"/ip4/1.2.3/udp/4001/quic-v1/p2p/" + std::string(kId),
       "\"/ip4/1.2.3/udp/4001/quic-v1/p2p/" + std::string(kId) + "\": bad ip4 address"},
      {"/ip4/1.2.3.4/udp/70000/quic-v1/p2p/x",
       "\"/ip4/1.2.3.4/udp/70000/quic-v1/p2p/x\": bad port"},
      {"/ip4/1.2.3.4/sctp/4001/quic-v1/p2p/x",
       "\"/ip4/1.2.3.4/sctp/4001/quic-v1/p2p/x\": no tcp or udp port"},
      {"/ip4/1.2.3.4/udp/4001/quic-v1",
       "\"/ip4/1.2.3.4/udp/4001/quic-v1\": too short for a relay address"},
      {"/ip4/1.2.3.4/udp/4001/quic-v1/p2p/0OIl",
       "\"/ip4/1.2.3.4/udp/4001/quic-v1/p2p/0OIl\": bad peer ID"},
      {"/unix/x/udp/4001/quic-v1/p2p/x",
       "\"/unix/x/udp/4001/quic-v1/p2p/x\": does not start with ip4, ip6, dns, dns4 or dns6"},
      {"/ip4/1.2.3.4/udp/4001/quic-v1/ipfs/x/y",
       "\"/ip4/1.2.3.4/udp/4001/quic-v1/ipfs/x/y\": does not end in /p2p/<peer ID>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Status s = CheckRelayList(c.list);
    EXPECT_EQ(s ? "" : s.error().message(), c.want);
  }
}

}  // namespace
}  // namespace plovik::config
