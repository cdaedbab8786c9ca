/*
 * Decodes HEVC through libde265 into an RGBA framebuffer. `Open` creates a context, owned by
 * `De265State` through a unique_ptr whose deleter frees it, and starts worker threads when asked
 * for two or more. Each `Decode` pushes one unit, marks its end, decodes until a picture is queued
 * or no work remains, rejects pictures that are not 8-bit 4:2:0, converts the planes with the I420
 * blit and then releases the picture, so none stays queued between calls. `Close` drops the state,
 * and later calls report a closed decoder.
 */
#include "codec/hevc/decoder.h"

#include <algorithm>
#include <climits>

#include <libde265/de265.h>

#include "codec/yuv/convert.h"
#include "codec/yuv/cpu.h"

namespace plovik::hevc {

namespace internal {

// The decoded picture a successful `DecodeFrame` leaves at the head of the queue.
struct De265Picture {
  // These point into the picture libde265 holds and are valid only until `ReleasePicture`.
  const uint8_t* planes[3] = {};
  int strides[3] = {};
  int width = 0;
  int height = 0;
  bool full_range = false;
};

struct De265State {
  static void Free(de265_decoder_context* c) { de265_free_decoder(c); }
  // A null context means the decoder was never opened.
  std::unique_ptr<de265_decoder_context, decltype(&Free)> ctx{nullptr, &Free};

  // 1 picture returned, 0 none yet, -1 push or decode error, -2 not 4:2:0, -3 not
  // 8-bit, -4 missing plane; `*text` is set for failures.
  int DecodeFrame(std::span<const uint8_t> unit, De265Picture& out, const char** text);
  void ReleasePicture() { de265_release_next_picture(ctx.get()); }
};

namespace {

// A generous bound on decode rounds for one unit; libde265 always makes progress, so
// reaching it means something is badly wrong and the call fails instead of hanging.
constexpr int kMaxDecodeRounds = 1 << 20;

}  // namespace

int De265State::DecodeFrame(std::span<const uint8_t> unit, De265Picture& out, const char** text) {
  *text = nullptr;
  if (!ctx) {
    *text = "hevc: libde265 decoder closed";
    return -1;
  }
  if (unit.empty()) return 0;
  // `de265_push_data` takes an int length, so larger units are refused before the cast.
  if (unit.size() > static_cast<size_t>(INT_MAX)) {
    *text = "hevc: libde265 decode failed";
    return -1;
  }
  de265_error err =
      de265_push_data(ctx.get(), unit.data(), static_cast<int>(unit.size()), 0, nullptr);
  if (!de265_isOK(err)) {
    *text = de265_get_error_text(err);
    return -1;
  }
  // Marks the pushed data as a complete picture, so decoding below can finish it within this call.
  de265_push_end_of_frame(ctx.get());
  const de265_image* img = nullptr;
  // Each round decodes; the loop ends when a picture is queued, when libde265 reports no more work
  // (returning 0), or at the round cap.
  for (int round = 0;; round++) {
    int more = 0;
    err = de265_decode(ctx.get(), &more);
    if (!de265_isOK(err)) {
      *text = de265_get_error_text(err);
      return -1;
    }
    img = de265_peek_next_picture(ctx.get());
    if (img != nullptr) break;
    if (more == 0) return 0;
    if (round >= kMaxDecodeRounds) {
      *text = "hevc: libde265 decode failed";
      return -1;
    }
  }
  // Each rejection releases the picture first, so a failed call leaves nothing queued.
  if (de265_get_chroma_format(img) != de265_chroma_420) {
    ReleasePicture();
    *text = "hevc: libde265 unsupported chroma format";
    return -2;
  }
  for (int c = 0; c < 3; c++) {
    if (de265_get_bits_per_pixel(img, c) != 8) {
      ReleasePicture();
      *text = "hevc: libde265 unsupported bit depth";
      return -3;
    }
  }
  // Width and height come from the luma plane.
  out.width = de265_get_image_width(img, 0);
  out.height = de265_get_image_height(img, 0);
  out.full_range = de265_get_image_full_range_flag(img) != 0;
  for (int c = 0; c < 3; c++) {
    out.planes[c] = de265_get_image_plane(img, c, &out.strides[c]);
    if (out.planes[c] == nullptr) {
      ReleasePicture();
      *text = "hevc: libde265 missing plane";
      return -4;
    }
  }
  // On success the picture stays queued; the caller must call `ReleasePicture` once it has used
  // the planes.
  return 1;
}

namespace {

Status BlitDecodedI420(const RgbaImage& dst, Rect r, const De265Picture& p) {
  const int w = p.width, h = p.height;
  const int ys = p.strides[0], us = p.strides[1], vs = p.strides[2];
  // Zero or negative sizes or strides are refused before any span is built from them.
  if (w <= 0 || h <= 0 || ys <= 0 || us <= 0 || vs <= 0) {
    return Errorf("hevc: decoded frame {}x{} strides {}/{}/{}", w, h, ys, us, vs);
  }
  // Chroma has half the rows, rounded up: h = 48 gives 24, h = 45 gives 23.
  const int ch = (h + 1) / 2;
  auto view = [](const uint8_t* b, int64_t n) {
    return std::span<const uint8_t>(b, static_cast<size_t>(n));
  };
  // Products are formed in int64 so stride times height cannot overflow int.
  const yuv::Planes planes{view(p.planes[0], int64_t{ys} * h),
                           view(p.planes[1], int64_t{us} * ch),
                           view(p.planes[2], int64_t{vs} * ch),
                           ys,
                           us,
                           vs};
  return yuv::BlitI420(dst, r, w, h, p.full_range, planes);
}

}  // namespace

}  // namespace internal

Error ReasonUnavailable(std::string_view detail) {
  // An empty detail yields the bare sentinel; otherwise the message is the detail while
  // `Is(kUnavailable)` still matches.
  if (detail.empty()) return Error(kUnavailable);
  return Error(kUnavailable, std::string(detail));
}

int SoftDecodeThreads(int cpus) {
  // Example: 16 processors give 4, 0 give 1.
  return std::clamp(cpus, 1, 4);
}

Libde265Decoder::Libde265Decoder(std::unique_ptr<internal::De265State> s) : s_(std::move(s)) {}

Libde265Decoder::~Libde265Decoder() {
  Close();
}

Result<std::unique_ptr<Libde265Decoder>> Libde265Decoder::Open(int threads) {
  auto s = std::make_unique<internal::De265State>();
  s->ctx.reset(de265_new_decoder());
  if (!s->ctx) return ReasonUnavailable("hevc: libde265 decoder open failed");
  // One thread or fewer starts no workers.
  if (threads >= 2) {
    const de265_error err = de265_start_worker_threads(s->ctx.get(), threads);
    if (!de265_isOK(err)) {
      const char* text = de265_get_error_text(err);
      // The library's text is used when it is non-empty, else a fixed fallback; both match
      // `kUnavailable`.
      return ReasonUnavailable(
          text != nullptr && *text != '\0' ? text : "hevc: libde265 worker thread setup failed");
    }
  }
  return std::make_unique<Libde265Decoder>(std::move(s));
}

void Libde265Decoder::Close() {
  // Resetting frees the context through its deleter; a second `Close` finds nothing and does
  // nothing, and the destructor relies on this.
  s_.reset();
}

bool Libde265Decoder::HasQueuedPicture() const {
  // Checks both pointers so it also answers false after `Close`.
  return s_ && s_->ctx && de265_peek_next_picture(s_->ctx.get()) != nullptr;
}

Status Libde265Decoder::Decode(std::span<const uint8_t> unit, const RgbaImage& dst, Rect r) {
  if (!s_ || !s_->ctx) return Errorf("hevc: decoder closed");
  // An empty unit succeeds without touching libde265.
  if (unit.empty()) return OkStatus();
  internal::De265Picture pic;
  const char* text = nullptr;
  const int rc = s_->DecodeFrame(unit, pic, &text);
  if (rc == 1) {
    Status s = internal::BlitDecodedI420(dst, r, pic);
    // Released only after the blit because the planes point into the picture, and released even
    // when the blit failed.
    s_->ReleasePicture();
    return s;
  }
  // Data was accepted but no picture came out yet.
  if (rc == 0) return kNoPicture;
  // Negative codes carry libde265's or a fixed text, falling back when it is empty.
  return Error(text != nullptr && *text != '\0' ? text : "hevc: libde265 decode failed");
}

Result<std::unique_ptr<FrameDecoder>> OpenPresentDecoder() {
  Result<std::unique_ptr<Libde265Decoder>> d =
      Libde265Decoder::Open(SoftDecodeThreads(yuv::CpuCount()));
  if (!d) return d.error();
  return std::unique_ptr<FrameDecoder>(std::move(*d));
}

Result<std::unique_ptr<FrameEncoder>> OpenQSVFPS(int /*width*/, int /*height*/, int /*kbps*/,
                                                 int /*fps*/) {
  // Fails with `kUnavailable` whatever the arguments.
  return kUnavailable;
}

}  // namespace plovik::hevc
