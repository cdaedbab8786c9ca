/*
 * Table and sampling tests for the identity rules. The validity cases include no-break and
 * ideographic spaces, which trimming removes, and non-ASCII letters and digits, which are refused.
 * DeviceIDFrom is pinned to fixed outputs. NewDeviceID, RandomPin and NewHostSession are checked
 * over many calls.
 */
#include "device/identity.h"

#include <set>

#include <gtest/gtest.h>

namespace plovik::device {
namespace {

TEST(ValidDeviceID, AcceptsTenLowerCaseLetters) {
  struct Case {
    std::string_view id;
    bool want;
  } cases[] = {
      {"abcdefghij", true},  {"  abcdefghij \t", true},  {"\u00a0abcdefghij\u3000", true},
      {"abcdEfghij", false}, {"abcdefghi", false},       {"abcdefghijk", false},
      {"abcde ghij", false}, {"abcdefghi\u00e9", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(ValidDeviceID(c.id), c.want);
  }
}

// The full-width eight is a Unicode digit but lies outside '0'-'9', so it is refused.
TEST(ValidPin, AcceptsEightAsciiDigits) {
  struct Case {
    std::string_view pin;
    bool want;
  } cases[] = {
      {"12345678", true},   {" 00000000 ", true},     {"1234567", false},
      {"123456789", false}, {"1234567\uff18", false},  // full-width digit eight
      {"1234 678", false},  {"abcdefgh", false},      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin);
    EXPECT_EQ(ValidPin(c.pin), c.want);
  }
}

TEST(RoomKey, TrimsAndLowersWithUnicode) {
  EXPECT_EQ(RoomKey("  AbcDEFghij \n"), "abcdefghij");
  // Lower-casing is Unicode-aware, so "Ä" becomes "ä" and not only ASCII letters change.
  EXPECT_EQ(RoomKey("ÄBC"), "äbc");
  EXPECT_EQ(RoomKey("   "), "");
  EXPECT_TRUE(SameRoom("abcdefghij", " ABCDEFGHIJ "));
  EXPECT_FALSE(SameRoom("abcdefghij", "abcdefghik"));
  EXPECT_FALSE(SameRoom("  ", ""));
}

// lo is skipped as loopback and tun0 for having no address, so eth0 wins over eth1 by order alone.
TEST(HardwareAddr, TakesTheFirstNonLoopbackWithAnAddress) {
  const std::vector<NetInterface> ifs = {
      {"lo", true, {0, 0, 0, 0, 0, 0}},
      {"tun0", false, {}},
      {"eth0", false, {0x52, 0x54, 0x00, 0x12, 0x34, 0x56}},
      {"eth1", false, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
  };
  EXPECT_EQ(HardwareAddr(ifs), "52:54:00:12:34:56");
  EXPECT_EQ(HardwareAddr({}), "unknown-mac");
  EXPECT_EQ(HardwareAddr({ifs[0], ifs[1]}), "unknown-mac");
}

// The fixed outputs pin both the "<hw>-<now_ns>-<salt>" text and the letter mapping; changing
// either changes these IDs.
TEST(DeviceIDFrom, MapsTheDigestToLetters) {
  EXPECT_EQ(DeviceIDFrom("52:54:00:12:34:56", 1700000000000000000, "0011223344556677"),
            "vbxztvpeiu");
  EXPECT_EQ(DeviceIDFrom("unknown-mac", 1, "0000000000000000"), "gaxaoyagyl");
}

TEST(NewDeviceID, IsValidAndFresh) {
  std::set<std::string> seen;
  // All 20 IDs must differ. The clock and the random salt change on every call.
  for (int i = 0; i < 20; i++) {
    const std::string id = NewDeviceID();
    EXPECT_TRUE(ValidDeviceID(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(UniformDigit, RejectsTheBiasedTopBytes) {
  std::vector<uint8_t> bytes = {255, 250, 252, 249, 7};
  size_t i = 0;
  auto next = [&] { return bytes.at(i++); };
  // 255, 250 and 252 are rejected and 249 is accepted, so four bytes are consumed.
  EXPECT_EQ(UniformDigit(next), 9);  // 249 % 10, after three rejections
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(UniformDigit(next), 7);
}

TEST(RandomPin, IsEightDigitsCoveringAllValues) {
  std::array<int, 10> counts{};
  for (int i = 0; i < 500; i++) {
    const std::string pin = RandomPin();
    ASSERT_TRUE(ValidPin(pin)) << pin;
    for (char c : pin)
      counts[static_cast<size_t>(c - '0')]++;
  }
  // The bound of 250 is far below the expected share, so only a digit that is missing or much too
  // rare fails.
  for (int n : counts)
    EXPECT_GT(n, 250) << "4000 digits, about 400 each";
}

TEST(NewHostSession, MakesAPinOnlyWhenAsked) {
  const UserSession with = NewHostSession(true);
  EXPECT_TRUE(ValidDeviceID(with.Room));
  EXPECT_TRUE(ValidPin(with.Pin));
  const UserSession without = NewHostSession(false);
  EXPECT_TRUE(ValidDeviceID(without.Room));
  EXPECT_EQ(without.Pin, "");
  // Checks that the empty PIN is left out of the JSON entirely.
  EXPECT_EQ(json::Marshal(without), R"({"room":")" + without.Room + R"("})");
}

}  // namespace
}  // namespace plovik::device
