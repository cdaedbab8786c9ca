// The viewer's HEVC decoder over libde265: one access unit per `Decode`, decoded
// synchronously; its 8-bit 4:2:0 picture is converted into a rectangle of an RGBA
// framebuffer. Also the HEVC error values and the hardware opener that never works here.
#ifndef PLOVIK_CODEC_HEVC_DECODER_H_
#define PLOVIK_CODEC_HEVC_DECODER_H_

#include <memory>
#include <string_view>

#include "base/result.h"
#include "codec/av1/codec.h"

namespace plovik::hevc {

// The decoder interfaces are shared with the AV1 decoders.
using av1::FrameDecoder;
using av1::FrameEncoder;
using av1::Rect;
using av1::RgbaImage;
using av1::SharedSource;

// HEVC is not available; every open failure matches it.
inline constexpr Sentinel kUnavailable{"hevc: unavailable"};
// The unit gave no picture yet; transient for the viewer.
inline constexpr Sentinel kNoPicture{"hevc: decoder produced no picture"};
// Transient for the viewer; nothing returns it here.
inline constexpr Sentinel kSharedTextureBusy{"hevc: shared texture busy"};

// `kUnavailable` itself for an empty detail, else an error whose text is `detail` and
// that matches `kUnavailable`.
Error ReasonUnavailable(std::string_view detail);

// libde265 worker threads for `cpus` processors: clamped to 1..4 (1: none started).
int SoftDecodeThreads(int cpus);

namespace internal {
struct De265State;
}

class Libde265Decoder final : public FrameDecoder {
 public:
  // Opens libde265 with `threads` worker threads (none below 2). Errors match
  // `kUnavailable`: "hevc: libde265 decoder open failed", or libde265's text for a
  // failed thread start ("hevc: libde265 worker thread setup failed" without one).
  static Result<std::unique_ptr<Libde265Decoder>> Open(int threads);
  explicit Libde265Decoder(std::unique_ptr<internal::De265State> s);
  ~Libde265Decoder() override;

  std::string_view Backend() const override { return "libde265"; }
  void Close() override;
  // Errors: "hevc: decoder closed", `kNoPicture`, libde265's text for a push or decode
  // error ("hevc: libde265 decode failed" without one), "hevc: libde265 unsupported
  // chroma format", "hevc: libde265 unsupported bit depth", "hevc: libde265 missing
  // plane", "hevc: decoded frame %dx%d strides %d/%d/%d" and the conversion's errors. A
  // returned picture is released before it returns, whatever the outcome.
  Status Decode(std::span<const uint8_t> unit, const RgbaImage& dst, Rect r) override;

  // True while libde265 holds a decoded picture not yet taken (tests).
  bool HasQueuedPicture() const;

 private:
  std::unique_ptr<internal::De265State> s_;
};

// The viewer's HEVC decoder: libde265 with `SoftDecodeThreads` of this process.
Result<std::unique_ptr<FrameDecoder>> OpenPresentDecoder();

// The hardware HEVC encoder for Intel adapters; always `kUnavailable` here.
Result<std::unique_ptr<FrameEncoder>> OpenQSVFPS(int width, int height, int kbps, int fps);

}  // namespace plovik::hevc

#endif  // PLOVIK_CODEC_HEVC_DECODER_H_
