/*
 * Table-driven tests of Base64Encode and Base64Decode: every case is encoded with and without
 * padding, both texts are decoded back to the input bytes, and malformed texts must fail with the
 * exact message naming the byte offset.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace plovik {
namespace {

// Builds the byte vector that both functions take and return, so results compare directly with
// EXPECT_EQ.
std::vector<uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Base64, EncodesWithAndWithoutPadding) {
  struct Case {
    std::string_view in, padded, raw;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"\xff\xfe\xfd", "//79", "//79"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Base64Encode(Bytes(c.in), true), c.padded);
    EXPECT_EQ(Base64Encode(Bytes(c.in), false), c.raw);
    EXPECT_EQ(*Base64Decode(c.padded, true), Bytes(c.in));
    EXPECT_EQ(*Base64Decode(c.raw, false), Bytes(c.in));
  }
}

TEST(Base64, RejectsMalformedInput) {
  struct Case {
    std::string_view in;
    bool pad;
    std::string_view want;
  } cases[] = {
      {"Zg", true, "illegal base64 data at input byte 2"},  // padding missing
      {"Zg==", false, "illegal base64 data at input byte 2"},
      {"Z", false, "illegal base64 data at input byte 0"},
      {"Zm9v!", true, "illegal base64 data at input byte 4"},
      {"Zg===", true, "illegal base64 data at input byte 4"},
      {"Zm9=v", true, "illegal base64 data at input byte 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Every case must fail; the offset is the first byte the decoder rejects, e.g. padded "Zg"
    // fails at 2, where "==" should begin.
    Result<std::vector<uint8_t>> got = Base64Decode(c.in, c.pad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
  }
  // The CR LF between two groups is skipped rather than reported as bad data.
  EXPECT_EQ(*Base64Decode("Zm9v\r\nYg==", true), Bytes("foob")) << "line breaks are skipped";
}

}  // namespace
}  // namespace plovik
