// The software AV1 encoder: realtime constant-bitrate libaom tuned for screen content.
// Each call packs the RGBA (or BGRA) frame straight into libaom's I420 input picture and
// returns one temporal unit in the low-overhead OBU format.
#ifndef PLOVIK_CODEC_AV1_ENCODER_H_
#define PLOVIK_CODEC_AV1_ENCODER_H_

#include <memory>

#include "codec/av1/codec.h"

namespace plovik::av1 {

namespace internal {
class AomEnc;
}

class Encoder final : public FrameEncoder, public AfterPackEncoder {
  struct Key {};

 public:
  // Opens an encoder. Width and height are rounded down to even; `kbps` <= 0 means
  // 8000, `cpu_used` <= 0 means 9 (libaom gets it clamped to 5..10). Errors:
  // "av1: invalid size %dx%d" (below 2), "av1: encoder alloc failed",
  // "av1: encoder init failed (%d)" (-1 no default config, -2 init, -3 picture).
  static Result<std::unique_ptr<Encoder>> New(int width, int height, int kbps, int cpu_used,
                                              bool full_range);
  Encoder(Key, std::unique_ptr<internal::AomEnc> enc, int w, int h, int kbps, int cpu_used,
          int threads, bool full_range);
  ~Encoder() override;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  std::string_view Backend() const override { return "libaom"; }
  bool IsHardware() const override { return false; }
  // (0, 0) once closed.
  av1::Size Size() const override;
  void Close() override;

  // Encodes the part of `r` inside the image, rounded down to even. A part narrower or
  // lower than 2 pixels gives no bytes and no error. A frame of another size than the
  // open one reopens the encoder at that size; its first frame is a keyframe. Errors:
  // "av1: encoder closed", "av1: frame %dx%d does not fit pitch %d in %d bytes",
  // "av1: reinit failed (%d)", "av1: encode failed: %s".
  Result<Bytes> Encode(const ConstRgbaImage& img, Rect r, bool force_keyframe) override;
  // As `Encode`; sizes below 2 fail with "av1: empty packed frame".
  Result<Bytes> EncodePacked(std::span<const uint8_t> pix, int pitch, int width, int height,
                             bool bgra, bool force_keyframe) override;
  Result<Bytes> EncodePackedAfterPack(std::span<const uint8_t> pix, int pitch, int width,
                                      int height, bool bgra, bool force_keyframe,
                                      const AfterPack& after_pack) override;

  // Changes the target bitrate live; `kbps` <= 0 means 8000, an unchanged value does
  // nothing. When libaom refuses, the encoder is reopened at the new bitrate (a new
  // stream starting with a keyframe; this also revives a closed native encoder).
  // Errors: "av1: encoder closed" (after `Close`), "av1: bitrate reinit failed (%d)".
  Status SetBitrate(int kbps) override;

  int bitrate_kbps() const { return bitrate_kbps_; }
  int cpu_used() const { return cpu_used_; }
  int threads() const { return threads_; }
  bool full_range() const { return full_range_; }

 private:
  Result<Bytes> EncodeFrom(std::span<const uint8_t> pix, int pitch, int w, int h, bool bgra,
                           bool force_keyframe, const AfterPack& after_pack);

  std::unique_ptr<internal::AomEnc> enc_;
  int w_;
  int h_;
  int bitrate_kbps_;
  int cpu_used_;
  int threads_;
  bool full_range_;
};

// The host's encoder opener: `Encoder::New` as a `FrameEncoder` (`Backend()` "libaom"),
// with `New`'s error unchanged.
Result<std::unique_ptr<FrameEncoder>> OpenSoftware(int width, int height, int kbps, int cpu_used,
                                                   bool full_range);

}  // namespace plovik::av1

#endif  // PLOVIK_CODEC_AV1_ENCODER_H_
