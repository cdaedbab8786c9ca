// The whole video path per frame at 1920 x 1080 on Xvfb, one frame at a time: grab
// (X11 capturer), pack (RGBA to I420), submit (libaom encode), send (frame message
// through the scheduler and loopback TCP until the viewer has read it) and decode
// (dav1d and conversion to RGBA). The stages are the entries the timing buckets record
// ("grab", "pack", "submit", "write", "dav1d" + "yuv_blit"); each is reported as
// milliseconds per frame and as its share of the whole. A box moves on the screen
// between frames, so every frame carries a change.
#include "tests/integration/video_path.h"

#include <benchmark/benchmark.h>

#include "base/testing/display.h"
#include "base/testing/temp_dir.h"
#include "codec/av1/encoder.h"
#include "host/capture/capture.h"
#include "host/capture/testing/x_painter.h"

namespace plovik {
namespace {

using namespace std::chrono_literals;

constexpr int kW = 1920;
constexpr int kH = 1080;

void BM_VideoPath(benchmark::State& state) {
  Result<std::unique_ptr<testkit::Xvfb>> x =
      testkit::Xvfb::Start({"-screen", "0", fmt::format("{}x{}x24", kW, kH)});
  if (!x) return state.SkipWithError(x.error().message().c_str());
  Result<std::unique_ptr<capturetest::XPainter>> painter =
      capturetest::XPainter::Open((*x)->display());
  if (!painter) return state.SkipWithError(painter.error().message().c_str());
  (void)(*painter)->Picture({0, 0, kW, kH}, capturetest::TestPattern(kW, kH, 2));
  (void)(*painter)->Fill({0, 0, 160, 120}, 0x2060c0);
  testkit::ScopedEnv display("DISPLAY", (*x)->display());
  testkit::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);

  Result<std::unique_ptr<capture::Capturer>> cap = capture::New(0);
  if (!cap) return state.SkipWithError(cap.error().message().c_str());
  Result<videotest::TcpPair> pair = videotest::ConnectTcpPair();
  if (!pair) return state.SkipWithError(pair.error().message().c_str());
  std::unique_ptr<scheduler::Scheduler> sched = videotest::NewHostScheduler(*pair->host);
  videotest::TestViewer viewer(pair->viewer);
  Result<std::unique_ptr<av1::Encoder>> enc = av1::Encoder::New(kW, kH, 8000, 0, false);
  if (!enc) return state.SkipWithError(enc.error().message().c_str());

  using D = std::chrono::duration<double, std::milli>;
  D grab{0}, pack{0}, submit{0}, send{0}, decode{0};
  int frames = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)(*painter)->MoveLast((frames * 37) % (kW - 160), (frames * 23) % (kH - 120));
    state.ResumeTiming();

    const Clock::time_point t0 = Clock::now();
    Result<capture::Image> img = (*cap)->Capture(0);
    if (!img) return state.SkipWithError(img.error().message().c_str());
    const Clock::time_point t1 = Clock::now();
    Clock::time_point packed = t1;
    Result<av1::Bytes> unit = (*enc)->EncodePackedAfterPack(
        img->pix, img->stride, kW, kH, false, frames == 0, [&] { packed = Clock::now(); });
    if (!unit) return state.SkipWithError(unit.error().message().c_str());
    const Clock::time_point t2 = Clock::now();
    bytes += static_cast<int64_t>(unit->size());
    sched->EnqueueOwned(scheduler::kLaneVideo, protocol::kMsgFrame,
                        videotest::FramePayload(img->rect, *unit, frames == 0));
    frames++;
    std::optional<videotest::TestViewer::Picture> p = viewer.WaitFor(
        [&](const videotest::TestViewer::Picture& v) {
          return v.frames >= frames || !v.error.empty();
        },
        10000ms);
    if (!p || !p->error.empty()) return state.SkipWithError("viewer did not decode the frame");

    grab += t1 - t0;
    pack += packed - t1;
    submit += t2 - packed;
    send += p->received_at - t2;
    decode += p->decode_time;
  }
  const D total = grab + pack + submit + send + decode;
  auto report = [&](const char* name, D d) {
    state.counters[std::string(name) + "_ms"] = d.count() / frames;
    state.counters[std::string(name) + "_%"] = 100 * d.count() / total.count();
  };
  report("grab", grab);
  report("pack", pack);
  report("submit", submit);
  report("send", send);
  report("decode", decode);
  state.counters["frame_ms"] = total.count() / frames;
  state.counters["kB_per_frame"] = static_cast<double>(bytes) / frames / 1000;
}
BENCHMARK(BM_VideoPath)
    ->Name("BM_VideoPath/1920x1080")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace plovik

BENCHMARK_MAIN();
