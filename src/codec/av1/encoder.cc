/*
 * Wraps a libaom encoder handle behind `Encoder`. `New` checks and normalises the arguments and
 * opens the native encoder. Every encode path ends in `EncodeFrom`, which checks the buffer,
 * reopens the encoder when the frame size changes, packs RGBA or BGRA into the native I420 planes
 * and submits the frame. `Close` drops the native encoder; after it, encodes and `SetBitrate`
 * report the encoder closed and `Size` returns (0, 0).
 */
#include "codec/av1/encoder.h"

#include <chrono>
#include <new>

#include "codec/av1/aom_enc.h"
#include "codec/yuv/pack.h"
#include "logfile/bucket.h"

namespace plovik::av1 {

namespace {

constexpr int kDefaultKbps = 8000;
constexpr int kDefaultCpuUsed = 9;

}  // namespace

// Public in form only: the private `Key` tag means only `New` can build one.
Encoder::Encoder(Key, std::unique_ptr<internal::AomEnc> enc, int w, int h, int kbps, int cpu_used,
                 int threads, bool full_range)
    : enc_(std::move(enc)),
      w_(w),
      h_(h),
      bitrate_kbps_(kbps),
      cpu_used_(cpu_used),
      threads_(threads),
      full_range_(full_range) {}

Encoder::~Encoder() {
  Close();
}

Result<std::unique_ptr<Encoder>> Encoder::New(int width, int height, int kbps, int cpu_used,
                                              bool full_range) {
  // The size is checked before rounding, so 3 x 3 is accepted and becomes 2 x 2.
  if (width < 2 || height < 2) return Errorf("av1: invalid size {}x{}", width, height);
  std::unique_ptr<internal::AomEnc> enc;
  try {
    enc = std::make_unique<internal::AomEnc>();
  } catch (const std::bad_alloc&) {
    return Errorf("av1: encoder alloc failed");
  }
  width &= ~1;
  height &= ~1;
  if (kbps <= 0) kbps = kDefaultKbps;
  if (cpu_used <= 0) cpu_used = kDefaultCpuUsed;
  const int threads = CodecThreads();
  if (const int rc = enc->Open(width, height, kbps, cpu_used, threads, full_range); rc != 0) {
    return Errorf("av1: encoder init failed ({})", rc);
  }
  return std::make_unique<Encoder>(Key{}, std::move(enc), width, height, kbps, cpu_used, threads,
                                   full_range);
}

av1::Size Encoder::Size() const {
  if (!enc_) return {};
  return {w_, h_};
}

void Encoder::Close() {
  enc_.reset();
}

Result<Bytes> Encoder::Encode(const ConstRgbaImage& img, Rect r, bool force_keyframe) {
  if (!enc_ || !enc_->ok()) return Errorf("av1: encoder closed");
  // Only the part of `r` inside the image is encoded. With bounds (10, 20)-(110, 100) and r from
  // (40, 30), that part is 70 x 70; with r starting at x 109 it is 1 wide and gives no bytes.
  const Rect in = r.Intersect(img.bounds);
  if (in.Dx() < 2 || in.Dy() < 2) return Bytes{};
  const int64_t off = img.Offset(in.x0, in.y0);
  if (off < 0 || off > static_cast<int64_t>(img.pix.size())) {
    return Errorf("av1: frame {}x{} does not fit pitch {} in {} bytes", in.Dx() & ~1, in.Dy() & ~1,
                  img.stride, 0);
  }
  return EncodeFrom(img.pix.subspan(static_cast<size_t>(off)), img.stride, in.Dx() & ~1,
                    in.Dy() & ~1, false, force_keyframe, {});
}

Result<Bytes> Encoder::EncodePacked(std::span<const uint8_t> pix, int pitch, int width, int height,
                                    bool bgra, bool force_keyframe) {
  return EncodePackedAfterPack(pix, pitch, width, height, bgra, force_keyframe, {});
}

Result<Bytes> Encoder::EncodePackedAfterPack(std::span<const uint8_t> pix, int pitch, int width,
                                             int height, bool bgra, bool force_keyframe,
                                             const AfterPack& after_pack) {
  if (!enc_ || !enc_->ok()) return Errorf("av1: encoder closed");
  if (width <= 1 || height <= 1) return Errorf("av1: empty packed frame");
  return EncodeFrom(pix, pitch, width & ~1, height & ~1, bgra, force_keyframe, after_pack);
}

Result<Bytes> Encoder::EncodeFrom(std::span<const uint8_t> pix, int pitch, int w, int h, bool bgra,
                                  bool force_keyframe, const AfterPack& after_pack) {
  const auto size = static_cast<int64_t>(pix.size());
  // Each row needs 4 * w readable bytes and rows are `pitch` apart, so the frame ends at 4w +
  // pitch(h - 1). For 64 x 64 at pitch 256 that is 16384 bytes.
  if (pitch < 4 * w || size < 4 * int64_t{w} + int64_t{pitch} * (h - 1)) {
    return Errorf("av1: frame {}x{} does not fit pitch {} in {} bytes", w, h, pitch, size);
  }
  // A frame of a new size closes the encoder and reopens it with the same bitrate, speed, threads
  // and range, and the first frame of the new stream is forced to a keyframe.
  if (w != w_ || h != h_) {
    enc_->Close();
    w_ = w;
    h_ = h;
    if (const int rc = enc_->Open(w_, h_, bitrate_kbps_, cpu_used_, threads_, full_range_);
        rc != 0) {
      enc_->Close();
      return Errorf("av1: reinit failed ({})", rc);
    }
    force_keyframe = true;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0 = Clock::now();
  const yuv::PlanarDst dst{enc_->Plane(0),  enc_->Plane(1),  enc_->Plane(2),
                           enc_->Stride(0), enc_->Stride(1), enc_->Stride(2)};
  yuv::PackI420(dst, pix.data(), pitch, w, h, {bgra, full_range_});
  // Pack time stops before `after_pack` and submit time starts after it, so the callback counts in
  // neither; from then on only the native planes are read.
  const Clock::duration pack = Clock::now() - t0;
  if (after_pack) after_pack();
  const Clock::time_point t1 = Clock::now();
  const uint8_t* out = nullptr;
  const int n = enc_->Frame(force_keyframe, &out);
  logfile::RecordPackSubmit(pack, Clock::now() - t1);
  if (n < 0) {
    const char* detail = enc_->Err();
    return Errorf("av1: encode failed: {}", detail != nullptr ? detail : "");
  }
  if (n > 0 && out != nullptr) return Bytes(out, out + n);
  return Bytes{};
}

Status Encoder::SetBitrate(int kbps) {
  if (!enc_) return Errorf("av1: encoder closed");
  if (kbps <= 0) kbps = kDefaultKbps;
  // A value of 0 or less has already become 8000, so on an encoder opened with the default it
  // returns here.
  if (kbps == bitrate_kbps_) return OkStatus();
  if (enc_->SetBitrate(kbps) == 0) {
    bitrate_kbps_ = kbps;
    return OkStatus();
  }
  // When the live change is refused, the encoder reopens at the new rate, which starts a new
  // stream.
  enc_->Close();
  bitrate_kbps_ = kbps;
  if (const int rc = enc_->Open(w_, h_, bitrate_kbps_, cpu_used_, threads_, full_range_); rc != 0) {
    enc_->Close();
    return Errorf("av1: bitrate reinit failed ({})", rc);
  }
  return OkStatus();
}

Result<std::unique_ptr<FrameEncoder>> OpenSoftware(int width, int height, int kbps, int cpu_used,
                                                   bool full_range) {
  Result<std::unique_ptr<Encoder>> e = Encoder::New(width, height, kbps, cpu_used, full_range);
  if (!e) return e.error();
  return std::unique_ptr<FrameEncoder>(std::move(*e));
}

}  // namespace plovik::av1
