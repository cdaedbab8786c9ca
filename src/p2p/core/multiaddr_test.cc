/*
 * Tests multiaddr text and binary encoding against fixed hex vectors, text normalisation,
 * rejection of malformed text and binary input, and the peer split and encapsulation helpers.
 */
#include "p2p/core/multiaddr.h"

#include <gtest/gtest.h>

namespace plovik::p2p {
namespace {

// Lowercase, two digits per byte, matching the expected vectors below.
std::string Hex(const Bytes& b) {
  std::string s;
  for (uint8_t c : b)
    s += fmt::format("{:02x}", c);
  return s;
}

constexpr std::string_view kRelayId = "12D3KooWPqT2nMDSiXUSx5D7fasaxhxKigVhcqfkKqrLghCq9jxz";

TEST(Multiaddr, EncodesKnownVectors) {
  struct Case {
    std::string text, hex;
  } cases[] = {
      {"/ip4/192.0.2.42/tcp/443", "04c000022a0601bb"},
      {"/ip4/127.0.0.1/udp/4001/quic-v1", "047f00000191020fa1cd03"},
      {"/ip6/::1/udp/4001/quic-v1", "290000000000000000000000000000000191020fa1cd03"},
      {"/dns4/relay.example/udp/443/quic-v1", "360d72656c61792e6578616d706c65910201bbcd03"},
      {"/p2p/" + std::string(kRelayId),
       "a5032600240801122"
       "0d04ab232742bb4ab3a1368bd4615e4e6d0224ab71a016baf8520a332c9778737"},
      {"/ip4/1.2.3.4/udp/1/quic-v1/p2p/" + std::string(kRelayId) + "/p2p-circuit", ""},
  };
  // Each case must reprint as exactly its input and survive a binary round trip. An empty hex
  // string skips only the byte comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Multiaddr> m = Multiaddr::Parse(c.text);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->ToString(), c.text);
    if (!c.hex.empty()) {
      EXPECT_EQ(Hex(m->bytes()), c.hex);
    }
    Result<Multiaddr> back = Multiaddr::FromBytes(m->bytes());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, *m);
  }
}

// Covers a trailing slash being dropped, inet_ntop compressing ip6, the ipfs alias, and a CID-form
// peer ID printed back in base58.
TEST(Multiaddr, NormalisesTextForms) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/ip4/127.0.0.1/udp/4001/quic-v1/", "/ip4/127.0.0.1/udp/4001/quic-v1"},
      {"/ip6/0:0:0:0:0:0:0:1/tcp/1", "/ip6/::1/tcp/1"},
      {"/ipfs/" + std::string(kRelayId), "/p2p/" + std::string(kRelayId)},
      {"/p2p/bafzaajaiaejcbuckwizhik5uvm5bg2f5iyk6jzwqejflogqbnoxykifdglexpbzx",
       "/p2p/" + std::string(kRelayId)},
  };
  for (const Case& c : cases) {
    Result<Multiaddr> m = Multiaddr::Parse(c.in);
    ASSERT_TRUE(m) << c.in << ": " << m.error().message();
    EXPECT_EQ(m->ToString(), c.out);
  }
}

TEST(Multiaddr, RejectsMalformedText) {
  for (std::string_view s :
       {"", "ip4/1.2.3.4", "/", "//ip4/1.2.3.4", "/ip4", "/ip4/1.2.3", "/ip4/1.2.3.4/udp",
        "/ip4/1.2.3.4/udp/65536", "/ip4/1.2.3.4/udp/-1", "/ip4/1.2.3.4/udp/x",
        "/ip4/1.2.3.4/tcp/1a", "/quic-v2", "/p2p/notapeer", "/dns4//udp/1", "/ip6/::g"}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(Multiaddr::Parse(s));
  }
}

// A length prefix far beyond the remaining bytes must be rejected before it is used.
TEST(Multiaddr, RejectsMalformedBinary) {
  const Bytes cases[] = {
      {},                              // empty
      {0x04, 0x7f, 0x00},              // ip4 truncated
      {0x91},                          // code truncated
      {0xff, 0x7f},                    // unknown code
      {0x36, 0x05, 'a', 'b'},          // dns4 length past end
      {0x36, 0x00},                    // empty dns4 name
      {0xa5, 0x03, 0x02, 0x00, 0x05},  // p2p with an invalid multihash
      {0x36, 0x8f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},  // huge length
  };
  for (const Bytes& b : cases) {
    SCOPED_TRACE(Hex(b));
    EXPECT_FALSE(Multiaddr::FromBytes(b));
  }
}

TEST(Multiaddr, SplitsPeerAndEncapsulates) {
  const std::string text = "/ip4/127.0.0.1/udp/4001/quic-v1/p2p/" + std::string(kRelayId);
  Multiaddr m = *Multiaddr::Parse(text);
  Result<AddrInfo> info = AddrInfo::FromMultiaddr(m);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id.ToString(), kRelayId);
  ASSERT_EQ(info->addrs.size(), 1u);
  EXPECT_EQ(info->addrs[0].ToString(), "/ip4/127.0.0.1/udp/4001/quic-v1");
  // Putting the /p2p component back must reproduce the original address byte for byte.
  EXPECT_EQ(info->addrs[0].Encapsulate(P2PComponent(info->id)), m);
  EXPECT_EQ(m.ValueFor(kP_UDP), "4001");
  EXPECT_EQ(m.DecapsulateLast(kP_QUIC_V1).ToString(), "/ip4/127.0.0.1/udp/4001");
  EXPECT_FALSE(AddrInfo::FromMultiaddr(info->addrs[0]));
  const Multiaddr circuit = m.Encapsulate(Component{kP_CIRCUIT, {}});
  // Once p2p-circuit follows /p2p, the peer ID is no longer the final component.
  EXPECT_FALSE(circuit.TrailingPeerId());
  EXPECT_TRUE(circuit.Has(kP_CIRCUIT));
}

}  // namespace
}  // namespace plovik::p2p
