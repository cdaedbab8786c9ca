/*
 * Reports the SIMD level through compiler feature builtins, a name for each level, and the count
 * of processors this process may use.
 */
#include "codec/yuv/cpu.h"

#include <sched.h>

#include <thread>

namespace plovik::yuv {

CpuLevel ProbeCpuLevel() {
#if defined(__x86_64__) || defined(__i386__)
  // __builtin_cpu_init must run before __builtin_cpu_supports when called before static
  // constructors.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return CpuLevel::kAvx2;
  if (__builtin_cpu_supports("sse4.1")) return CpuLevel::kSse41;
#endif
  return CpuLevel::kScalar;
}

std::string_view CpuLevelName(CpuLevel level) {
  switch (level) {
    case CpuLevel::kAvx2:
      return "avx2";
    case CpuLevel::kSse41:
      return "sse4.1";
    case CpuLevel::kScalar:
      break;
  }
  return "scalar";
}

int CpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask is used first; hardware_concurrency, then 1, cover a failed or empty result.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned hc = std::thread::hardware_concurrency();
  return hc > 0 ? static_cast<int>(hc) : 1;
}

}  // namespace plovik::yuv
