/*
 * Checks the envelope and body encodings against exact JSON text, the lenient decoding of
 * envelopes, and which inputs decoding refuses.
 */
#include "signaling/envelope.h"

#include <gtest/gtest.h>

namespace plovik::signaling {
namespace {

TEST(EncodeEnvelope, WritesKeysInOrderAndLeavesEmptyOnesOut) {
  Envelope upgrade;
  upgrade.Type = "upgrade";
  EXPECT_EQ(EncodeEnvelope(upgrade), R"({"type":"upgrade"})");

  Envelope joined;
  joined.Type = "joined";
  joined.ClientID = "abcdefghij";
  // Unset fields are left out, so only type and client_id appear.
  EXPECT_EQ(EncodeEnvelope(joined), R"({"type":"joined","client_id":"abcdefghij"})");

  Envelope all;
  all.Type = "t";
  all.Role = "host";
  all.Room = "r";
  all.Pin = "p";
  all.ClientID = "c";
  all.PeerReady = true;
  all.Addrs = {"/ip4/1.2.3.4/udp/1/quic-v1/p2p/X", "a&b"};
  all.Code = "k";
  all.Message = "<m>";
  all.Version = "v";
  EXPECT_EQ(EncodeEnvelope(all),
            R"({"type":"t","role":"host","room":"r","pin":"p","client_id":"c","peer_ready":true,)"
            R"("addrs":["/ip4/1.2.3.4/udp/1/quic-v1/p2p/X","a\u0026b"],"code":"k",)"
            R"("message":"\u003cm\u003e","version":"v"})");
}

TEST(DecodeEnvelope, IgnoresUnknownKeysAndMatchesKeysWithoutCase) {
  Result<Envelope> e = DecodeEnvelope(
      R"({"TYPE":"libp2p_addrs","extra":{"x":[1]},"Addrs":["a","b"],"peer_ready":true})");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->Type, "libp2p_addrs");
  EXPECT_EQ(e->Addrs, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(e->PeerReady);
  EXPECT_EQ(e->Room, "");
}

TEST(DecodeEnvelope, RefusesWhatIsNotAnEnvelope) {
  // A non-object, a wrong-typed type and a truncated object each fail.
  for (const char* text : {"not json", "[1,2]", "\"joined\"", R"({"type":5})", "{\"type\":"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeEnvelope(text));
  }
}

TEST(EncodeMessage, WritesTheBodiesWithTheirOmitRules) {
  PeerProfile p{"linux", "amd64", "1.6.0", "", ""};
  EXPECT_EQ(*p.EncodeMessage(), R"({"system":"linux","arch":"amd64","version":"1.6.0"})");
  p.Timezone = "Europe/Berlin";
  p.Model = "ThinkPad";
  EXPECT_EQ(*p.EncodeMessage(),
            R"({"system":"linux","arch":"amd64","version":"1.6.0","timezone":"Europe/Berlin",)"
            R"("model":"ThinkPad"})");

  SessionConnectedInfo c{"linux", "amd64", "1.6.0", "", ""};
  // These fields have no omit flag, so empty conn_path and transport are still written.
  EXPECT_EQ(*c.EncodeMessage(),
            R"({"system":"linux","arch":"amd64","version":"1.6.0","conn_path":"","transport":""})");

  WarmupInfo w;
  w.System = "linux";
  w.Arch = "amd64";
  w.Version = "1.6.0";
  // hw has no omit flag, so false is written, while the empty optional texts are left out.
  EXPECT_EQ(*w.EncodeMessage(),
            R"({"system":"linux","arch":"amd64","version":"1.6.0","hw":false})");
  w.GPU = "llvmpipe";
  w.HW = true;
  w.Codec = "av1";
  w.Error = "x";
  EXPECT_EQ(*w.EncodeMessage(),
            R"({"system":"linux","arch":"amd64","version":"1.6.0","gpu":"llvmpipe","hw":true,)"
            R"("codec":"av1","error":"x"})");
}

}  // namespace
}  // namespace plovik::signaling
