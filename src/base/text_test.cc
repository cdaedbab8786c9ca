/*
 * Table tests pinning the exact texts of the duration, quoting and byte-size formatters and of the
 * ASCII trim, lower-case and fold helpers.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace plovik {
namespace {

using std::chrono::nanoseconds;

TEST(FormatDuration, MatchesTheDurationTexts) {
  struct Case {
    int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1µs"},
      {1500, "1.5µs"},
      {41237000, "41.237ms"},
      {33000000, "33ms"},
      {1500000000, "1.5s"},
      {123004000000, "2m3.004s"},
      {3600000000000, "1h0m0s"},
      {-1500000000, "-1.5s"},
      {5000000000, "5s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.want);
  }
}

// Rounding happens before formatting: 499 ns rounds to 0 and prints "0s", 1999999999 ns rounds up
// to 2000000000 ns and prints "2s", and -500 ns rounds away from zero to "-1µs".
TEST(FormatDurationUs, RoundsToMicrosecondsHalvesAwayFromZero) {
  struct Case {
    int64_t ns;
    const char* want;
  } cases[] = {
      {41236500, "41.237ms"}, {41236499, "41.236ms"}, {32999999, "33ms"}, {499, "0s"},
      {500, "1µs"},           {-500, "-1µs"},         {1999999999, "2s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(FormatDurationUs(nanoseconds(c.ns)), c.want);
  }
}

// Raw strings hold the expected escapes literally; the Chinese text and the emoji pass through as
// UTF-8, while the soft hyphen U+00AD is escaped.
TEST(Quote, EscapesLikeTheLogTexts) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"--tray", R"("--tray")"},
      {"a \"b\" c\\d", R"("a \"b\" c\\d")"},
      {"tab\there\nline", R"("tab\there\nline")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"密码错误", "\"密码错误\""},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"soft\u00adhyphen", R"("soft\u00adhyphen")"},
      {"\U0001F600", "\"\U0001F600\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

// The last case is the largest uint64, which still formats through the PB branch.
TEST(FormatBytes, UsesBinaryUnits) {
  struct Case {
    uint64_t n;
    const char* want;
  } cases[] = {
      {0, "0B"},
      {512, "512B"},
      {1023, "1023B"},
      {1024, "1.0KB"},
      {1536, "1.5KB"},
      {1048576, "1.0MB"},
      {1099511627776ULL, "1.0TB"},
      {1125899906842624ULL, "1.0PB"},
      {18446744073709551615ULL, "16384.0PB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(FormatBytes(c.n), c.want);
  }
}

// ToLowerAscii leaves the multibyte character untouched, and a length difference alone makes
// EqualFoldAscii false.
TEST(TextHelpers, TrimLowerFold) {
  EXPECT_EQ(TrimSpace("  ab c\t\n"), "ab c");
  EXPECT_EQ(ToLowerAscii("AbC密"), "abc密");
  EXPECT_TRUE(EqualFoldAscii("HOST", "host"));
  EXPECT_FALSE(EqualFoldAscii("host", "hosts"));
}

}  // namespace
}  // namespace plovik
