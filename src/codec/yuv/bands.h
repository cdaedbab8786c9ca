// Row bands: the worker-count rule for per-frame pixel work and the splitter that runs
// a band function over contiguous row ranges on parallel threads.
#ifndef PLOVIK_CODEC_YUV_BANDS_H_
#define PLOVIK_CODEC_YUV_BANDS_H_

#include <cstdint>
#include <functional>

namespace plovik::yuv {

// Pixel count from which a frame is split into bands.
inline constexpr int64_t kBandMinPixels = 524288;

// Workers for a frame of `pixels` on a machine with `cpus` processors: 1 below
// kBandMinPixels or below 4 processors, half the processors below 8, else 4.
int RowWorkers(int64_t pixels, int cpus);
// The same for this process (`CpuCount()`).
int RowWorkers(int64_t pixels);

// Calls `band(start, end)` over [0, rows) in bands of ceil(rows / workers) rows, grown
// by one to even when `even` is set and the height is odd. With fewer than 2 workers
// it is one call on the calling thread; otherwise the bands run in parallel on the
// caller and up to three helper threads kept by the process, and it returns when all
// are done. Bands never overlap and cover every row once; rounding can give fewer
// bands than workers. Any thread may call it, also several at once.
void ParallelRows(int rows, int workers, bool even, const std::function<void(int, int)>& band);

// The band height `ParallelRows` uses.
int BandHeight(int rows, int workers, bool even);

}  // namespace plovik::yuv

#endif  // PLOVIK_CODEC_YUV_BANDS_H_
