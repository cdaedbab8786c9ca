// The X11 grabber's logic over a screen-grab facility (display list and rectangle
// capture), kept apart from xcb so that it can be driven by a fake facility.
#ifndef PLOVIK_HOST_CAPTURE_INTERNAL_X11_CAPTURER_H_
#define PLOVIK_HOST_CAPTURE_INTERNAL_X11_CAPTURER_H_

#include <array>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/result.h"
#include "host/capture/internal/source/source.h"

namespace plovik::capture::x11 {

// What the grabber needs of the windowing system. One task at a time.
class Facility {
 public:
  virtual ~Facility() = default;
  // The active displays' bounds, display i at index i.
  virtual Result<std::vector<Rect>> Displays() = 0;
  // Captures `r` into `rgba` (r.Dx() x r.Dy() packed RGBA pixels, exactly that size).
  // On error `rgba` may have been partly written.
  virtual Status Grab(Rect r, std::span<uint8_t> rgba) = 0;
};

class X11Capturer final : public Capturer {
 public:
  // Checks the display and stores its bounds in the desktop-bounds store. Errors: the
  // facility's, "no active displays", "invalid display index %d (have %d)",
  // "display %d has empty bounds".
  static Result<std::unique_ptr<X11Capturer>> New(std::unique_ptr<Facility> facility, int index);

  Rect Bounds() const override;
  Result<Image> Capture(uint32_t timeout_ms) override;
  // Releases the facility (the X connection); pictures stay readable until destruction.
  void Close() override;

  X11Capturer(std::unique_ptr<Facility> facility, int index, Rect bounds);

 private:
  struct Buffer {
    Rect rect;
    std::vector<uint8_t> pix;
  };

  std::unique_ptr<Facility> facility_;
  const int index_;
  // The two pictures handed out in turn; `next_` is the one the next grab writes.
  std::array<Buffer, 2> frames_;
  int next_ = 0;
  mutable std::mutex mu_;
  Rect bounds_;  // Guarded by mu_ (read by other tasks through `Bounds`).
};

}  // namespace plovik::capture::x11

#endif  // PLOVIK_HOST_CAPTURE_INTERNAL_X11_CAPTURER_H_
