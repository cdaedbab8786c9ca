// The screen-source contract every capture backend implements: rectangles and picture
// views, `Capturer` with its optional capabilities (`GrabTimings`, `PackedCapturer`,
// `SessionHook`), the `PackedFrame` record, the cursor image of a portal stream and the
// `kNoNewFrame` sentinel. No platform headers; backends and the public module share it.
#ifndef PLOVIK_HOST_CAPTURE_INTERNAL_SOURCE_SOURCE_H_
#define PLOVIK_HOST_CAPTURE_INTERNAL_SOURCE_SOURCE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/result.h"

namespace plovik::capture {

// A rectangle in desktop pixels; min inclusive, max exclusive.
struct Rect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;

  int Dx() const { return x1 - x0; }
  int Dy() const { return y1 - y0; }
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A picture handed out by a capturer: RGBA, 4 bytes per pixel (R, G, B, A), `stride`
// bytes per row (4 x width: rows packed back to back), positioned on the desktop at
// `rect`. The pixels belong to the capturer; see `Capturer::Capture` for how long they
// stay valid.
struct Image {
  Rect rect;
  std::span<const uint8_t> pix;
  int stride = 0;
};

// Returned by `Capture` when no frame newer than the last one arrived within the wait;
// callers treat it as an unchanged screen, not as a failure.
inline constexpr Sentinel kNoNewFrame{"no new desktop frame"};

// A screen source for one viewer session.
class Capturer {
 public:
  virtual ~Capturer() = default;
  // The desktop rectangle the frames show.
  virtual Rect Bounds() const = 0;
  // One frame. `timeout_ms` is how long the call may wait for a frame newer than the
  // last one returned; 0 asks for the newest frame at once, even one already returned.
  // The picture stays unchanged until the grab after the next one begins (every source
  // alternates two buffers), so it may be read while the next grab runs; `Close` ends
  // its validity. Errors: `kNoNewFrame`, or the source's error.
  virtual Result<Image> Capture(uint32_t timeout_ms) = 0;
  // Ends this capturer's use of the source; later calls fail. Idempotent.
  virtual void Close() = 0;
};

// Where the last grab's time went. `waited` says `acquire` is set; the other parts are
// zero on this platform.
struct GrabTiming {
  std::chrono::nanoseconds acquire{0};
  bool waited = false;
  std::chrono::nanoseconds queue{0};
  std::chrono::nanoseconds compose{0};
  std::chrono::nanoseconds map{0};
};

// Optional capability: the breakdown of the last grab.
class GrabTimings {
 public:
  virtual ~GrabTimings() = default;
  virtual capture::GrabTiming GrabTiming() const = 0;
};

// A frame in an encoder's own layout (packed 4-byte pixels, or NV12 with the luma plane
// first and the interleaved chroma plane at `uv_offset`). Move-only: it may hold native
// resources given back by `Release`.
struct PackedFrame {
  std::vector<uint8_t> pix;
  int pitch = 0;
  Rect rect;
  bool bgra = false;
  bool nv12 = false;
  int uv_offset = 0;
  std::shared_ptr<const void> keep;  // keeps the pixels' owner alive
  void* native = nullptr;            // opaque native handle; null when absent
  std::function<void()> release;     // gives the frame's resources back; may be empty

  PackedFrame() = default;
  PackedFrame(PackedFrame&&) = default;
  PackedFrame& operator=(PackedFrame&&) = default;
  PackedFrame(const PackedFrame&) = delete;
  PackedFrame& operator=(const PackedFrame&) = delete;

  // Runs `release` once (clearing it), then clears `pix`, `keep` and `native`.
  void Release();
  // The native handle.
  void* Native() const { return native; }
  // The pixel bytes with their layout, for an encoder that works from CPU memory.
  struct CpuView {
    std::span<const uint8_t> pix;
    int pitch = 0;
    bool bgra = false;
    bool nv12 = false;
    int uv_offset = 0;
  };
  CpuView CPUPixels() const { return {pix, pitch, bgra, nv12, uv_offset}; }

  // Package-internal: runs and clears `release`, clears `keep` and `native`, keeps `pix`.
  void DropBacking();
};

// `f->Release()`; nothing for a null frame.
void Release(PackedFrame* f);

// Copies `src`'s CPU pixels into `dst` and returns it; see the implementation notes for
// the cases: a null `src` returns `dst` unchanged; a source with a native handle but no
// pixels and no `dst` yields a new empty frame; a non-positive pitch or height or empty
// pixels return `dst` unchanged. Otherwise `pitch` x height bytes (NV12: pitch x
// height/2 + uv_offset), at most `src->pix.size()`, are copied into `dst` (created when
// null; its backing dropped; its buffer reused when large enough), with the layout fields.
std::unique_ptr<PackedFrame> CloneInto(const PackedFrame* src, std::unique_ptr<PackedFrame> dst);

// Optional capability: frames in the encoder's layout. No capturer here has it.
class PackedCapturer {
 public:
  virtual ~PackedCapturer() = default;
  virtual Result<PackedFrame> CapturePacked(uint32_t timeout_ms) = 0;
};

// Optional capability: session hooks. No capturer here has it.
class SessionHook {
 public:
  virtual ~SessionHook() = default;
  virtual void BeforeCapture() = 0;
  virtual void OnSessionReady() = 0;
  virtual void RestoreAfterSecureDesktop() = 0;
};

// The capability `Cap` of a capturer, or null when it lacks it.
template <typename Cap>
Cap* As(Capturer& c) {
  return dynamic_cast<Cap*>(&c);
}

// The current cursor bitmap of a portal stream (returned by value). `gen` is 0 before
// any cursor metadata arrived and changes whenever the cursor changes; `w`, `h` are 0 and
// `rgba` empty when hidden or absent; `rgba` holds w x h x 4 bytes, rows packed.
struct CursorImage {
  uint64_t gen = 0;
  uint32_t id = 0;
  bool hidden = false;
  int w = 0;
  int h = 0;
  std::vector<uint8_t> rgba;
};

}  // namespace plovik::capture

// A rectangle prints as "(x0,y0)-(x1,y1)".
template <>
struct fmt::formatter<plovik::capture::Rect> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const plovik::capture::Rect& r, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "({},{})-({},{})", r.x0, r.y0, r.x1, r.y1);
  }
};

#endif  // PLOVIK_HOST_CAPTURE_INTERNAL_SOURCE_SOURCE_H_
