/*
 * Unit tests for the varint, length-prefixed, base58, base32, multibase and protobuf-reader
 * codecs. Each test checks exact encodings, round trips, and the error message or error kind
 * returned for malformed input.
 */
#include <gtest/gtest.h>

#include "p2p/core/multibase.h"
#include "p2p/core/protobuf.h"
#include "p2p/core/varint.h"

namespace plovik::p2p {
namespace {

// Reads pairs of hex digits. A trailing odd digit is dropped, empty input gives empty bytes, and
// std::stoi throws on a non-hex pair.
Bytes Hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Each case checks the encoded bytes, the size predicted by UvarintSize, and that decoding
// consumes exactly what was written. For example, 300 = 2·128 + 44: the low seven bits 0x2c with
// the continuation bit set give 0xac, then 0x02.
TEST(Uvarint, EncodesAndDecodesMinimalForms) {
  struct Case {
    uint64_t v;
    std::string_view hex;
  } cases[] = {
      {0, "00"},     {1, "01"},     {127, "7f"},       {128, "8001"},
      {255, "ff01"}, {300, "ac02"}, {16384, "808001"}, {(1ull << 63) - 1, "ffffffffffffffff7f"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    Bytes out;
    AppendUvarint(out, c.v);
    EXPECT_EQ(out, Hex(c.hex));
    EXPECT_EQ(UvarintSize(c.v), out.size());
    Result<Uvarint> d = DecodeUvarint(out);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->value, c.v);
    EXPECT_EQ(d->size, out.size());
  }
}

// "8100" encodes 1 with a redundant zero group, so it is not minimal. "ff80" ends on a byte whose
// continuation bit is set. The ten-byte input is longer than the decoder accepts.
TEST(Uvarint, RejectsBadForms) {
  struct Case {
    std::string_view hex;
    std::string_view err;
  } cases[] = {{"", "varint: truncated"},
               {"80", "varint: truncated"},
               {"8100", "varint: not minimal"},
               {"ff80", "varint: truncated"},
               {"ffffffffffffffffff01", "varint: too long"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    Result<Uvarint> d = DecodeUvarint(Hex(c.hex));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), c.err);
  }
}

// The prefix 0x03 announces a 3-byte body. The reported size 4 counts the prefix plus the body,
// and the trailing 0102 is left unread. The prefix 8108 decodes to 1 + 8·128 = 1025, so it is
// rejected against the 1024 limit before any body is needed.
TEST(DecodeLP, SplitsMessageAndKeepsTrailingBytes) {
  const Bytes in = Hex("036e610a0102");
  Result<LPMessage> m = DecodeLP(in, 1024);
  ASSERT_TRUE(m);
  EXPECT_EQ(AsString(m->body), "na\n");
  EXPECT_EQ(m->size, 4u);
  EXPECT_TRUE(DecodeLP(Hex("036e61"), 1024).error().Is(kVarintTruncated));
  EXPECT_EQ(DecodeLP(Hex("8108"), 1024).error().message(),
            "lp: message of 1025 bytes exceeds 1024");
}

// Each leading zero byte becomes one leading '1'. In "0OIl", the first character outside the
// alphabet is the one named in the error.
TEST(Base58, RoundTripsWithLeadingZeros) {
  const Bytes in = {0, 0, 0x28, 0x7f, 0xb4, 0xcd};
  const std::string s = EncodeBase58(in);
  EXPECT_EQ(s.substr(0, 2), "11");
  Result<Bytes> back = DecodeBase58(s);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, in);
  EXPECT_EQ(EncodeBase58(AsBytes("hello world")), "StV1DL6CwTryKyV");
  EXPECT_EQ(DecodeBase58("0OIl").error().message(), R"(base58: invalid character "0")");
}

// Unpadded lowercase output. "m" is a length no byte count encodes to, and "mz!q" contains a
// character outside the alphabet.
TEST(Base32, MatchesRfc4648Vectors) {
  struct Case {
    std::string_view in, out;
  } cases[] = {{"", ""},
               {"f", "my"},
               {"fo", "mzxq"},
               {"foo", "mzxw6"},
               {"foob", "mzxw6yq"},
               {"fooba", "mzxw6ytb"},
               {"foobar", "mzxw6ytboi"}};
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeBase32(AsBytes(c.in)), c.out);
    Result<Bytes> back = DecodeBase32(c.out);
    ASSERT_TRUE(back);
    EXPECT_EQ(AsString(*back), c.in);
  }
  EXPECT_FALSE(DecodeBase32("m"));
  EXPECT_FALSE(DecodeBase32("mz!q"));
}

// The same three bytes are written under each accepted prefix, in both letter cases where the
// encoding has them. A known but unsupported prefix such as 'm' is rejected by name.
TEST(Multibase, DecodesEachPrefix) {
  for (std::string_view s : {"bmzxw6", "BMZXW6", "f666f6f", "F666F6F", "zbQbp", "k3zvxr"}) {
    SCOPED_TRACE(s);
    Result<Bytes> b = DecodeMultibase(s);
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(AsString(*b), "foo");
  }
  EXPECT_EQ(DecodeMultibase("mZm9v").error().message(), R"(multibase: unsupported prefix "m")");
}

TEST(ProtobufReader, ReadsAnyOrderAndSkipsUnknownFields) {
  pb::Writer w;
  w.Bytes(3, AsBytes("abc"));
  w.Varint(9, 12345);
  w.Varint(1, 0);
  Bytes msg = w.Take();
  // 0x2d = (5 << 3) | 5, which is field 5 with wire type 5. It is appended by hand so the reader
  // has to skip a kind of field the writer never emits.
  msg.insert(msg.end(), {0x2d, 1, 2, 3, 4});  // field 5, fixed32
  pb::Reader r(msg);
  pb::Field f;
  std::vector<uint32_t> numbers;
  while (r.Next(f))
    numbers.push_back(f.number);
  EXPECT_TRUE(r.status());
  EXPECT_EQ(numbers, (std::vector<uint32_t>{3, 9, 1, 5}));
}

TEST(ProtobufReader, RejectsMalformedMessages) {
  // The cases are a length of 5 with only 3 bytes present, wire type 3 in 0x0b, field number 0, an
  // over-long varint, and a length byte that is missing.
  for (std::string_view hex : {"0a05616263", "0b", "00", "08ffffffffffffffffffff01", "0a"}) {
    SCOPED_TRACE(hex);
    const Bytes msg = Hex(hex);
    pb::Reader r(msg);
    pb::Field f;
    while (r.Next(f)) {
    }
    EXPECT_FALSE(r.status());
  }
}

}  // namespace
}  // namespace plovik::p2p
