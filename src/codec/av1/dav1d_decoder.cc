/*
 * Wraps dav1d behind `Dav1dDecoder`. `OpenDav1d` configures a context and hands it over inside a
 * `Dav1dState`: clamped threads, one frame of delay, a picture size limit, log messages sent to
 * the client log and an optional custom picture allocator. `Decode` runs one unit through
 * `Dav1dState::Frame`, which copies it into dav1d-owned data and loops on send and get while dav1d
 * asks to try again. An 8-bit I420 or I444 picture is then converted into an RGBA rectangle, with
 * decode and conversion times recorded in the client log. `Close` drops the state and the context
 * with it.
 */
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/handle.h"
#include "codec/av1/dav1d_state.h"
#include "codec/av1/decoder.h"
#include "codec/yuv/convert.h"
#include "logfile/bucket.h"
#include "logfile/logger.h"

namespace plovik::av1 {

namespace internal {

namespace {

constexpr int kAgain = DAV1D_ERR(EAGAIN);

// dav1d's own messages go to the client log instead of standard error.
void LogToClient(void* /*cookie*/, const char* format, va_list ap) noexcept {
  // Messages longer than 511 characters are cut short by `vsnprintf`.
  char buf[512];
  std::vsnprintf(buf, sizeof(buf), format, ap);
  std::string_view msg(buf);
  // Trailing line breaks from dav1d are stripped before the message is logged with its prefix.
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r'))
    msg.remove_suffix(1);
  logfile::Client().Printf("dav1d: {}", msg);
}

}  // namespace

// Returns 1 with `out` set, 0 when no picture is ready yet, or -1 on any failure. `unit` is never
// empty here because `Decode` returns earlier for that.
int Dav1dState::Frame(std::span<const uint8_t> unit, Picture& out) {
  Dav1dData data{};
  uint8_t* buf = dav1d_data_create(&data, unit.size());
  if (buf == nullptr) return -1;
  std::memcpy(buf, unit.data(), unit.size());
  // dav1d takes the data on success and leaves it with us otherwise.
  const Defer unref([&data] { dav1d_data_unref(&data); });
  Picture drained;
  // "Try again" means dav1d still holds undecoded data of an earlier unit: take the
  // pictures it makes from that, then send this unit again. A few rounds suffice; the
  // bound only guards against a library that makes no progress.
  for (int round = 0;; round++) {
    const int rc = dav1d_send_data(ctx.get(), &data);
    if (rc == 0) break;
    // Any other error, or a 17th "try again", ends the call with -1.
    if (rc != kAgain || round >= 16) return -1;
    Picture p;
    const int g = dav1d_get_picture(ctx.get(), p.get());
    if (g == 0) {
      drained = std::move(p);  // an older drained picture is released here
    } else if (g != kAgain) {
      return -1;
    }
  }
  // Once the unit is accepted, one more get is tried. A fresh picture wins over one drained during
  // retries, and the drained one is then released with its local.
  Picture p;
  const int g = dav1d_get_picture(ctx.get(), p.get());
  if (g == 0) {
    out = std::move(p);
    return 1;
  }
  if (g != kAgain) return -1;
  if (drained) {
    out = std::move(drained);
    return 1;
  }
  return 0;
}

Result<std::unique_ptr<Dav1dDecoder>> OpenDav1d(int threads, const Dav1dPicAllocator* allocator) {
  Dav1dSettings s;
  dav1d_default_settings(&s);
  s.n_threads = std::clamp(threads, 2, 8);
  // One frame of delay, so a picture is ready right after its unit instead of after a pipeline
  // fills.
  s.max_frame_delay = 1;
  // Makes dav1d itself refuse pictures above the same pixel limit the libaom decoder checks.
  s.frame_size_limit = static_cast<unsigned>(kMaxPicturePixels);
  s.logger = {nullptr, &LogToClient};
  // The allocator struct is copied into the settings.
  if (allocator != nullptr) s.allocator = *allocator;
  auto state = std::make_unique<Dav1dState>();
  Dav1dContext* ctx = nullptr;
  if (dav1d_open(&ctx, &s) < 0 || ctx == nullptr) return Errorf("av1: dav1d open failed");
  state->ctx.reset(ctx);
  return std::make_unique<Dav1dDecoder>(std::move(state));
}

}  // namespace internal

Dav1dDecoder::Dav1dDecoder(std::unique_ptr<internal::Dav1dState> s) : s_(std::move(s)) {}

Dav1dDecoder::~Dav1dDecoder() {
  Close();
}

Result<std::unique_ptr<Dav1dDecoder>> Dav1dDecoder::Open(int threads) {
  return internal::OpenDav1d(threads, nullptr);
}

void Dav1dDecoder::Close() {
  s_.reset();
}

Status Dav1dDecoder::Decode(std::span<const uint8_t> unit, const RgbaImage& dst, Rect r) {
  if (!s_) return Errorf("av1: dav1d closed");
  if (unit.empty()) return OkStatus();
  using Clock = std::chrono::steady_clock;
  // Times only the decode step, so it can be logged apart from the conversion.
  const Clock::time_point t0 = Clock::now();
  internal::Picture pic;
  const int rc = s_->Frame(unit, pic);
  const Clock::duration decode = Clock::now() - t0;
  if (rc < 0) return Errorf("av1: dav1d decode failed");
  if (rc == 0) return kNoPicture;

  const int w = pic->p.w;
  const int h = pic->p.h;
  const int layout = pic->p.layout;
  const bool i444 = layout == DAV1D_PIXEL_LAYOUT_I444;
  // Without a sequence header the picture is treated as limited range.
  const bool full = pic->seq_hdr != nullptr && pic->seq_hdr->color_range != 0;
  const std::string detail = fmt::format("{}x{} {}", w, h, i444 ? "I444" : "I420");
  // Recorded before the format checks, so unsupported pictures still show their decode time.
  logfile::Record("client", "dav1d", decode, detail);
  if (layout != DAV1D_PIXEL_LAYOUT_I420 && !i444) {
    return Errorf("av1: dav1d unsupported layout {}", layout);
  }
  if (pic->p.bpc != 8) return Errorf("av1: dav1d unsupported bit depth {}", pic->p.bpc);
  const auto ys = static_cast<int>(pic->stride[0]);
  const auto cs = static_cast<int>(pic->stride[1]);
  // For I420 with h=1081, chroma has 541 rows.
  const int ch = i444 ? h : (h + 1) / 2;
  auto view = [](void* p, int64_t n) {
    return std::span<const uint8_t>(static_cast<const uint8_t*>(p), static_cast<size_t>(n));
  };
  // Each span covers stride × rows bytes of the picture's plane. Both chroma planes share one
  // stride.
  const yuv::Planes planes{view(pic->data[0], int64_t{h} * ys),
                           view(pic->data[1], int64_t{cs} * ch),
                           view(pic->data[2], int64_t{cs} * ch),
                           ys,
                           cs,
                           cs};
  const Clock::time_point t1 = Clock::now();
  Status s = yuv::WriteDecodedPlanes(dst, r, w, h, i444, full, planes);
  // Conversion time is logged only when the write succeeded.
  if (s) logfile::Record("client", "yuv_blit", Clock::now() - t1, detail);
  return s;
}

}  // namespace plovik::av1
