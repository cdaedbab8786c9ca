/*
 * Measures the input router on a grid of 1,000 pointer handlers, each clipped to its own 20-pixel
 * cell. Scene writes one Input op per widget, and its Layout drains every widget's events through
 * a Source, as widgets do. BM_RouterFrame queues 100 mouse events per iteration before layout and
 * Router::Frame; BM_RouterCollect runs layout and Frame with nothing queued.
 */
#include "qelui/io/input/router.h"

#include <vector>

#include <benchmark/benchmark.h>

#include "qelui/op/clip/clip.h"

namespace qelui::input {
namespace {

constexpr int kHandlers = 1000;  // a 40 x 25 grid of 20-pixel cells
constexpr int kEvents = 100;

struct Widget {
  Filter filter;
};

struct Scene {
  std::vector<Widget> widgets{kHandlers};
  op::Ops ops;

  Scene() {
    const pointer::Kind kinds = pointer::kPress | pointer::kRelease | pointer::kMove |
                                pointer::kDrag | pointer::kEnter | pointer::kLeave |
                                pointer::kCancel | pointer::kScroll;
    for (int i = 0; i < kHandlers; ++i) {
      Widget& w = widgets[i];
      w.filter = pointer::Filter{.Target = &w, .Kinds = kinds, .ScrollX = {}, .ScrollY = {-50, 50}};
      // Cell i is at column i % 40 and row i / 40: i = 41 gives (20, 20)-(40, 40), and the last
      // cell ends at (800, 500).
      const int x = (i % 40) * 20, y = (i / 40) * 20;
      clip::Stack s = clip::Rect(image::Rect(x, y, x + 20, y + 20)).Push(ops);
      event::Op(ops, &w);
      s.Pop();
    }
  }
  // One layout pass: every widget drains its events.
  int64_t Layout(const Source& src) {
    int64_t n = 0;
    for (Widget& w : widgets) {
      // Loops until Event returns nothing, counting each delivered event.
      while (src.Event({w.filter}))
        ++n;
    }
    return n;
  }
};

// Moves sweeping across the grid, with a press, drag and release every tenth event.
std::vector<pointer::Event> Events() {
  std::vector<pointer::Event> evs;
  for (int i = 0; i < kEvents; ++i) {
    pointer::Event e{
        .Kind = pointer::kMove,
        .Source = pointer::kMouse,
        .Position = {static_cast<float>((i * 37) % 800), static_cast<float>((i * 13) % 500)}};
    if (i % 10 == 3) e.Kind = pointer::kPress;
    if (i % 10 == 6) e.Kind = pointer::kRelease;
    if (i % 10 == 8) {
      e.Kind = pointer::kScroll;
      // A vertical scroll of 30 lies within the ScrollY range -50..50 that every filter declares.
      e.Scroll = {0, 30};
    }
    evs.push_back(e);
  }
  return evs;
}

void BM_RouterFrame(benchmark::State& state) {
  Scene scene;
  Router r;
  const Source src = r.Source();
  const std::vector<pointer::Event> evs = Events();
  // Untimed warm-up: creates the handler records and drains the events first offered to each, so
  // the loop measures steady frames.
  scene.Layout(src);
  r.Frame(scene.ops);
  int64_t delivered = 0;
  for (auto _ : state) {
    for (const pointer::Event& e : evs)
      r.Queue(e);
    delivered += scene.Layout(src);
    r.Frame(scene.ops);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["delivered_per_frame"] =
      static_cast<double>(delivered) / static_cast<double>(state.iterations());
  // Reported as elapsed time divided by the events queued across all iterations.
  state.counters["ns_per_event"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kEvents),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RouterFrame)->Unit(benchmark::kMicrosecond);

// The per-frame cycle alone: collect 1,000 handlers and let each ask once.
void BM_RouterCollect(benchmark::State& state) {
  Scene scene;
  Router r;
  const Source src = r.Source();
  scene.Layout(src);
  r.Frame(scene.ops);
  for (auto _ : state) {
    scene.Layout(src);
    r.Frame(scene.ops);
  }
  state.SetItemsProcessed(state.iterations() * kHandlers);
}
BENCHMARK(BM_RouterCollect)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qelui::input

BENCHMARK_MAIN();
