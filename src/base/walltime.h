// WallTime: an instant of the wall clock together with the zone offset in which it was
// taken, written and read as RFC 3339 with the fraction of a second. The default value
// is the zero time, 0001-01-01T00:00:00Z.
#ifndef PLOVIK_BASE_WALLTIME_H_
#define PLOVIK_BASE_WALLTIME_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace plovik {

class WallTime {
 public:
  // Seconds from 0001-01-01T00:00:00Z to the Unix epoch, negated.
  static constexpr int64_t kZeroUnixSeconds = -62135596800;

  WallTime() = default;
  // Now, with the local zone offset of this moment.
  static WallTime Now();
  // `sec` seconds and `nsec` (0..999999999) nanoseconds after the Unix epoch, shown at
  // `offset` seconds east of UTC.
  static WallTime FromUnix(int64_t sec, int32_t nsec, int32_t offset = 0);

  bool IsZero() const { return sec_ == kZeroUnixSeconds && nsec_ == 0; }
  int64_t unix_seconds() const { return sec_; }
  int32_t nanos() const { return nsec_; }
  int32_t offset() const { return offset_; }

  // Comparisons of the instant only (the offset is ignored).
  bool Equal(const WallTime& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  bool Before(const WallTime& o) const {
    return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_);
  }
  bool After(const WallTime& o) const { return o.Before(*this); }
  // Same instant and same offset.
  bool operator==(const WallTime& o) const = default;

  // "2006-01-02T15:04:05.999999999-07:00": the fraction without trailing zeros (none
  // for whole seconds), "Z" for offset zero. Years outside 0-9999 are written with
  // as many digits as they need (such a text does not parse back).
  std::string FormatRfc3339Nano() const;

  // Parses an RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1-9
  // digits, then "Z" or "+hh:mm"/"-hh:mm". Error: "parsing time <quoted text>: <why>".
  static Result<WallTime> ParseRfc3339(std::string_view s);

 private:
  WallTime(int64_t sec, int32_t nsec, int32_t offset) : sec_(sec), nsec_(nsec), offset_(offset) {}
  int64_t sec_ = kZeroUnixSeconds;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// Days since 1970-01-01 to a civil date and back (proleptic Gregorian calendar).
struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};
CivilDate CivilFromDays(int64_t days);
int64_t DaysFromCivil(int64_t year, int month, int day);

}  // namespace plovik

#endif  // PLOVIK_BASE_WALLTIME_H_
