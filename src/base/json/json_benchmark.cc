/*
 * Measures how fast the json layer writes and reads a list shaped like the persisted store.
 * MakeItems builds the data once per benchmark. BM_MarshalIndent times indented output of that
 * data, and BM_Unmarshal times parsing the same indented text back into fresh items.
 */
#include "base/json/json.h"

#include <benchmark/benchmark.h>

namespace plovik::json {
namespace {

struct Item {
  std::string room, pin;
  WallTime last_used;
  std::vector<uint8_t> wall;
};
constexpr auto JsonFields(Tag<Item>) {
  return Fields(Field("room", &Item::room), Field("pin", &Item::pin, kOmitEmpty),
                Field("last_used", &Item::last_used), Field("wall", &Item::wall, kOmitEmpty));
}

// A store-sized list: 50 entries with 8 KiB thumbnails.
std::vector<Item> MakeItems() {
  std::vector<Item> items(50);
  for (size_t i = 0; i < items.size(); i++) {
    // Each of the 50 items gets its own room, time and fill byte, so the 8192-byte walls differ
    // while the text sizes stay nearly equal.
    items[i] = {"room" + std::to_string(i), "plv1:abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH",
                WallTime::FromUnix(1700000000 + static_cast<int64_t>(i), 1234, 3600),
                std::vector<uint8_t>(8192, static_cast<uint8_t>(i))};
  }
  return items;
}

void BM_MarshalIndent(benchmark::State& state) {
  const std::vector<Item> items = MakeItems();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string s = MarshalIndent(items, "", "  ");
    bytes = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  // Throughput multiplies the size of the last output by the iteration count; every iteration
  // writes the same bytes, so the total is exact.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MarshalIndent);

void BM_Unmarshal(benchmark::State& state) {
  const std::string text = MarshalIndent(MakeItems(), "", "  ");
  for (auto _ : state) {
    // A new vector each iteration, so each parse starts empty instead of overwriting the previous
    // run's items.
    std::vector<Item> items;
    Status st = Unmarshal(text, items);
    benchmark::DoNotOptimize(st);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Unmarshal);

}  // namespace
}  // namespace plovik::json

BENCHMARK_MAIN();
