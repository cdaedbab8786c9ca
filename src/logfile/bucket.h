// Timing buckets: per-name sample statistics summarised in the logs at most once a
// second, with "SLOW" lines for recorded samples of 33 ms or more. The three process
// buckets are "main", "client" and "capture"; other names are ignored.
#ifndef PLOVIK_LOGFILE_BUCKET_H_
#define PLOVIK_LOGFILE_BUCKET_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "logfile/logger.h"

namespace plovik::logfile {

// One bucket. `Add` is called on every video frame: one short lock, one map lookup and
// a clock read; formatting happens only for SLOW samples and at summaries.
class Bucket {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  // `sink` receives the bucket's lines (may be null: lines dropped). `clock` defaults
  // to the system clock; `last` starts at `start`, or the clock's current time.
  Bucket(std::string tag, Logger* sink, WallClock clock = {},
         std::optional<std::chrono::system_clock::time_point> start = std::nullopt);
  // Lines go to the logger `sink()` returns, asked for at the first line only (so the
  // log files open with the first line, not with the first sample).
  Bucket(std::string tag, Logger& (*sink)(), WallClock clock = {},
         std::optional<std::chrono::system_clock::time_point> start = std::nullopt);

  // Adds `n` occurrences with duration `d`; `slow` marks samples eligible for SLOW.
  void Add(std::string_view name, std::chrono::nanoseconds d, int64_t n, std::string_view detail,
           bool slow);

  const std::string& tag() const { return tag_; }

 private:
  struct Stat {
    int64_t count = 0;
    int64_t total = 0;
    int64_t max = 0;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Stats = std::unordered_map<std::string, Stat, Hash, std::equal_to<>>;

  Bucket(std::string tag, Logger* sink, Logger& (*lazy_sink)(), WallClock clock,
         std::optional<std::chrono::system_clock::time_point> start);
  void Flush();
  void Line(std::string_view text);

  const std::string tag_;
  Logger* const sink_;
  Logger& (*const lazy_sink_)();
  const WallClock clock_;
  std::mutex mu_;
  // Guarded by mu_.
  Stats stats_;
  std::chrono::system_clock::time_point last_;
};

// One sample that counts towards SLOW lines; `detail` is appended to a SLOW line.
void Record(std::string_view bucket, std::string_view name, std::chrono::nanoseconds d,
            std::string_view detail = {});
// One sample that never produces a SLOW line.
void Sample(std::string_view bucket, std::string_view name, std::chrono::nanoseconds d);
// One occurrence without a duration.
void Count(std::string_view bucket, std::string_view name);
// `Record` of "pack" then "submit" in the "capture" bucket.
void RecordPackSubmit(std::chrono::nanoseconds pack, std::chrono::nanoseconds submit);

}  // namespace plovik::logfile

#endif  // PLOVIK_LOGFILE_BUCKET_H_
