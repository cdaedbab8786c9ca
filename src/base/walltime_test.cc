/*
 * Checks that formatting and parsing round-trip exactly, offset included, that comparisons look at
 * the instant alone, that malformed texts fail with the documented message prefix, and that civil
 * dates round-trip through day counts.
 */
#include "base/walltime.h"

#include <gtest/gtest.h>

namespace plovik {
namespace {

TEST(WallTime, FormatsRfc3339WithFractionAndOffset) {
  struct Case {
    WallTime t;
    std::string_view want;
  } cases[] = {
      {WallTime(), "0001-01-01T00:00:00Z"},
      {WallTime::FromUnix(0, 0), "1970-01-01T00:00:00Z"},
      {WallTime::FromUnix(1700000000, 123400000, 8 * 3600), "2023-11-15T06:13:20.1234+08:00"},
      {WallTime::FromUnix(1700000000, 1, -(5 * 3600 + 30 * 60)),
       "2023-11-14T16:43:20.000000001-05:30"},
      {WallTime::FromUnix(951782400, 999999999), "2000-02-29T00:00:00.999999999Z"},
  };
  // Each case also parses its expected text back and must equal the original under ==, so the
  // offset has to survive the round trip.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.t.FormatRfc3339Nano(), c.want);
    Result<WallTime> back = WallTime::ParseRfc3339(c.want);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.t);
  }
  EXPECT_TRUE(WallTime().IsZero());
  EXPECT_FALSE(WallTime::FromUnix(0, 0).IsZero());
}

TEST(WallTime, ComparesInstantsAcrossOffsets) {
  const WallTime utc = *WallTime::ParseRfc3339("2024-05-01T10:00:00Z");
  const WallTime east = *WallTime::ParseRfc3339("2024-05-01T12:00:00+02:00");
  EXPECT_TRUE(utc.Equal(east));
  EXPECT_FALSE(utc == east) << "== also compares the offset";
  const WallTime later = *WallTime::ParseRfc3339("2024-05-01T10:00:00.5Z");
  EXPECT_TRUE(utc.Before(later));
  EXPECT_TRUE(later.After(east));
}

TEST(WallTime, RejectsMalformedTexts) {
  // Each text breaks one rule: no time, no zone, month 13, February 29 of a non-leap year, hour
  // 24, an empty fraction, an offset without a colon, ten fraction digits, a space in place of T.
  for (std::string_view s :
       {"2024-05-01", "2024-05-01T10:00:00", "2024-13-01T10:00:00Z", "2023-02-29T10:00:00Z",
        "2024-05-01T24:00:00Z", "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00+0200",
        "2024-05-01T10:00:00.1234567891Z", "2024-05-01 10:00:00Z"}) {
    SCOPED_TRACE(s);
    Result<WallTime> got = WallTime::ParseRfc3339(s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message().rfind("parsing time \"", 0), 0u) << got.error().message();
  }
}

TEST(CivilDate, RoundTripsDays) {
  // -719162 is the day count of 0001-01-01, as the checks below confirm.
  for (int64_t d : {int64_t{-719162}, int64_t{-1}, int64_t{0}, int64_t{11016}, int64_t{2932896}}) {
    const CivilDate c = CivilFromDays(d);
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), d);
  }
  const CivilDate first = CivilFromDays(-719162);
  EXPECT_EQ(first.year, 1);
  EXPECT_EQ(first.month, 1);
  EXPECT_EQ(first.day, 1);
}

}  // namespace
}  // namespace plovik
