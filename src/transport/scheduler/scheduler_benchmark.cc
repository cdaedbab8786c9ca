// Scheduler cost from enqueue to the finished write, one message at a time, for a
// 1080p-sized frame (queued with ownership) and for mouse moves (queued by copy).
#include "transport/scheduler/scheduler.h"

#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "protocol/codec.h"
#include "protocol/framing.h"

namespace plovik::scheduler {
namespace {

// Counts writes and discards the data; reads report end of stream.
class CountingConn final : public session::Conn {
 public:
  Result<size_t> Read(std::span<uint8_t>) override { return kEOF; }
  Status Write(std::span<const uint8_t> data) override {
    benchmark::DoNotOptimize(data.data());
    // This release pairs with the acquire in WaitFor, so the timed loop sees each finished write.
    writes.fetch_add(1, std::memory_order_release);
    return {};
  }
  Status Close() override { return {}; }
  std::atomic<int64_t> writes{0};
};

void WaitFor(const CountingConn& c, int64_t n) {
  // Busy-waits, so the timed loop includes no sleep latency.
  while (c.writes.load(std::memory_order_acquire) < n) {
  }
}

// Arg: frame payload bytes.
void BM_SchedulerFrame(benchmark::State& state) {
  auto conn = std::make_shared<CountingConn>();
  auto sched = NewMulti({{kStreamScreen, conn}}, conn, HostLanes());
  const protocol::Bytes source(static_cast<size_t>(state.range(0)), 0x42);
  int64_t n = 0;
  for (auto _ : state) {
    // The copy happens with timing paused, so only the enqueue, the hand-off and the write are
    // measured.
    state.PauseTiming();
    protocol::Bytes frame = source;  // the encoder's fresh payload
    state.ResumeTiming();
    sched->EnqueueOwned(kLaneVideo, protocol::kMsgFrame, std::move(frame));
    // Each iteration waits for its own write, so the lane is empty at every enqueue and no frame
    // is dropped.
    WaitFor(*conn, ++n);
  }
  // The 5 extra bytes per message are the framing header in front of the payload.
  state.SetBytesProcessed(state.iterations() * (state.range(0) + 5));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SchedulerFrame)->Arg(200 << 10)->UseRealTime();

void BM_SchedulerMouseMove(benchmark::State& state) {
  auto conn = std::make_shared<CountingConn>();
  auto sched = NewMulti({{kStreamInput, conn}}, conn, ViewerLanes());
  const protocol::Bytes move = protocol::EncodeMouse(protocol::kMouseMove, 0, 0, 0.5f, 0.5f);
  int64_t n = 0;
  for (auto _ : state) {
    // Enqueue copies the encoded move on every call, unlike EnqueueOwned above, and waiting for
    // each write keeps moves from merging.
    sched->Enqueue(kLaneInput, protocol::kMsgMouse, move);
    WaitFor(*conn, ++n);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(move.size() + 5));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SchedulerMouseMove)->UseRealTime();

}  // namespace
}  // namespace plovik::scheduler

BENCHMARK_MAIN();
