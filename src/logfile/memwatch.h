// The memory watch: every interval (30 s by default) one "mem: " line in the host log
// with the process's heap in use, resident memory, live heap objects, threads and
// reclamation cycles.
#ifndef PLOVIK_LOGFILE_MEMWATCH_H_
#define PLOVIK_LOGFILE_MEMWATCH_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "logfile/logger.h"

namespace plovik::logfile {

struct MemStats {
  uint64_t heap_in_use = 0;   // bytes handed out by malloc, mapped chunks included
  uint64_t sys = 0;           // resident set size in bytes
  uint64_t heap_objects = 0;  // not available from glibc: always 0
  int64_t threads = 1;        // at least 1
  uint64_t gc = 0;            // no collector: always 0
};

// The figures of this process now.
MemStats ReadMemStats();

// "mem: alloc=<bytes> sys=<bytes> heapObjects=<n> threads=<n> gc=<n>", the byte
// figures in the `FormatBytes` form.
std::string MemoryLine(const MemStats& m);

// Starts the watch once per process on its own thread, writing through `Host()`; an
// interval of zero or less means 30 s. Later calls do nothing, whatever their interval.
void StartMemoryWatch(std::chrono::nanoseconds interval);

// The watch loop on the calling thread until `ctx` ends: `wait(ctx, interval)` (30 s
// when `interval` is zero or less), then one line to `out`. `wait` returns an error to
// end the loop.
void RunMemoryWatch(const Ctx& ctx, std::chrono::nanoseconds interval, Logger& out,
                    const std::function<Status(const Ctx&, Clock::duration)>& wait);

}  // namespace plovik::logfile

#endif  // PLOVIK_LOGFILE_MEMWATCH_H_
