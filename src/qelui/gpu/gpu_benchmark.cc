// Frame time of the renderer on Mesa's software rasteriser, split into collect, upload
// and draw (the draw includes waiting for the rasteriser), for a screen-sized op list and
// for a full HD image uploaded every frame (the viewer's video).
#include <chrono>
#include <cmath>

#include <benchmark/benchmark.h>

#include "qelui/gpu/renderer.h"
#include "qelui/gpu/testing/scenes.h"
#include "qelui/op/clip/clip.h"
#include "qelui/op/paint/paint.h"

namespace qelui::gpu {
namespace {

using Clock = std::chrono::steady_clock;
constexpr image::Point kScreen{1920, 1080};

std::shared_ptr<image::RGBA> Picture(int w, int h, uint8_t seed) {
  auto img = std::make_shared<image::RGBA>(image::Rectangle{{0, 0}, {w, h}});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(img->PixOffset(x, y));
      img->Pix[i] = static_cast<uint8_t>(x + seed);
      img->Pix[i + 1] = static_cast<uint8_t>(y);
      img->Pix[i + 2] = static_cast<uint8_t>(x ^ y);
      img->Pix[i + 3] = 255;
    }
  }
  return img;
}

// A glyph-sized outline: a ring with a stem, about the size of 14 px text.
void Glyph(op::Ops& o, float x, float y) {
  clip::Path p;
  p.Begin(o);
  p.MoveTo({x + 4, y});
  p.CubeTo({x + 8, y}, {x + 9, y + 4}, {x + 9, y + 7});
  p.CubeTo({x + 9, y + 11}, {x + 7, y + 14}, {x + 4, y + 14});
  p.CubeTo({x + 1, y + 14}, {x, y + 11}, {x, y + 7});
  p.CubeTo({x, y + 3}, {x + 1, y}, {x + 4, y});
  p.Close();
  p.MoveTo({x + 9, y});
  p.LineTo({x + 10.5f, y});
  p.LineTo({x + 10.5f, y + 14});
  p.LineTo({x + 9, y + 14});
  p.Close();
  paint::FillShape(o, {30, 30, 30, 255}, clip::Outline{p.End()}.Op());
}

struct Screen {
  std::vector<paint::ImageOp> images{paint::NewImageOp(Picture(256, 256, 1)),
                                     paint::NewImageOp(Picture(320, 200, 2))};
  void Build(op::Ops& o) const {
    paint::Fill(o, {250, 250, 250, 255});
    for (int i = 0; i < 200; ++i) {
      const int x = 10 + (i % 20) * 95, y = 10 + (i / 20) * 70;
      paint::FillShape(o, {static_cast<uint8_t>(40 + i), 120, 200, 255},
                       clip::UniformRRect(image::Rectangle{{x, y}, {x + 85, y + 60}}, 10).Op(o));
    }
    for (int i = 0; i < 50; ++i)
      Glyph(o, 20.0f + static_cast<float>(i) * 12.5f, 740.5f);
    for (size_t i = 0; i < images.size(); ++i) {
      op::TransformStack t = op::Offset({1200 + static_cast<int>(i) * 300, 760}).Push(o);
      images[i].Add(o);
      paint::PaintOp{}.Add(o);
      t.Pop();
    }
  }
};

std::unique_ptr<testing::Offscreen> Open(benchmark::State& state) {
  auto off = testing::Offscreen::Open(3, kScreen);
  if (!off) {
    state.SkipWithError(off.error().message().c_str());
    return nullptr;
  }
  return std::move(*off);
}

// Runs one frame of `o` and adds its phases to the totals.
struct Phases {
  double collect = 0, upload = 0, draw = 0;
  bool Frame(testing::Offscreen& off, const op::Ops& o, benchmark::State& state) {
    auto& g = static_cast<GPUImpl&>(off.gpu());
    const Clock::time_point t0 = Clock::now();
    Status s = g.Frame(o, driver::OpenGLRenderTarget{off.target()}, kScreen);
    off.context().Finish();
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!s) {
      state.SkipWithError(s.error().message().c_str());
      return false;
    }
    const double c = std::chrono::duration<double, std::milli>(g.timings.collect).count();
    const double u = std::chrono::duration<double, std::milli>(g.timings.upload).count();
    collect += c;
    upload += u;
    draw += total - c - u;
    return true;
  }
  void Report(benchmark::State& state) const {
    using benchmark::Counter;
    state.counters["collect_ms"] = Counter(collect, Counter::kAvgIterations);
    state.counters["upload_ms"] = Counter(upload, Counter::kAvgIterations);
    state.counters["draw_ms"] = Counter(draw, Counter::kAvgIterations);
  }
};

// A cleared frame with nothing on it: the fixed cost of a frame (clear and, on a linear
// framebuffer, the sRGB copy).
void BM_Frame_Empty(benchmark::State& state) {
  std::unique_ptr<testing::Offscreen> off = Open(state);
  if (!off) return;
  op::Ops o;
  Phases p, warm;
  if (!warm.Frame(*off, o, state)) return;
  for (auto _ : state) {
    off->gpu().Clear({255, 255, 255, 255});
    if (!p.Frame(*off, o, state)) return;
  }
  p.Report(state);
}
BENCHMARK(BM_Frame_Empty)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same recorded list every frame: paths are found in the vertex cache.
void BM_Frame_Screen_Recorded(benchmark::State& state) {
  std::unique_ptr<testing::Offscreen> off = Open(state);
  if (!off) return;
  Screen screen;
  op::Ops o;
  screen.Build(o);
  Phases p, warm;
  // The first frame creates the atlases and image textures and compiles shaders.
  if (!warm.Frame(*off, o, state)) return;
  for (auto _ : state) {
    if (!p.Frame(*off, o, state)) return;
  }
  p.Report(state);
}
BENCHMARK(BM_Frame_Screen_Recorded)->Unit(benchmark::kMillisecond)->UseRealTime();

// A list rebuilt every frame, as layout code does: every path is encoded again.
void BM_Frame_Screen_Rebuilt(benchmark::State& state) {
  std::unique_ptr<testing::Offscreen> off = Open(state);
  if (!off) return;
  Screen screen;
  op::Ops o;
  Phases p, warm;
  screen.Build(o);
  if (!warm.Frame(*off, o, state)) return;
  for (auto _ : state) {
    o.Reset();
    screen.Build(o);
    if (!p.Frame(*off, o, state)) return;
  }
  p.Report(state);
}
BENCHMARK(BM_Frame_Screen_Rebuilt)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new 1920 × 1080 picture every frame, drawn over the window (the remote screen).
void BM_Frame_ImageUpload(benchmark::State& state, paint::ImageFilter filter) {
  std::unique_ptr<testing::Offscreen> off = Open(state);
  if (!off) return;
  const std::shared_ptr<image::RGBA> pictures[2] = {Picture(kScreen.X, kScreen.Y, 1),
                                                    Picture(kScreen.X, kScreen.Y, 2)};
  Phases p, warm;
  int n = 0;
  for (int i = 0; i < 2; ++i) {
    op::Ops o;
    paint::ImageOp img = paint::NewImageOp(pictures[n++ % 2]);
    img.Filter = filter;
    img.Add(o);
    paint::PaintOp{}.Add(o);
    if (!warm.Frame(*off, o, state)) return;
  }
  for (auto _ : state) {
    op::Ops o;
    // A new image op (new handle) per frame, as the viewer makes for each video frame.
    paint::ImageOp img = paint::NewImageOp(pictures[n++ % 2]);
    img.Filter = filter;
    img.Add(o);
    paint::PaintOp{}.Add(o);
    if (!p.Frame(*off, o, state)) return;
  }
  p.Report(state);
  state.SetBytesProcessed(state.iterations() * int64_t{kScreen.X} * kScreen.Y * 4);
}
BENCHMARK_CAPTURE(BM_Frame_ImageUpload, Linear, paint::ImageFilter::kFilterLinear)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Frame_ImageUpload, Nearest, paint::ImageFilter::kFilterNearest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qelui::gpu

BENCHMARK_MAIN();
