/*
 * Converts between day counts and proleptic Gregorian dates, and formats and parses WallTime as
 * RFC 3339. A WallTime holds UTC seconds since the Unix epoch, nanoseconds and a zone offset.
 * Formatting adds the offset, splits the local seconds into days and seconds of day, and names the
 * day with CivilFromDays. Parsing goes back through DaysFromCivil and subtracts the offset.
 */
#include "base/walltime.h"

#include <time.h>

#include <fmt/format.h>

#include "base/text.h"

namespace plovik {

// Howard Hinnant's civil-date algorithms; exact for the whole int64 day range used here.
CivilDate CivilFromDays(int64_t z) {
  // Counts days from a March 1 epoch so that a leap day ends each shifted year; an era is 400
  // years of 146097 days, and the adjustment makes the division round down for negative days.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so 10 and 11 are January and February, which belong to the next
  // civil year as the return adds.
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

WallTime WallTime::Now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  ::localtime_r(&ts.tv_sec, &tm);
  return WallTime(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec), static_cast<int32_t>(tm.tm_gmtoff));
}

WallTime WallTime::FromUnix(int64_t sec, int32_t nsec, int32_t offset) {
  // Normalizes nsec into 0..999999999: nsec -1 with sec 5 becomes 999999999 with sec 4, and
  // 1500000000 with sec 5 becomes 500000000 with sec 6.
  sec += nsec / 1000000000;
  nsec %= 1000000000;
  if (nsec < 0) {
    nsec += 1000000000;
    sec--;
  }
  return WallTime(sec, nsec, offset);
}

namespace {

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

}  // namespace

std::string WallTime::FormatRfc3339Nano() const {
  const int64_t local = sec_ + offset_;
  // Floor division keeps secs in 0..86399 for instants before 1970: local -1 gives day -1 and
  // 86399 seconds, that is 1969-12-31T23:59:59.
  const int64_t days = FloorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  const CivilDate c = CivilFromDays(days);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day,
                                secs / 3600, secs / 60 % 60, secs % 60);
  if (nsec_ != 0) {
    std::string frac = fmt::format("{:09d}", nsec_);
    // Trailing zeros go, so 123400000 ns prints as .1234; nsec_ is nonzero here, so at least one
    // digit stays.
    while (frac.back() == '0')
      frac.pop_back();
    out += "." + frac;
  }
  if (offset_ == 0) {
    out += "Z";
  } else {
    const int32_t a = offset_ < 0 ? -offset_ : offset_;
    out += fmt::format("{}{:02d}:{:02d}", offset_ < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  }
  return out;
}

namespace {

// Reads exactly `n` decimal digits at s[i]; -1 when they are not all digits.
int64_t Digits(std::string_view s, size_t i, size_t n) {
  if (i + n > s.size()) return -1;
  int64_t v = 0;
  for (size_t k = 0; k < n; k++) {
    const char c = s[i + k];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool IsLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

Result<WallTime> WallTime::ParseRfc3339(std::string_view s) {
  auto fail = [&](std::string_view why) { return Errorf("parsing time {}: {}", Quote(s), why); };
  // YYYY-MM-DDTHH:MM:SS is 19 bytes.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':')
    return fail("not an RFC 3339 date-time");
  const int64_t year = Digits(s, 0, 4), month = Digits(s, 5, 2), day = Digits(s, 8, 2);
  const int64_t hour = Digits(s, 11, 2), minute = Digits(s, 14, 2), second = Digits(s, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
    return fail("not an RFC 3339 date-time");
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return fail("month out of range");
  const int dim = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  if (day < 1 || day > dim) return fail("day out of range");
  if (hour > 23) return fail("hour out of range");
  if (minute > 59) return fail("minute out of range");
  if (second > 59) return fail("second out of range");
  size_t i = 19;
  int32_t nsec = 0;
  if (s[i] == '.' || s[i] == ',') {
    size_t j = i + 1;
    int digits = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      // Digits past the ninth are counted but not accumulated, so a ten-digit fraction is rejected
      // below instead of overflowing nsec.
      if (digits < 9) nsec = nsec * 10 + (s[j] - '0');
      digits++;
      j++;
    }
    if (digits == 0 || digits > 9) return fail("bad fraction of a second");
    // Scales to nanoseconds: ".5" reads 5 and is multiplied eight times by 10, giving 500000000.
    for (int k = digits; k < 9; k++)
      nsec *= 10;
    i = j;
  }
  int32_t offset = 0;
  // The zone must end the text: "Z" as the last byte, or "+hh:mm" filling exactly the last six
  // bytes.
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
    offset = 0;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    const int64_t oh = Digits(s, i + 1, 2), om = Digits(s, i + 4, 2);
    if (oh < 0 || om < 0 || oh > 23 || om > 59) return fail("bad zone offset");
    offset = static_cast<int32_t>(oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
  } else {
    return fail("bad zone offset");
  }
  // The fields are local time; subtracting the offset gives UTC seconds, so 12:00:00+02:00 becomes
  // 10:00:00 UTC while the offset 7200 is kept for formatting.
  const int64_t local =
      DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * 86400 + hour * 3600 +
      minute * 60 + second;
  return WallTime(local - offset, nsec, offset);
}

}  // namespace plovik
