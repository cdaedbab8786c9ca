/*
 * Per-name timing statistics are kept in a Bucket and written as one summary line when an Add
 * finds more than 999999999 ns have passed since the last summary, plus an immediate SLOW line for
 * slow-eligible samples above 32999999 ns. Add updates the locked map and decides whether a
 * summary is due. Flush swaps the map out under the lock and formats outside it, so formatting
 * never holds mu_. The free functions route to one of three process-lifetime buckets found by tag,
 * and unknown tags are silently dropped.
 */
#include "logfile/bucket.h"

#include <memory>

#include "base/text.h"

namespace plovik::logfile {

using std::chrono::nanoseconds;

Bucket::Bucket(std::string tag, Logger* sink, WallClock clock,
               std::optional<std::chrono::system_clock::time_point> start)
    : Bucket(std::move(tag), sink, nullptr, std::move(clock), start) {}

Bucket::Bucket(std::string tag, Logger& (*sink)(), WallClock clock,
               std::optional<std::chrono::system_clock::time_point> start)
    : Bucket(std::move(tag), nullptr, sink, std::move(clock), start) {}

// clock_ must be initialised before last_ reads it. This holds because clock_ is declared before
// last_, so reordering those members would call an empty function.
Bucket::Bucket(std::string tag, Logger* sink, Logger& (*lazy_sink)(), WallClock clock,
               std::optional<std::chrono::system_clock::time_point> start)
    : tag_(std::move(tag)),
      sink_(sink),
      lazy_sink_(lazy_sink),
      clock_(clock ? std::move(clock) : WallClock([] { return std::chrono::system_clock::now(); })),
      last_(start ? *start : clock_()) {}

// sink_ wins when both are set; with neither, the line is dropped. The lazy logger function is
// called again for each line, not cached here.
void Bucket::Line(std::string_view text) {
  if (sink_ != nullptr) {
    sink_->Write(text);
  } else if (lazy_sink_ != nullptr) {
    lazy_sink_().Write(text);
  }
}

void Bucket::Add(std::string_view name, nanoseconds d, int64_t n, std::string_view detail,
                 bool slow) {
  // Checked before taking the lock so a SLOW line is written at once, even mid-period; 33 ms
  // (33000000 ns) is the first duration that qualifies.
  if (slow && d.count() > 32999999) {
    std::string line = fmt::format("perf[{}] SLOW {} {}", tag_, name, FormatDurationUs(d));
    if (!detail.empty()) line.append(" ").append(detail);
    Line(line);
  }
  bool flush = false;
  {
    std::lock_guard lk(mu_);
    auto it = stats_.find(name);
    // The transparent hash lets find take the string_view directly, so a std::string is built only
    // for a name's first sample.
    if (it == stats_.end()) it = stats_.emplace(std::string(name), Stat{}).first;
    Stat& s = it->second;
    s.count += n;
    // Zero or negative durations add to count only; Count relies on this so its names summarise as
    // "n=" alone.
    if (d.count() > 0) {
      s.total += d.count();
      if (d.count() > s.max) s.max = d.count();
    }
    const auto now = clock_();
    // The sample just added belongs to the period being closed: with three Adds, then one a second
    // later, the summary reads n=4.
    if (now - last_ > nanoseconds(999999999)) {
      last_ = now;
      flush = true;
    }
  }
  // Called after the lock is released because Flush locks mu_ itself.
  if (flush) Flush();
}

void Bucket::Flush() {
  Stats taken;
  {
    std::lock_guard lk(mu_);
    // Swapping hands the whole period to this call and leaves an empty map, so the next period
    // starts from zero even when this summary is then discarded.
    if (stats_.empty()) return;
    taken.swap(stats_);
  }
  if (tag_ == "capture") {
    bool any = false, idle = true;
    for (const auto& [name, s] : taken) {
      if (s.count == 0) continue;
      any = true;
      if (name != "acquire" && name != "no_new_frame" && name != "static_enter") idle = false;
    }
    // A capture period whose only activity is under the idle names is not logged at all; any other
    // name with a count keeps the whole summary.
    if (any && idle) return;
  }
  std::string parts;
  for (const auto& [name, s] : taken) {
    if (s.count == 0) continue;
    if (!parts.empty()) parts += "; ";
    if (s.total <= 0) {
      parts += fmt::format("{} n={}", name, s.count);
    } else {
      // The average divides by every occurrence of the name, including those added without a
      // duration.
      parts += fmt::format("{} n={} avg={} max={}", name, s.count,
                           FormatDurationUs(nanoseconds(s.total / s.count)),
                           FormatDurationUs(nanoseconds(s.max)));
    }
  }
  if (!parts.empty()) Line(fmt::format("perf[{}] {}", tag_, parts));
}

namespace {

// A summary period starts when the process does, not when a bucket is first used.
const std::chrono::system_clock::time_point kProcessStart = std::chrono::system_clock::now();

Bucket* Find(std::string_view name) {
  // The three buckets live for the whole process; loggers open on the first line.
  struct Lazy {
    Logger& (*logger)();
    std::once_flag once;
    Bucket* b = nullptr;
    const char* tag;
    Bucket* Get() {
      std::call_once(once, [this] {
        // release hands the bucket to a raw pointer that is never deleted, so no destructor runs
        // for it at exit.
        b = std::make_unique<Bucket>(tag, logger, Bucket::WallClock{}, kProcessStart).release();
      });
      return b;
    }
  };
  static Lazy main{&Main, {}, nullptr, "main"};
  static Lazy client{&Client, {}, nullptr, "client"};
  static Lazy capture{&Capture, {}, nullptr, "capture"};
  if (name == "main") return main.Get();
  if (name == "client") return client.Get();
  if (name == "capture") return capture.Get();
  // Unknown bucket names give null, which makes Record, Sample and Count do nothing.
  return nullptr;
}

}  // namespace

void Record(std::string_view bucket, std::string_view name, nanoseconds d,
            std::string_view detail) {
  if (Bucket* b = Find(bucket)) b->Add(name, d, 1, detail, true);
}

void Sample(std::string_view bucket, std::string_view name, nanoseconds d) {
  if (Bucket* b = Find(bucket)) b->Add(name, d, 1, {}, false);
}

void Count(std::string_view bucket, std::string_view name) {
  if (Bucket* b = Find(bucket)) b->Add(name, nanoseconds(0), 1, {}, false);
}

void RecordPackSubmit(nanoseconds pack, nanoseconds submit) {
  Record("capture", "pack", pack);
  Record("capture", "submit", submit);
}

}  // namespace plovik::logfile
