// RGBA -> I420 packing and I420 -> RGBA conversion at 1080p and 2160p, per kernel level
// and with row bands, each beside libyuv's nearest equivalent measured in the same run
// (counter "x_libyuv": our time per frame over libyuv's; below 1 is faster).
#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

#include "codec/yuv/convert.h"
#include "codec/yuv/pack.h"

namespace plovik::yuv {
namespace {

// kBandsV measures PackI420 or BlitI420, which take no level; the other variants call one kernel
// level directly.
enum Variant { kScalarV, kSse41V, kAvx2V, kBandsV };

struct Frame {
  int w, h;
  std::vector<uint8_t> rgba, y, u, v;
  Frame(int width, int height)
      : w(width),
        h(height),
        rgba(static_cast<size_t>(4 * w * h)),
        y(static_cast<size_t>(w * h)),
        u(static_cast<size_t>(w / 2 * (h / 2))),
        v(u.size()) {
    // A fixed seed gives every run the same frame.
    std::mt19937 rng(1);
    for (auto& b : rgba)
      b = static_cast<uint8_t>(rng() & 0xF0);  // some structure, not pure noise
    for (auto* p : {&y, &u, &v}) {
      for (auto& b : *p)
        b = static_cast<uint8_t>(rng());
    }
  }
  // Tight strides (w for Y, w / 2 for chroma), the same ones the libyuv calls use.
  PlanarDst Dst() { return {y.data(), u.data(), v.data(), w, w / 2, w / 2}; }
};

// Best time of a few runs of `fn`, in seconds.
template <typename F>
double BestOf(F&& fn, int reps) {
  // Starts far above any real time so the first run sets the minimum; the fastest run is kept to
  // cut noise.
  double best = 1e9;
  for (int i = 0; i < reps; i++) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

bool Supported(benchmark::State& state, Variant v) {
  // kBandsV needs only the scalar level, so it is never skipped.
  const CpuLevel need = v == kAvx2V    ? CpuLevel::kAvx2
                        : v == kSse41V ? CpuLevel::kSse41
                                       : CpuLevel::kScalar;
  if (need > ProbeCpuLevel()) {
    state.SkipWithError("cpu below this level");
    return false;
  }
  return true;
}

CpuLevel LevelOf(Variant v) {
  switch (v) {
    case kScalarV:
      return CpuLevel::kScalar;
    case kSse41V:
      return CpuLevel::kSse41;
    // This covers kAvx2V; kBandsV also lands here, but its branches never use the level.
    default:
      return CpuLevel::kAvx2;
  }
}

void BM_PackI420(benchmark::State& state, Variant variant) {
  if (!Supported(state, variant)) return;
  Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  auto ours = [&] {
    if (variant == kBandsV) {
      PackI420(f.Dst(), f.rgba.data(), 4 * f.w, f.w, f.h, {});
    } else {
      PackToI420(f.Dst(), f.rgba.data(), 4 * f.w, f.w, 0, f.h, {}, LevelOf(variant));
    }
  };
  auto theirs = [&] {
    // libyuv's "ABGR" is R, G, B, A in memory.
    libyuv::ABGRToI420(f.rgba.data(), 4 * f.w, f.y.data(), f.w, f.u.data(), f.w / 2, f.v.data(),
                       f.w / 2, f.w, f.h);
  };
  // libyuv is timed once, before the benchmark loop, as the best of 5 runs on the same frame and
  // buffers.
  const double lib = BestOf(theirs, 5);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ours();
    // Only the call is timed; the mean of these times over all iterations is the numerator of
    // x_libyuv.
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Keeps the compiler from treating the written planes as dead stores.
    benchmark::DoNotOptimize(f.y.data());
    benchmark::ClobberMemory();
  }
  // Counts input bytes: 1920 * 1080 * 4 = 8,294,400 per iteration at 1080p.
  state.SetBytesProcessed(state.iterations() * 4 * f.w * f.h);
  // For example, 2 ms per frame against a libyuv best of 4 ms gives 0.5.
  state.counters["x_libyuv"] = total / static_cast<double>(state.iterations()) / lib;
  state.counters["libyuv_ms"] = lib * 1e3;
}

void BM_I420ToRgba(benchmark::State& state, Variant variant) {
  if (!Supported(state, variant)) return;
  Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const RgbaImage dst{f.rgba, 4 * f.w, RectOfSize(f.w, f.h)};
  const Planes p{f.y, f.u, f.v, f.w, f.w / 2, f.w / 2};
  auto ours = [&] {
    if (variant == kBandsV) {
      // Passing the result to DoNotOptimize keeps the call from being optimised away.
      benchmark::DoNotOptimize(BlitI420(dst, dst.bounds, f.w, f.h, false, p));
    } else {
      const KernelArgs a{f.rgba.data(), 4 * f.w,    f.y.data(), f.w, f.u.data(),
                         f.w / 2,       f.v.data(), f.w / 2,    f.w};
      I420ToRgba(a, 0, f.h, false, LevelOf(variant));
    }
  };
  auto theirs = [&] {
    libyuv::I420ToABGR(f.y.data(), f.w, f.u.data(), f.w / 2, f.v.data(), f.w / 2, f.rgba.data(),
                       4 * f.w, f.w, f.h);
  };
  const double lib = BestOf(theirs, 5);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ours();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(f.rgba.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 4 * f.w * f.h);
  state.counters["x_libyuv"] = total / static_cast<double>(state.iterations()) / lib;
  state.counters["libyuv_ms"] = lib * 1e3;
}

// Each benchmark runs at 1920x1080 and 3840x2160 and reports milliseconds.
#define PLOVIK_SIZES Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
BENCHMARK_CAPTURE(BM_PackI420, Scalar, kScalarV)->PLOVIK_SIZES;
BENCHMARK_CAPTURE(BM_PackI420, SSE41, kSse41V)->PLOVIK_SIZES;
BENCHMARK_CAPTURE(BM_PackI420, AVX2, kAvx2V)->PLOVIK_SIZES;
// Wall-clock time, so work spread over several threads counts in full.
BENCHMARK_CAPTURE(BM_PackI420, Bands, kBandsV)->PLOVIK_SIZES->UseRealTime();
BENCHMARK_CAPTURE(BM_I420ToRgba, Scalar, kScalarV)->PLOVIK_SIZES;
BENCHMARK_CAPTURE(BM_I420ToRgba, SSE41, kSse41V)->PLOVIK_SIZES;
BENCHMARK_CAPTURE(BM_I420ToRgba, AVX2, kAvx2V)->PLOVIK_SIZES;
BENCHMARK_CAPTURE(BM_I420ToRgba, Bands, kBandsV)->PLOVIK_SIZES->UseRealTime();

}  // namespace
}  // namespace plovik::yuv

BENCHMARK_MAIN();
