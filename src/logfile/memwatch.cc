/*
 * Gathers this process's memory and thread figures and logs them on a timer. ReadMemStats combines
 * glibc's mallinfo2 with /proc/self/statm and /proc/self/status, and MemoryLine formats the
 * result. RunMemoryWatch alternates a wait with one line, and StartMemoryWatch runs that loop once
 * per process on a static thread writing to the host logger.
 */
#include "logfile/memwatch.h"

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "base/text.h"

namespace plovik::logfile {

MemStats ReadMemStats() {
  MemStats m;
  const struct mallinfo2 mi = ::mallinfo2();
  m.heap_in_use = mi.uordblks + mi.hblkhd;
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  // The second field of statm is resident pages, hence the page-size product; if statm cannot be
  // read, sys stays 0.
  if (statm >> size >> resident) m.sys = resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) {
      // The offset 8 skips "Threads:", and atoll skips the whitespace after it.
      m.threads = std::atoll(line.c_str() + 8);
      break;
    }
  }
  if (m.threads < 1) m.threads = 1;
  return m;
}

std::string MemoryLine(const MemStats& m) {
  return fmt::format("mem: alloc={} sys={} heapObjects={} threads={} gc={}",
                     FormatBytes(m.heap_in_use), FormatBytes(m.sys), m.heap_objects, m.threads,
                     m.gc);
}

void RunMemoryWatch(const Ctx& ctx, std::chrono::nanoseconds interval, Logger& out,
                    const std::function<Status(const Ctx&, Clock::duration)>& wait) {
  const Clock::duration every = interval > std::chrono::nanoseconds::zero()
                                    ? Clock::duration(interval)
                                    : std::chrono::seconds(30);
  // The wait comes first, so no line is written until one interval has passed; any error status
  // ends the loop.
  while (wait(ctx, every)) {
    out.Write(MemoryLine(ReadMemStats()));
  }
}

void StartMemoryWatch(std::chrono::nanoseconds interval) {
  static std::once_flag once;
  std::call_once(once, [interval] {
    // Runs until the process ends; stopped and joined at exit.
    static std::jthread watch([interval](std::stop_token st) noexcept {
      RunMemoryWatch(Ctx::FromStop(st), interval, Host(), [](const Ctx& ctx, Clock::duration d) {
        if (Status s = ctx.SleepFor(d); !s) return s;
        return ctx.Err();
      });
    });
  });
}

}  // namespace plovik::logfile
