/*
 * Checks PIN sealing: a fixed nonce source makes the output comparable with stored reference
 * texts, real sealing must differ per call and round-trip, blank and already sealed inputs are
 * left alone, damaged or foreign texts open to an empty string, and the key in use can be swapped.
 * The nonce source is passed as a callback, so its failure can be forced and its error text
 * checked.
 */
#include "device/pinseal.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace plovik::device {
namespace {

// Fills the nonce with 0, 1, 2, … and never fails, so every seal made with it is byte-for-byte
// repeatable.
Status CountingNonce(std::span<uint8_t> n) {
  for (size_t i = 0; i < n.size(); i++)
    n[i] = static_cast<uint8_t>(i);
  return OkStatus();
}

TEST(SealWith, MatchesTheStoredFormat) {
  // Reference values from an independent AES-GCM implementation.
  Result<std::string> sealed = SealWith(DefaultSealKey(), " 12345678 ", &CountingNonce);
  ASSERT_TRUE(sealed) << sealed.error().message();
  EXPECT_EQ(*sealed, "plv1:AAECAwQFBgcICQoLrXrldNiBKmbTYXgnmxDqw4x0ynLobDvF");
  // Five prefix characters plus 48 unpadded base64 characters, which encode 36 sealed bytes.
  EXPECT_EQ(sealed->size(), 53u);
  EXPECT_EQ(OpenWith(SealKey{}, "plv1:AAECAwQFBgcICQoL/KRYeti8RNvsiE4Aio64ctfBkA"), "tok");
}

TEST(EncryptPin, UsesAFreshNonceEachTime) {
  Result<std::string> a = EncryptPin("12345678"), b = EncryptPin("12345678");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // Two seals of the same PIN must differ, since each draws its own nonce.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(IsEncryptedPin(*a));
  EXPECT_EQ(DecryptPin(*a), "12345678");
  // Whitespace around a sealed text is ignored when opening it.
  EXPECT_EQ(DecryptPin(" " + *b + "\n"), "12345678");
}

TEST(EncryptPin, LeavesEmptyAndSealedTextsAlone) {
  // A blank PIN gives an empty text instead of a sealed one, and a text that already carries the
  // prefix is only trimmed, never sealed twice.
  EXPECT_EQ(*EncryptPin("  "), "");
  EXPECT_EQ(*EncryptPin(" plv1:whatever "), "plv1:whatever");
  // A text without the prefix counts as a plain PIN and comes back trimmed rather than emptied.
  EXPECT_EQ(DecryptPin(" 12345678 "), "12345678");
  EXPECT_EQ(DecryptPin(""), "");
}

TEST(SealWith, ReportsAFailingRandomSourceWithoutThePin) {
  Result<std::string> r = SealWith(DefaultSealKey(), "12345678", [](std::span<uint8_t>) -> Status {
    return Errorf("RAND_bytes: entropy source failure");
  });
  ASSERT_FALSE(r);
  // The exact message proves the nonce error is wrapped twice and that no PIN digits appear in it.
  EXPECT_EQ(r.error().message(), "device: seal pin: nonce: RAND_bytes: entropy source failure");
}

TEST(DecryptPin, GivesEmptyForDamagedOrForeignTexts) {
  const std::string good = *SealWith(DefaultSealKey(), "12345678", &CountingNonce);
  std::string last_changed = good;
  // Picks the replacement so that the character always changes, even when it already was 'F'.
  last_changed.back() = last_changed.back() == 'F' ? 'G' : 'F';
  std::string foreign_key = *SealWith(SealKey{1}, "12345678", &CountingNonce);
  struct Case {
    std::string name, text;
  } cases[] = {
      {"last character changed", last_changed},
      {"other key", foreign_key},
      {"bad base64", "plv1:!!!!"},
      {"padded base64", good + "=="},
      {"too short", "plv1:" + Base64Encode(std::vector<uint8_t>(27, 0), false)},
      {"prefix only", "plv1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every damaged or foreign text opens to an empty string instead of an error.
    EXPECT_EQ(OpenWith(DefaultSealKey(), c.text), "");
  }
  // The untouched text still opens, so the empty results above come from the damage alone.
  EXPECT_EQ(OpenWith(DefaultSealKey(), good), "12345678");
}

// The key is shared by EncryptPin and DecryptPin; the test restores the default at its end so the
// tests after it see the usual key.
TEST(SetSealKey, ReplacesTheKeyInUse) {
  const std::string sealed = *EncryptPin("87654321");
  SealKey other{};
  other[0] = 9;
  SetSealKey(other);
  // A text sealed under the previous key no longer opens and gives an empty string.
  EXPECT_EQ(DecryptPin(sealed), "");
  const std::string resealed = *EncryptPin("87654321");
  EXPECT_EQ(OpenWith(other, resealed), "87654321");
  SetSealKey(DefaultSealKey());
  EXPECT_EQ(DecryptPin(sealed), "87654321");
}

}  // namespace
}  // namespace plovik::device
