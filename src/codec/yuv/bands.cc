#include "codec/yuv/bands.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/yuv/cpu.h"

namespace plovik::yuv {

int RowWorkers(int64_t pixels, int cpus) {
  if (pixels < kBandMinPixels || cpus < 4) return 1;
  if (cpus < 8) return cpus / 2;
  return 4;
}

int RowWorkers(int64_t pixels) {
  return RowWorkers(pixels, CpuCount());
}

int BandHeight(int rows, int workers, bool even) {
  if (workers <= 0) workers = 1;
  int h = (rows + workers - 1) / workers;
  if (even && h % 2 != 0) h++;
  return h;
}

void ParallelRows(int rows, int workers, bool even, const std::function<void(int, int)>& band) {
  if (rows <= 0) return;
  if (workers < 2) {
    band(0, rows);
    return;
  }
  const int h = BandHeight(rows, workers, even);
  std::vector<std::jthread> threads;
  threads.reserve(static_cast<size_t>(workers));
  for (int start = h; start < rows; start += h) {
    const int end = std::min(start + h, rows);
    try {
      threads.emplace_back([&band, start, end] { band(start, end); });
    } catch (const std::system_error&) {
      // No thread to be had: the band still has to be done, so do it here.
      band(start, end);
    }
  }
  band(0, std::min(h, rows));
  // The jthreads join on destruction.
}

}  // namespace plovik::yuv
