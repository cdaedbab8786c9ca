// Processor facts for the conversion kernels: the SIMD level (probed once per cache)
// and the number of processors this process may run on.
#ifndef PLOVIK_CODEC_YUV_CPU_H_
#define PLOVIK_CODEC_YUV_CPU_H_

#include <atomic>
#include <string_view>

namespace plovik::yuv {

enum class CpuLevel : int { kScalar = 0, kSse41 = 1, kAvx2 = 2 };

// Runs the processor feature probe: kAvx2 with AVX2, else kSse41 with SSE4.1, else
// kScalar. Safe from any thread.
CpuLevel ProbeCpuLevel();

// "avx2", "sse4.1" or "scalar".
std::string_view CpuLevelName(CpuLevel level);

// A process-wide level cache, probed on first use. Racing first calls may each probe;
// they store the same level. Reading it while unprobed yields kScalar, whose output is
// identical, so a race never changes results.
class LevelCache {
 public:
  CpuLevel Get() {
    int v = level_.load(std::memory_order_relaxed);
    if (v < 0) {
      level_.store(0, std::memory_order_relaxed);
      v = static_cast<int>(ProbeCpuLevel());
      level_.store(v, std::memory_order_relaxed);
    }
    return static_cast<CpuLevel>(v);
  }

 private:
  std::atomic<int> level_{-1};
};

// The processors this process may run on (its affinity mask), at least 1.
int CpuCount();

}  // namespace plovik::yuv

#endif  // PLOVIK_CODEC_YUV_CPU_H_
