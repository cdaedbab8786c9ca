/*
 * Benchmarks StrokePathCommands on 1,000 random four-segment paths. The paths are built once from
 * a fixed seed, and every iteration strokes all of them at width 2.5. It reports strokes per
 * second and the mean number of output quadratics per stroke.
 */
#include "qelui/internal/stroke/stroke.h"

#include <cmath>
#include <random>

#include <benchmark/benchmark.h>

#include "qelui/internal/ops/ops.h"
#include "qelui/internal/scene/scene.h"

namespace qelui::stroke {
namespace {

// 1,000 strokes of four segments each: a line, a quadratic, a cubic, a closing line.
std::vector<std::vector<uint8_t>> MakePaths() {
  // The fixed seed means every run strokes the same paths, so timings and quads_per_stroke compare
  // across runs.
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(0, 200);
  std::vector<std::vector<uint8_t>> paths(1000);
  for (auto& p : paths) {
    const f32::Point a{d(rng), d(rng)}, b{d(rng), d(rng)}, c{d(rng), d(rng)}, e{d(rng), d(rng)};
    const scene::Command cmds[] = {scene::Line(a, b), scene::Quad(b, c, e),
                                   scene::Cubic(e, a, c, b), scene::Line(b, a)};
    for (const scene::Command& cmd : cmds) {
      // Each record holds the contour number in its first four bytes, with the encoded command
      // after it. All records carry contour 1, so each path is a single contour.
      const size_t at = p.size();
      p.resize(at + scene::kRecordSize);
      ops::PutUint32(&p[at], 1);
      ops::EncodeCommand(std::span<uint8_t>(&p[at + 4], scene::kCommandSize), cmd);
    }
  }
  return paths;
}

void BM_StrokePathCommands(benchmark::State& state) {
  const auto paths = MakePaths();
  size_t quads = 0;
  for (auto _ : state) {
    for (const auto& p : paths) {
      StrokeQuads out = StrokePathCommands(p, 2.5f);
      // Summing the output sizes and handing the data to DoNotOptimize keep the stroking from
      // being removed as dead code.
      quads += out.size();
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
  // quads accumulates over every iteration, so dividing by iterations times 1,000 paths gives the
  // mean per stroke.
  state.counters["quads_per_stroke"] =
      static_cast<double>(quads) / static_cast<double>(state.iterations() * paths.size());
}
BENCHMARK(BM_StrokePathCommands)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qelui::stroke

BENCHMARK_MAIN();
