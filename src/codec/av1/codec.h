// The video codec interfaces the host session and the viewer call: `FrameEncoder` with
// its optional capabilities, `FrameDecoder` (shared with the HEVC decoder), and the
// error values callers compare by identity.
#ifndef PLOVIK_CODEC_AV1_CODEC_H_
#define PLOVIK_CODEC_AV1_CODEC_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "codec/yuv/image.h"

namespace plovik::av1 {

using yuv::ConstRgbaImage;
using yuv::Rect;
using yuv::RgbaImage;

// Both AV1 decoders, when a unit gave no picture yet; the viewer drops it silently.
inline constexpr Sentinel kNoPicture{"av1: decoder produced no picture"};
// Transient for the viewer; nothing returns it here.
inline constexpr Sentinel kSharedTextureBusy{"av1: shared texture busy"};
// Tested by the host session; no encoder here returns them.
inline constexpr Sentinel kBitrateDeferred{"av1: bitrate change deferred"};
inline constexpr Sentinel kHeapCopyHeld{"av1: heap copy held"};
inline constexpr Sentinel kNeedsCpuPixels{"av1: encoder needs CPU pixels"};
inline constexpr Sentinel kNoNv12Input{"av1: encoder does not take NV12"};
inline constexpr Sentinel kDx11SurfaceRejected{"av1: dx11 surface rejected"};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// One encoded unit (an AV1 temporal unit), possibly empty.
using Bytes = std::vector<uint8_t>;
// Runs after the pixels were copied into the encoder's own picture, before encoding;
// from then on the caller's pixel bytes are no longer read. May be empty.
using AfterPack = std::function<void()>;

// A video encoder. Not thread-safe: one thread calls its operations one after another,
// and `Close` must not race with another call.
class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  // The implementation's name ("libaom" for the software encoder).
  virtual std::string_view Backend() const = 0;
  // Releases everything; a second call does nothing. The destructor closes too.
  virtual void Close() = 0;
  // Encodes rectangle `r` of `img` (RGBA), forcing a keyframe when asked.
  virtual Result<Bytes> Encode(const ConstRgbaImage& img, Rect r, bool force_keyframe) = 0;
  // Encodes `width` x `height` packed 4-byte pixels, `pitch` bytes per row, in R, G, B, A
  // order or B, G, R, A when `bgra` is set.
  virtual Result<Bytes> EncodePacked(std::span<const uint8_t> pix, int pitch, int width, int height,
                                     bool bgra, bool force_keyframe) = 0;
  virtual bool IsHardware() const = 0;
  // Sets the target bitrate in kbit/s.
  virtual Status SetBitrate(int kbps) = 0;
  // The size the encoder is open for.
  virtual av1::Size Size() const = 0;
};

// Optional capability: `EncodePacked` with an after-pack callback.
class AfterPackEncoder {
 public:
  virtual ~AfterPackEncoder() = default;
  virtual Result<Bytes> EncodePackedAfterPack(std::span<const uint8_t> pix, int pitch, int width,
                                              int height, bool bgra, bool force_keyframe,
                                              const AfterPack& after_pack) = 0;
};

// Optional capabilities no encoder of this system has; the host session probes them.
class Nv12Encoder {
 public:
  virtual ~Nv12Encoder() = default;
  virtual Result<Bytes> EncodeNv12AfterPack(std::span<const uint8_t> nv12, int width, int height,
                                            int y_stride, int uv_stride, bool force_keyframe,
                                            const AfterPack& after_pack) = 0;
};
class NativeSurfaceEncoder {
 public:
  virtual ~NativeSurfaceEncoder() = default;
  virtual Result<Bytes> EncodeNative(void* surface, int width, int height, bool force_keyframe,
                                     const AfterPack& after_pack) = 0;
};

// A video decoder (AV1 here, HEVC in package hevc). Not thread-safe, as above.
class FrameDecoder {
 public:
  virtual ~FrameDecoder() = default;
  // "dav1d", "libaom" or "libde265".
  virtual std::string_view Backend() const = 0;
  // Releases the native decoder; a second call does nothing. The destructor closes too.
  virtual void Close() = 0;
  // Decodes one unit and writes its picture into `r` of `dst` (the top-left part of a
  // larger picture). An empty unit does nothing. The decoder stays usable after errors.
  virtual Status Decode(std::span<const uint8_t> unit, const RgbaImage& dst, Rect r) = 0;
};

// A picture held as a native GPU surface.
struct SharedFrame {
  uintptr_t handle = 0;
  int width = 0;
  int height = 0;
};
// Optional decoder capability; no decoder of this system has it.
class SharedSource {
 public:
  virtual ~SharedSource() = default;
  virtual std::optional<SharedFrame> Shared() = 0;
};

// Probes an optional capability on a codec value; null when it lacks it.
template <typename Cap, typename T>
Cap* As(T& v) {
  return dynamic_cast<Cap*>(&v);
}

// Worker threads for the codec libraries: `cpus` clamped to 2..8.
int CodecThreads(int cpus);
// The same for this process.
int CodecThreads();

}  // namespace plovik::av1

#endif  // PLOVIK_CODEC_AV1_CODEC_H_
