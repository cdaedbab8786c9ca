/*
 * Unit tests for the relay-list parser, the order of Validate's messages, the AddrsWait fallback,
 * and the way HasRelay ignores blank entries.
 */
#include "transport/libp2p/config.h"

#include <gtest/gtest.h>

namespace plovik::libp2p {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

TEST(ParseRelayList, TrimsAndDropsBlankPieces) {
  EXPECT_EQ(ParseRelayList(""), Strings{});
  // The input holds only commas and white space, so every piece trims to blank and is dropped.
  EXPECT_EQ(ParseRelayList(" , ,\t,"), Strings{});
  EXPECT_EQ(ParseRelayList(" /ip4/1.2.3.4/udp/4001/quic-v1/p2p/A , ,/dns4/r/tcp/4001/p2p/B "),
            (Strings{"/ip4/1.2.3.4/udp/4001/quic-v1/p2p/A", "/dns4/r/tcp/4001/p2p/B"}));
  // A list with no comma is a single piece, and its content is not checked as a multiaddr.
  EXPECT_EQ(ParseRelayList("x"), Strings{"x"});
}

TEST(Validate, ReportsTheSignalURLFirst) {
  struct Case {
    std::string url, room, want;
  } cases[] = {
      {"", "", "libp2p: signal URL is required"},
      {" \t", "abcdefghij", "libp2p: signal URL is required"},
      {"ws://127.0.0.1:8080/ws", "  ", "libp2p: room is required"},
      {"ws://127.0.0.1:8080/ws", "abcdefghij", ""},
  };
  for (const Case& c : cases) {
    // The trace joins URL and room with a bar, so a failing case shows both inputs.
    SCOPED_TRACE(c.url + "|" + c.room);
    Config cfg;
    cfg.SignalURL = c.url;
    cfg.Room = c.room;
    Status s = Validate(cfg);
    EXPECT_EQ(s ? "" : s.error().message(), c.want);
  }
}

TEST(AddrsWaitDuration, FallsBackByRelayPresence) {
  Config c;
  EXPECT_EQ(AddrsWaitDuration(c), 12s);
  c.AddrsWait = -5s;
  // A negative AddrsWait falls back in the same way as zero.
  EXPECT_EQ(AddrsWaitDuration(c), 12s);
  c.RelayAddrs = {"/ip4/1.2.3.4/udp/4001/quic-v1/p2p/A"};
  EXPECT_EQ(AddrsWaitDuration(c), 45s);
  c.AddrsWait = 1500ms;
  // A positive AddrsWait wins even when relays are present.
  EXPECT_EQ(AddrsWaitDuration(c), 1500ms);
}

TEST(HasRelay, IgnoresBlankEntries) {
  Config c;
  EXPECT_FALSE(HasRelay(c));
  // Blank entries alone count as no relay.
  c.RelayAddrs = {" ", ""};
  EXPECT_FALSE(HasRelay(c));
  c.RelayAddrs.push_back("/ip4/1.2.3.4/udp/4001/quic-v1/p2p/A");
  EXPECT_TRUE(HasRelay(c));
}

}  // namespace
}  // namespace plovik::libp2p
