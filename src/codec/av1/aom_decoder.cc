/*
 * Wraps a libaom AV1 decoding context behind the `Decoder` type. `Open` initializes the context,
 * and `Decode` feeds one unit, takes at most one picture and converts its planes into a rectangle
 * of an RGBA image. `Close` or the destructor releases the context. `AomDecState` owns the context
 * and destroys it only when init succeeded. Only 8-bit planar output with 4:2:0 or 4:4:4 chroma is
 * converted.
 */
#include <aom/aom_decoder.h>
#include <aom/aomdx.h>

#include "codec/av1/decoder.h"
#include "codec/yuv/convert.h"

namespace plovik::av1 {

namespace internal {

// Owns the libaom context. `ok` turns true only after `aom_codec_dec_init` succeeds, so the
// destructor never destroys a context that was never initialized.
struct AomDecState {
  aom_codec_ctx_t codec{};
  bool ok = false;
  ~AomDecState() {
    if (ok) aom_codec_destroy(&codec);
  }
};

}  // namespace internal

Decoder::Decoder(std::unique_ptr<internal::AomDecState> s) : s_(std::move(s)) {}

Decoder::~Decoder() {
  Close();
}

Result<std::unique_ptr<Decoder>> Decoder::Open(int threads) {
  auto s = std::make_unique<internal::AomDecState>();
  aom_codec_dec_cfg_t cfg{};
  // A request for 1 thread becomes 2, and 16 becomes 8.
  cfg.threads = static_cast<unsigned>(std::clamp(threads, 2, 8));
  cfg.allow_lowbitdepth = 1;
  if (aom_codec_dec_init(&s->codec, aom_codec_av1_dx(), &cfg, 0) != AOM_CODEC_OK) {
    return Errorf("av1: decoder init failed");
  }
  // Set right after init, so every return from here on, including a failure in `make_unique`,
  // destroys the context through the state's destructor.
  s->ok = true;
  aom_codec_control(&s->codec, AV1D_SET_ROW_MT, 1u);
  return std::make_unique<Decoder>(std::move(s));
}

void Decoder::Close() {
  // Destroys the context. Later `Decode` calls report "closed", and a second `Close` finds nothing
  // to reset.
  s_.reset();
}

Status Decoder::Decode(std::span<const uint8_t> unit, const RgbaImage& dst, Rect r) {
  if (!s_) return Errorf("av1: decoder closed");
  if (unit.empty()) return OkStatus();
  // A sequence header that announces an oversized picture is refused before libaom
  // allocates for it.
  aom_codec_stream_info_t si{};
  // The size check applies only when peeking succeeds. A unit the peek cannot parse goes on to
  // `aom_codec_decode`. The 64-bit product keeps large announced sizes from overflowing.
  if (aom_codec_peek_stream_info(aom_codec_av1_dx(), unit.data(), unit.size(), &si) ==
          AOM_CODEC_OK &&
      int64_t{si.w} * si.h > kMaxPicturePixels) {
    return Errorf("av1: decode failed: frame {}x{} too large", si.w, si.h);
  }
  if (aom_codec_decode(&s_->codec, unit.data(), unit.size(), nullptr) != AOM_CODEC_OK) {
    const char* detail = aom_codec_error_detail(&s_->codec);
    return Errorf("av1: decode failed: {}", detail != nullptr ? detail : "");
  }
  aom_codec_iter_t iter = nullptr;
  // Only the first picture this unit produced is taken.
  const aom_image_t* img = aom_codec_get_frame(&s_->codec, &iter);
  if (img == nullptr) return kNoPicture;
  if ((img->fmt & AOM_IMG_FMT_PLANAR) == 0) {
    return Errorf("av1: unsupported image format {}", static_cast<int>(img->fmt));
  }
  if ((img->fmt & AOM_IMG_FMT_HIGHBITDEPTH) != 0) {
    return Errorf("av1: unsupported bit depth {}", img->bit_depth);
  }
  const unsigned xs = img->x_chroma_shift;
  const unsigned ys = img->y_chroma_shift;
  const bool i444 = xs == 0 && ys == 0;
  if (!i444 && !(xs == 1 && ys == 1)) {
    return Errorf("av1: unsupported chroma subsampling x={} y={}", xs, ys);
  }
  const int h = static_cast<int>(img->d_h);
  // Chroma rows round up, so for h=1081 and ys=1 this gives 541; for 4:4:4 (ys=0) it is h.
  const int ch = (h + (1 << ys) - 1) >> ys;
  auto plane = [&](int i, int rows) {
    // Each plane span covers stride × rows bytes. A null plane or a non-positive product yields an
    // empty span for the converter to handle.
    const int64_t n = int64_t{img->stride[i]} * rows;
    if (img->planes[i] == nullptr || n <= 0) return std::span<const uint8_t>();
    return std::span<const uint8_t>(img->planes[i], static_cast<size_t>(n));
  };
  const yuv::Planes planes{plane(0, h),    plane(1, ch),   plane(2, ch),
                           img->stride[0], img->stride[1], img->stride[2]};
  return yuv::WriteDecodedPlanes(dst, r, static_cast<int>(img->d_w), h, i444,
                                 img->range == AOM_CR_FULL_RANGE, planes);
}

}  // namespace plovik::av1
