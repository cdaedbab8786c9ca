// Encode and decode rates at 1080p on a synthetic desktop sequence (static areas,
// scrolling text, a moving window), each beside the command-line tool of the same
// library on the same frames: aomenc in realtime mode with our settings, and dav1d.
// Counters: "fps" per benchmark; the tool benchmarks time the whole tool run.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "codec/av1/decoder.h"
#include "codec/av1/encoder.h"
#include "codec/av1/testing/frames.h"
#include "codec/yuv/pack.h"

namespace plovik::av1 {
namespace {

namespace t = ::plovik::av1::testing;

// One 24-frame 1080p sequence encoded at 8000 kbit/s with cpu-used 9. The CLI flags below use the
// same values.
constexpr int kW = 1920, kH = 1080, kFrames = 24, kKbps = 8000, kCpuUsed = 9;

// Built once, on first use, and shared by all benchmarks.
const std::vector<std::vector<uint8_t>>& Frames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> f;
    for (int i = 0; i < kFrames; i++)
      f.push_back(t::DesktopFrame(kW, kH, i));
    return f;
  }();
  return frames;
}

// One encoder encodes all frames in order, so the units form one stream that a fresh decoder can
// take from the first unit.
const std::vector<Bytes>& Units() {
  static const std::vector<Bytes> units = [] {
    std::vector<Bytes> u;
    auto e = Encoder::New(kW, kH, kKbps, kCpuUsed, false);
    for (const auto& f : Frames())
      u.push_back(*(*e)->EncodePacked(f, 4 * kW, kW, kH, false, false));
    return u;
  }();
  return units;
}

// One temporary directory for the whole process, holding the y4m and IVF inputs and the aomenc
// output.
t::TempDir& Dir() {
  static t::TempDir dir;
  return dir;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Encode(benchmark::State& state) {
  const auto& frames = Frames();  // made before any timing starts
  double total = 0;
  double first = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    // A fresh encoder per iteration, so every timed pass starts with the opening keyframe.
    auto e = Encoder::New(kW, kH, kKbps, kCpuUsed, false);
    bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& f : frames) {
      Result<Bytes> tu = (*e)->EncodePacked(f, 4 * kW, kW, kH, false, false);
      bytes += tu ? tu->size() : 0;
      // `t0` is taken before the loop, so `first` sums the time of frame 0 alone across
      // iterations.
      if (&f == &frames.front()) first += Seconds(t0);
    }
    total += Seconds(t0);
  }
  state.counters["stream_kB"] = static_cast<double>(bytes) / 1e3;
  // After the opening keyframe: the rate a running session sees.
  state.counters["steady_fps"] =
      (kFrames - 1) * static_cast<double>(state.iterations()) / (total - first);
  state.counters["fps"] = kFrames * static_cast<double>(state.iterations()) / total;
  state.counters["threads"] = CodecThreads();
}
BENCHMARK(BM_Encode)
    ->Name("BM_Encode/ours/1080p")
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same frames packed by our kernels into y4m, so aomenc encodes identical pictures.
std::string WriteY4m() {
  const std::string path = Dir().path() + "/desktop.y4m";
  std::ofstream out(path, std::ios::binary);
  out << "YUV4MPEG2 W" << kW << " H" << kH
      << " F60:1 Ip A1:1 C420mpeg2\n";  // mpeg2 siting: chroma between rows
  // For 1920×1080 the luma plane holds 2073600 bytes, and each chroma plane 960 × 540 = 518400.
  std::vector<uint8_t> y(kW * kH), u(kW / 2 * (kH / 2)), v(u.size());
  for (const auto& f : Frames()) {
    yuv::PackI420({y.data(), u.data(), v.data(), kW, kW / 2, kW / 2}, f.data(), 4 * kW, kW, kH, {});
    out << "FRAME\n";
    for (const auto* p : {&y, &u, &v})
      out.write(reinterpret_cast<const char*>(p->data()), static_cast<std::streamsize>(p->size()));
  }
  return path;
}

void BM_Aomenc(benchmark::State& state) {
  static const std::string y4m = WriteY4m();
  const int threads = CodecThreads();
  // Same mapping as `TileColumnsLog2`, so the tool gets the tile layout our encoder uses.
  const int tiles = threads >= 8 ? 2 : threads >= 4 ? 1 : 0;
  // The flags repeat the configuration and controls `AomEnc::Open` applies.
  // `--chroma-sample-position=vertical` matches its sample-position value of 1.
  const std::string cmd = fmt::format(
      "aomenc --quiet --rt --passes=1 --cpu-used={} --end-usage=cbr --target-bitrate={} "
      "--threads={} --tile-columns={} --row-mt=1 --min-q=4 --max-q=40 --disable-kf "
      "--lag-in-frames=0 --drop-frame=0 --error-resilient=0 --tune-content=screen "
      "--enable-palette=1 --enable-intrabc=1 --enable-cdef=0 --enable-restoration=0 --aq-mode=0 "
      "--max-intra-rate=300 --chroma-sample-position=vertical --timebase=1/60 --fps=60/1 "
      "--ivf -o {}/aomenc.ivf {}",
      kCpuUsed, kKbps, threads, tiles, Dir().path(), y4m);
  double total = 0;
  double first = 0;
  for (auto _ : state) {
    // One run of the keyframe alone, so the steady rate leaves out start-up and keyframe.
    const auto t1 = std::chrono::steady_clock::now();
    // A failure of either run skips the benchmark with the tool's error message.
    if (Status s = t::RunCommand(fmt::format("{} --limit=1 2>/dev/null", cmd)); !s) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    // `first` includes process start-up, which the full run also pays, so `total - first` roughly
    // removes both start-up and keyframe.
    first += Seconds(t1);
    const auto t0 = std::chrono::steady_clock::now();
    if (Status s = t::RunCommand(cmd + " 2>/dev/null"); !s) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    total += Seconds(t0);
  }
  state.counters["fps"] = kFrames * static_cast<double>(state.iterations()) / total;
  state.counters["steady_fps"] =
      (kFrames - 1) * static_cast<double>(state.iterations()) / (total - first);
  // The IVF container adds 32 bytes and 12 per frame.
  if (Result<std::vector<uint8_t>> ivf = t::ReadFile(Dir().path() + "/aomenc.ivf"); ivf) {
    // For 24 frames, 32 + 288 = 320 container bytes are subtracted.
    state.counters["stream_kB"] = static_cast<double>(ivf->size() - 32 - 12 * kFrames) / 1e3;
  }
}
BENCHMARK(BM_Aomenc)
    ->Name("BM_Encode/aomenc_cli/1080p")
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DecodeConvert(benchmark::State& state) {
  const auto& units = Units();
  std::vector<uint8_t> fb(4 * kW * kH);
  // The destination covers the whole frame, so each decoded picture is converted in full.
  const RgbaImage dst{fb, 4 * kW, {0, 0, kW, kH}};
  double total = 0;
  for (auto _ : state) {
    // A new decoder each iteration, since units after the first depend on earlier ones. Timing
    // covers decode plus RGBA conversion.
    auto d = NewDav1dDecoder();
    const auto t0 = std::chrono::steady_clock::now();
    for (const Bytes& u : units)
      benchmark::DoNotOptimize((*d)->Decode(u, dst, dst.bounds));
    total += Seconds(t0);
  }
  state.counters["fps"] = kFrames * static_cast<double>(state.iterations()) / total;
}
BENCHMARK(BM_DecodeConvert)
    ->Name("BM_DecodeConvert/ours_dav1d/1080p")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Writes `Units()` as an IVF file. It has a 32-byte header: signature, version 0, header length,
// codec tag, size, timebase 60/1, frame count and a reserved word. Each frame then gets a 4-byte
// size and an 8-byte timestamp.
std::string WriteIvf() {
  const std::string path = Dir().path() + "/ours.ivf";
  std::ofstream out(path, std::ios::binary);
  // Writes the low `n` bytes of `v`, least significant first, as IVF requires.
  auto le = [&](uint64_t v, int n) {
    for (int i = 0; i < n; i++)
      out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  out.write("DKIF", 4);
  le(0, 2);
  le(32, 2);
  out.write("AV01", 4);
  le(kW, 2);
  le(kH, 2);
  le(60, 4);
  le(1, 4);
  le(Units().size(), 4);
  le(0, 4);
  uint64_t pts = 0;
  for (const Bytes& u : Units()) {
    le(u.size(), 4);
    le(pts++, 8);
    out.write(reinterpret_cast<const char*>(u.data()), static_cast<std::streamsize>(u.size()));
  }
  return path;
}

void BM_Dav1dCli(benchmark::State& state) {
  static const std::string ivf = WriteIvf();
  // The null muxer discards the pictures, so this times decoding only. `--framedelay 1` matches
  // the decoder's `max_frame_delay`.
  const std::string cmd =
      fmt::format("dav1d --quiet --threads {} --framedelay 1 -i {} -o /dev/null --muxer null",
                  CodecThreads(), ivf);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (Status s = t::RunCommand(cmd + " 2>/dev/null"); !s) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    total += Seconds(t0);
  }
  state.counters["fps"] = kFrames * static_cast<double>(state.iterations()) / total;
}
BENCHMARK(BM_Dav1dCli)
    ->Name("BM_DecodeConvert/dav1d_cli_decode_only/1080p")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace plovik::av1

BENCHMARK_MAIN();
