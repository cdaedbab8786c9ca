/*
 * Clamps a CPU count to the codec worker-thread range of 2 to 8.
 */
#include "codec/av1/codec.h"

#include <algorithm>

#include "codec/yuv/cpu.h"

namespace plovik::av1 {

int CodecThreads(int cpus) {
  return std::clamp(cpus, 2, 8);
}

int CodecThreads() {
  return CodecThreads(yuv::CpuCount());
}

}  // namespace plovik::av1
