// Frame and mouse message costs: payload encode and decode, and framing through
// WriteMsg and ReadMsg over memory streams.
#include <cstring>

#include <benchmark/benchmark.h>

#include "protocol/codec.h"
#include "protocol/framing.h"

namespace plovik::protocol {
namespace {

// Discards everything it is given. DoNotOptimize on the pointer keeps the write from being
// optimised away.
class DiscardWriter final : public Writer {
 public:
  Status Write(std::span<const uint8_t> data) override {
    benchmark::DoNotOptimize(data.data());
    return {};
  }
};

// Serves the same message again and again.
class LoopReader final : public Reader {
 public:
  // The message must not be empty, because Read takes the offset modulo its size.
  explicit LoopReader(Bytes msg) : msg_(std::move(msg)) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    // Never returns more than the rest of the current copy, so no Read crosses into the next
    // repetition, and kEOF never occurs.
    const size_t n = std::min(buf.size(), msg_.size() - off_);
    std::memcpy(buf.data(), msg_.data() + off_, n);
    // After the last byte the offset wraps to 0, so every ReadMsg call sees a complete message.
    off_ = (off_ + n) % msg_.size();
    return n;
  }

 private:
  Bytes msg_;
  size_t off_ = 0;
};

// A simple non-constant byte pattern (i * 131, truncated to a byte) to stand in for codec output.
Bytes Bitstream(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = static_cast<uint8_t>(i * 131);
  return b;
}

// Arg: bytes of AV1 data in the one rectangle (a 1080p inter frame and a keyframe).
void BM_EncodeFrame(benchmark::State& state) {
  const Bytes data = Bitstream(static_cast<size_t>(state.range(0)));
  const FrameRect rect{0, 0, 1920, 1080, kCodecAV1, data};
  for (auto _ : state) {
    Bytes p = EncodeFrame(0, 0, 1920, 1080, 0, {&rect, 1});
    benchmark::DoNotOptimize(p.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size() + 34));
}
// The two sizes are 32 KiB and 256 KiB.
BENCHMARK(BM_EncodeFrame)->Arg(32 << 10)->Arg(256 << 10);

void BM_DecodeFrame(benchmark::State& state) {
  const Bytes data = Bitstream(static_cast<size_t>(state.range(0)));
  const FrameRect rect{0, 0, 1920, 1080, kCodecAV1, data};
  const Bytes p = EncodeFrame(0, 0, 1920, 1080, 0, {&rect, 1});
  for (auto _ : state) {
    Result<Frame> f = DecodeFrame(p);
    benchmark::DoNotOptimize(f->rects.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.size()));
}
BENCHMARK(BM_DecodeFrame)->Arg(32 << 10)->Arg(256 << 10);

void BM_MouseCodec(benchmark::State& state) {
  float x = 0;
  for (auto _ : state) {
    Bytes p = EncodeMouse(kMouseMove, 0, 0, x, 0.5f);
    Result<Mouse> m = DecodeMouse(p);
    benchmark::DoNotOptimize(m->x);
    // Changing x on each iteration keeps every encode working on a different value.
    x += 0.001f;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MouseCodec);

// Arg: payload bytes (11: a mouse move; the others 1080p frames).
void BM_WriteMsg(benchmark::State& state) {
  const Bytes payload = Bitstream(static_cast<size_t>(state.range(0)));
  DiscardWriter w;
  for (auto _ : state) {
    Status st = WriteMsg(w, kMsgFrame, payload);
    benchmark::DoNotOptimize(st);
  }
  // The extra 5 bytes are the framing header.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size() + 5));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteMsg)->Arg(11)->Arg(32 << 10)->Arg(256 << 10);

void BM_ReadMsg(benchmark::State& state) {
  const Bytes payload = Bitstream(static_cast<size_t>(state.range(0)));
  // Builds the framed message by hand, as the type byte followed by the payload length in
  // big-endian order.
  Bytes framed = {kMsgFrame, 0, 0, 0, 0};
  const auto n = static_cast<uint32_t>(payload.size());
  framed[1] = uint8_t(n >> 24), framed[2] = uint8_t(n >> 16), framed[3] = uint8_t(n >> 8);
  framed[4] = uint8_t(n);
  framed.insert(framed.end(), payload.begin(), payload.end());
  LoopReader r(framed);
  for (auto _ : state) {
    Result<Msg> m = ReadMsg(r);
    benchmark::DoNotOptimize(m->payload.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(framed.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadMsg)->Arg(11)->Arg(32 << 10)->Arg(256 << 10);

}  // namespace
}  // namespace plovik::protocol

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
