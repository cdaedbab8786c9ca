/*
 * Table tests for the order of ValidateConn's checks, and for how Libp2pConfig trims fields and
 * reads the relay list that is set at run time.
 */
#include "transport/connect/validate.h"

#include <gtest/gtest.h>

#include "config/settings.h"

namespace plovik::connect {
namespace {

using namespace std::chrono_literals;

// Settings are listed as Transport, Addr, SignalURL, Room, Pin and SelfID. The cases expect a
// blank or space-padded kind to be read as tcp, and they expect a case-sensitive kind match, so
// LIBP2P is unknown.
TEST(ValidateConn, ChecksInOrder) {
  struct Case {
    const char* name;
    bool listen;
    config::ConnSettings s;
    std::string want;  // empty: accepted
  } cases[] = {
      {"tcp dial without address", false, {"", "", "", "", "", ""}, "请输入远程地址 (host:port)"},
      {"tcp listen without address", true, {"", "", "", "", "", ""}, ""},
      {"tcp dial", false, {" tcp ", "10.0.0.2:9999", "", "", "", ""}, ""},
      {"everything blank", false, {"libp2p", "", "", "", "", ""}, "请输入房间 ID"},
      {"blank room before pin", true, {" libp2p ", "", "ws://x/ws", "  ", "", ""}, "请输入房间 ID"},
      {"no pin", false, {"libp2p", "", "ws://x/ws", "abcdefghij", " ", ""}, "请输入密码"},
      {"no signal url",
       false,
       {"libp2p", "", " ", "abcdefghij", "12345678", ""},
       "libp2p: signal URL is required"},
      {"usable", false, {"libp2p", "", "ws://x/ws", "abcdefghij", "12345678", ""}, ""},
      {"capitals",
       false,
       {"LIBP2P", "", "ws://x/ws", "abcdefghij", "12345678", ""},
       "未知传输方式 \"LIBP2P\""},
      {"other word", true, {" quic\t", "", "", "", "", ""}, "未知传输方式 \"quic\""},
      {"control characters", true, {"a\x01", "", "", "", "", ""}, "未知传输方式 \"a\\x01\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = ValidateConn(c.listen, c.s);
    // An accepted Status converts to true, so a message is compared only for failures and an
    // accepted case must expect the empty string.
    EXPECT_EQ(s ? "" : s.error().message(), c.want);
  }
}

// The process-wide endpoints are swapped, then restored right after the one call that reads them,
// so later tests see the original relay list.
TEST(Libp2pConfig, TrimsAndReadsTheRelayListInForce) {
  const config::Endpoints before = config::CurrentEndpoints();
  config::Endpoints e = before;
  e.relay_list = " /ip4/1.2.3.4/udp/4001/quic-v1/p2p/A , , /ip4/5.6.7.8/udp/4001/quic-v1/p2p/B ";
  config::SetEndpoints(e);
  const libp2p::Config c =
      Libp2pConfig({"tcp", "ignored", " ws://h/ws ", " abcdefghij\n", " 123 ", "\tklmnopqrst "});
  config::SetEndpoints(before);
  EXPECT_TRUE(c.Enabled);
  EXPECT_EQ(c.SignalURL, "ws://h/ws");
  EXPECT_EQ(c.Room, "abcdefghij");
  EXPECT_EQ(c.Pin, "123");
  EXPECT_EQ(c.SelfID, "klmnopqrst");
  // The blank middle piece of the relay list is dropped, and the order is kept.
  EXPECT_EQ(c.RelayAddrs, (std::vector<std::string>{"/ip4/1.2.3.4/udp/4001/quic-v1/p2p/A",
                                                    "/ip4/5.6.7.8/udp/4001/quic-v1/p2p/B"}));
  // AddrsWait stays 0, so AddrsWaitDuration falls back to its relay-based default.
  EXPECT_EQ(c.AddrsWait, 0ns);
}

}  // namespace
}  // namespace plovik::connect
