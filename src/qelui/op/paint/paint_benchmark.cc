/*
 * Benchmarks writing a frame of ops and then decoding it. The frame mixes pushed offsets,
 * rectangle clips, colour fills and calls of a recorded rounded-rectangle icon. The icon lives in
 * its own list, which must outlive every frame that calls it.
 */
#include "qelui/op/paint/paint.h"

#include <benchmark/benchmark.h>

#include "qelui/internal/ops/ops.h"
#include "qelui/op/clip/clip.h"
#include "qelui/op/op.h"

namespace qelui::paint {
namespace {

constexpr int kOps = 10000;

// A widget-like mix: offset, rectangle clip, colour, paint, pops, with a rounded path
// recorded once and called every 40 ops. Writes exactly `kOps` ops.
int Record(op::Ops& o, const op::CallOp& icon) {
  int n = 0;
  for (int i = 0; n < kOps; ++i) {
    // Every eighth pass calls the icon instead, counted as one op.
    if (i % 8 == 7) {
      icon.Add(o);
      ++n;
      continue;
    }
    op::TransformStack t = op::Offset({i % 100, i / 100}).Push(o);
    clip::Stack c = clip::Rect(image::Rect(0, 0, 20, 10)).Push(o);
    Fill(o, {static_cast<uint8_t>(i), 0, 0, 255});
    c.Pop();
    t.Pop();
    // Each pass adds six ops: the transform, the clip, the colour, the paint and the two pops.
    n += 6;
  }
  return n;
}

op::CallOp Icon(op::Ops& o) {
  op::MacroOp m = op::Record(o);
  FillShape(o, {0, 0, 255, 255}, clip::UniformRRect(image::Rect(0, 0, 16, 16), 4).Op(o));
  return m.Stop();
}

void BM_RecordOps(benchmark::State& state) {
  op::Ops icons;
  const op::CallOp icon = Icon(icons);
  op::Ops o;
  int n = 0;
  for (auto _ : state) {
    o.Reset();
    n = Record(o, icon);
    benchmark::DoNotOptimize(o.Internal.data().data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RecordOps)->Unit(benchmark::kMicrosecond);

void BM_DecodeOps(benchmark::State& state) {
  op::Ops icons;
  const op::CallOp icon = Icon(icons);
  op::Ops o;
  Record(o, icon);
  ops::Reader r;
  int64_t decoded = 0;
  for (auto _ : state) {
    // Each iteration reads the same list again from its start.
    r.Reset(&o.Internal);
    int n = 0;
    while (auto e = r.Decode()) {
      benchmark::DoNotOptimize(e->Data.data());
      ++n;
    }
    decoded += n;
  }
  state.SetItemsProcessed(decoded);
}
BENCHMARK(BM_DecodeOps)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qelui::paint

BENCHMARK_MAIN();
