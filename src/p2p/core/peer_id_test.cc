/*
 * Known-answer and round-trip tests for key encoding, signing and peer IDs. Fixed keys check the
 * derived public key and the printed ID, a generated key checks signatures, and hand-built
 * encodings check rejection. The peer-ID tests parse one ID from base58, base32,
 * base58btc-multibase and base16 CID forms, and they reject malformed text.
 */
#include "p2p/core/peer_id.h"

#include <gtest/gtest.h>

#include "p2p/core/multibase.h"

namespace plovik::p2p {
namespace {

// Turns hex text into bytes two digits at a time; an odd trailing digit is ignored.
Bytes Hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

constexpr std::string_view kRelayId = "12D3KooWPqT2nMDSiXUSx5D7fasaxhxKigVhcqfkKqrLghCq9jxz";

TEST(PrivateKey, DerivesKnownPublicKeyAndPeerId) {
  const Bytes priv =
      Hex("080112407e0830617c4a7de83925dfb2694556b12936c477a0e1feb2e148ec9da60fee7d1ed1e8fae2c4a144"
          "b8be8fd4b4"
          "7bf3d3b34b871c3cacf6010f0e42d474fce27e");
  Result<PrivateKey> k = PrivateKey::Unmarshal(priv);
  ASSERT_TRUE(k) << k.error().message();
  EXPECT_EQ(k->public_key().Marshal(),
            Hex("080112201ed1e8fae2c4a144b8be8fd4b47bf3d3b34b871c3cacf6010f0e42d474fce27e"));
  EXPECT_EQ(PeerId::FromPublicKey(k->public_key()).ToString(),
            "12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq");
  EXPECT_EQ(k->Marshal(), priv);

  // A fixed 32-byte seed pins both the raw public key and kRelayId, which the parsing tests below
  // reuse.
  const Bytes seed(32, 0x11);
  Result<PrivateKey> relay = PrivateKey::FromSeed(seed);
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->public_key().data(),
            Hex("d04ab232742bb4ab3a1368bd4615e4e6d0224ab71a016baf8520a332c9778737"));
  EXPECT_EQ(PeerId::FromPublicKey(relay->public_key()).ToString(), kRelayId);
}

TEST(PrivateKey, SignaturesVerifyOnlyForTheSignedMessage) {
  Result<PrivateKey> k = PrivateKey::Generate();
  ASSERT_TRUE(k);
  Result<Bytes> sig = k->Sign(AsBytes("hello"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->size(), 64u);
  EXPECT_TRUE(k->public_key().Verify(AsBytes("hello"), *sig));
  Status bad = k->public_key().Verify(AsBytes("hellp"), *sig);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "crypto: signature mismatch");
}

TEST(PrivateKey, RejectsMalformedEncodings) {
  const Bytes seed(32, 0x11);
  // The legacy encoding built here is this prefix, the seed, then the public key twice; flipping a
  // bit in the last copy must make Unmarshal fail.
  Bytes legacy = Hex("08011260");
  legacy.insert(legacy.end(), seed.begin(), seed.end());
  const Bytes pub = PrivateKey::FromSeed(seed)->public_key().data();
  legacy.insert(legacy.end(), pub.begin(), pub.end());
  legacy.insert(legacy.end(), pub.begin(), pub.end());
  EXPECT_TRUE(PrivateKey::Unmarshal(legacy));
  legacy.back() ^= 1;
  EXPECT_FALSE(PrivateKey::Unmarshal(legacy));
  EXPECT_FALSE(PrivateKey::Unmarshal(Hex("0801122000")));
  EXPECT_FALSE(PrivateKey::Unmarshal(Hex("0802124000")));
}

TEST(PeerId, ParsesEveryTextForm) {
  const std::string_view cid = "bafzaajaiaejcbuckwizhik5uvm5bg2f5iyk6jzwqejflogqbnoxykifdglexpbzx";
  Result<PeerId> a = PeerId::Parse(kRelayId);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->ToCid(), cid);
  Result<PeerId> b = PeerId::Parse(cid);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(*a, *b);
  // The same CID in base58btc and base16 multibase.
  Bytes raw = {0x01, 0x72};
  raw.insert(raw.end(), a->bytes().begin(), a->bytes().end());
  EXPECT_EQ(*PeerId::Parse("z" + EncodeBase58(raw)), *a);
  std::string hex = "f";
  for (uint8_t c : raw)
    hex += fmt::format("{:02x}", c);
  EXPECT_EQ(*PeerId::Parse(hex), *a);
  EXPECT_EQ(a->ShortString(), "12*Cq9jxz");
  Result<PublicKey> key = a->ExtractPublicKey();
  ASSERT_TRUE(key);
  // Rebuilding the ID from the extracted key must give the same ID, because this ID inlines its
  // key.
  EXPECT_EQ(PeerId::FromPublicKey(*key), *a);
  // A sha2-256 ID (an RSA key's) parses but carries no key.
  Result<PeerId> qm = PeerId::Parse("QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N");
  ASSERT_TRUE(qm) << qm.error().message();
  EXPECT_FALSE(qm->ExtractPublicKey());
}

TEST(PeerId, RejectsBadText) {
  // The cases include an empty string, base58 text cut short, an unsupported multibase prefix, and
  // a last character '0', which the base58 alphabet lacks.
  for (std::string_view s : {"", "12D3KooW", "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5", "xyz",
                             "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi",
                             "12D3KooWPqT2nMDSiXUSx5D7fasaxhxKigVhcqfkKqrLghCq9jx0"}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(PeerId::Parse(s));
  }
}

}  // namespace
}  // namespace plovik::p2p
