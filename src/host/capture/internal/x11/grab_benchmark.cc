// Grab cost on a 1920 x 1080 Xvfb screen: the whole capturer call (display list,
// MIT-SHM or GetImage transfer, conversion to RGBA) and the conversion alone.
#include <benchmark/benchmark.h>

#include "base/testing/display.h"
#include "host/capture/internal/x11/x11.h"
#include "host/capture/internal/x11/xcb_facility.h"
#include "host/capture/testing/x_painter.h"

namespace plovik::capture::x11 {
namespace {

// These match the Xvfb screen started below, so one full-display grab is kW x kH x 4 bytes.
constexpr int kW = 1920;
constexpr int kH = 1080;

// One server for all benchmarks of the run, with a picture on it.
const std::string& Display() {
  // The statics keep the server and painter alive for the whole run, and only the first successful
  // call starts them.
  static std::unique_ptr<testkit::Xvfb> xvfb;
  static std::unique_ptr<capturetest::XPainter> painter;
  static std::string name;
  if (!xvfb) {
    Result<std::unique_ptr<testkit::Xvfb>> x =
        testkit::Xvfb::Start({"-screen", "0", fmt::format("{}x{}x24", kW, kH)});
    // A failed start returns the empty name, which callers treat as no server. xvfb stays null, so
    // the next call tries again.
    if (!x) return name;
    xvfb = std::move(*x);
    name = xvfb->display();
    // If painting fails, the grabs still run over an unpainted screen.
    if (Result<std::unique_ptr<capturetest::XPainter>> p = capturetest::XPainter::Open(name)) {
      painter = std::move(*p);
      (void)painter->Picture({0, 0, kW, kH}, capturetest::TestPattern(kW, kH, 3));
    }
  }
  return name;
}

void BM_X11Capture(benchmark::State& state, bool shm) {
  if (Display().empty()) return state.SkipWithError("no Xvfb");
  // The capturer is built once, outside the timed loop, so only Capture calls are measured.
  Result<std::unique_ptr<Capturer>> cap = NewX11Capturer(0, Options{Display(), shm});
  if (!cap) return state.SkipWithError(cap.error().message().c_str());
  for (auto _ : state) {
    Result<Image> img = (*cap)->Capture(0);
    if (!img) return state.SkipWithError(img.error().message().c_str());
    // These calls keep the grab from being optimised away as dead work.
    benchmark::DoNotOptimize(img->pix.data());
    benchmark::ClobberMemory();
  }
  // Each iteration counts as one RGBA picture: 4 x 1920 x 1080 = 8294400 bytes.
  state.SetBytesProcessed(state.iterations() * int64_t{4} * kW * kH);
  // Reporting iterations as a rate yields frames per second.
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Each transfer path gets its own registration: MIT-SHM and plain GetImage.
BENCHMARK_CAPTURE(BM_X11Capture, shm / 1920x1080, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_X11Capture, getimage / 1920x1080, false)->Unit(benchmark::kMillisecond);

void BM_ConvertToRgba(benchmark::State& state) {
  std::vector<uint8_t> src(size_t{4} * kW * kH, 0x5a), dst(src.size());
  // The conversion uses a default-constructed PixelFormat over a uniform 0x5a source, with packed
  // 4 x kW rows on both sides.
  const PixelFormat f;
  for (auto _ : state) {
    ConvertToRgba(f, src.data(), 4 * kW, dst.data(), 4 * kW, kW, kH);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{4} * kW * kH);
}
BENCHMARK(BM_ConvertToRgba)->Name("BM_ConvertToRgba/1920x1080")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plovik::capture::x11

BENCHMARK_MAIN();
