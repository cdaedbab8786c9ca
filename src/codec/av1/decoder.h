// The viewer's AV1 decoders: dav1d first, libaom as the fallback. Each `Decode` takes
// one temporal unit, decodes it synchronously (at most one picture out, no queue) and
// converts the 8-bit 4:2:0 or 4:4:4 picture into a rectangle of an RGBA framebuffer.
#ifndef PLOVIK_CODEC_AV1_DECODER_H_
#define PLOVIK_CODEC_AV1_DECODER_H_

#include <memory>

#include "codec/av1/codec.h"

namespace plovik::av1 {

// Pictures above this many pixels are refused: no screen is that large, and a stream
// that claims more would only make the decoder allocate without bound.
inline constexpr int64_t kMaxPicturePixels = int64_t{8192} * 8192;

namespace internal {
struct Dav1dState;
struct AomDecState;
}  // namespace internal

class Dav1dDecoder final : public FrameDecoder {
 public:
  // Opens dav1d with `threads` (clamped to 2..8) and a maximum frame delay of 1.
  // Error: "av1: dav1d open failed".
  static Result<std::unique_ptr<Dav1dDecoder>> Open(int threads);
  explicit Dav1dDecoder(std::unique_ptr<internal::Dav1dState> s);
  ~Dav1dDecoder() override;

  std::string_view Backend() const override { return "dav1d"; }
  void Close() override;
  // Errors: "av1: dav1d closed", "av1: dav1d decode failed", `kNoPicture`,
  // "av1: dav1d unsupported layout %d", "av1: dav1d unsupported bit depth %d" and the
  // conversion's errors. When dav1d still holds data of an earlier unit, its pictures
  // are drained (the newest is shown) and this unit is sent again: nothing is dropped.
  // Every picture is released before it returns. Records "dav1d" and "yuv_blit" in the
  // "client" timing bucket.
  Status Decode(std::span<const uint8_t> unit, const RgbaImage& dst, Rect r) override;

 private:
  std::unique_ptr<internal::Dav1dState> s_;
};

// The libaom decoder.
class Decoder final : public FrameDecoder {
 public:
  // Error: "av1: decoder init failed".
  static Result<std::unique_ptr<Decoder>> Open(int threads);
  explicit Decoder(std::unique_ptr<internal::AomDecState> s);
  ~Decoder() override;

  std::string_view Backend() const override { return "libaom"; }
  void Close() override;
  // Errors: "av1: decoder closed", "av1: decode failed: %s", `kNoPicture`,
  // "av1: unsupported image format %d", "av1: unsupported bit depth %d",
  // "av1: unsupported chroma subsampling x=%d y=%d" and the conversion's errors.
  Status Decode(std::span<const uint8_t> unit, const RgbaImage& dst, Rect r) override;

 private:
  std::unique_ptr<internal::AomDecState> s_;
};

// The dav1d decoder with `CodecThreads()`.
Result<std::unique_ptr<FrameDecoder>> NewDav1dDecoder();
// The libaom decoder with `CodecThreads()`.
Result<std::unique_ptr<Decoder>> NewDecoder();

// The viewer's AV1 decoder: dav1d, or libaom when dav1d cannot be opened (then libaom's
// error is the result). Chosen afresh on every call.
Result<std::unique_ptr<FrameDecoder>> OpenDecoder();

namespace internal {
using DecoderOpener = Result<std::unique_ptr<FrameDecoder>> (*)();
// `OpenDecoder` with the two openers given.
Result<std::unique_ptr<FrameDecoder>> OpenSoftwareDecoder(DecoderOpener dav1d, DecoderOpener aom);
}  // namespace internal

}  // namespace plovik::av1

#endif  // PLOVIK_CODEC_AV1_DECODER_H_
