/*
 * Turns a Facility into a Capturer for one display index. New checks the display and seeds the
 * desktop-bounds store. Capture re-reads the display list on every call, grabs into one of two
 * alternating buffers, and republishes the bounds only when they changed. Close drops the
 * facility, so later captures fail. The facility and buffers are used only by the capturing task,
 * while bounds_ sits behind mu_ so that other tasks can call Bounds.
 */
#include "host/capture/internal/x11/capturer.h"

#include "host/capture/internal/source/bounds.h"

namespace plovik::capture::x11 {

Result<std::unique_ptr<X11Capturer>> X11Capturer::New(std::unique_ptr<Facility> facility,
                                                      int index) {
  Result<std::vector<Rect>> displays = facility->Displays();
  if (!displays) return displays.error();
  const int count = static_cast<int>(displays->size());
  if (count <= 0) return Errorf("no active displays");
  if (index < 0 || index >= count)
    return Errorf("invalid display index {} (have {})", index, count);
  const Rect r = (*displays)[index];
  // A width or height of 1 or less counts as empty; for example, {0,0,1,1080} is refused.
  if (r.Dx() <= 1 || r.Dy() <= 1) return Errorf("display {} has empty bounds", index);
  SetDesktopBounds(r.x0, r.y0, r.x1, r.y1);
  return std::make_unique<X11Capturer>(std::move(facility), index, r);
}

X11Capturer::X11Capturer(std::unique_ptr<Facility> facility, int index, Rect bounds)
    : facility_(std::move(facility)), index_(index), bounds_(bounds) {}

Rect X11Capturer::Bounds() const {
  std::lock_guard lk(mu_);
  return bounds_;
}

Result<Image> X11Capturer::Capture(uint32_t /*timeout_ms*/) {
  if (!facility_) return Errorf("x11: capturer closed");
  Result<std::vector<Rect>> displays = facility_->Displays();
  if (!displays) return displays.error();
  const int count = static_cast<int>(displays->size());
  // Only the upper end is checked here, since New already refused negative indexes.
  if (index_ >= count) return Errorf("invalid display index {} (have {})", index_, count);
  const Rect r = (*displays)[index_];
  if (r.Dx() <= 1 || r.Dy() <= 1) return Errorf("display {} has empty bounds", index_);

  // The buffer handed out by the previous call is never written here.
  Buffer& b = frames_[next_];
  const size_t bytes = size_t{4} * r.Dx() * r.Dy();
  // The buffer is reallocated only when the rectangle or size changes; otherwise the same bytes
  // are overwritten in place.
  if (b.rect != r || b.pix.size() != bytes) {
    b.pix = std::vector<uint8_t>(bytes);
    b.rect = r;
  }
  // On failure next_ does not flip, so a retry writes this same buffer. The picture handed out
  // last, bounds_ and the store all stay as they were.
  if (Status s = facility_->Grab(r, b.pix); !s) return s.error();

  {
    std::lock_guard lk(mu_);
    if (bounds_ != r) {
      bounds_ = r;
      SetDesktopBounds(r.x0, r.y0, r.x1, r.y1);
    }
  }
  // The flip comes only after a successful grab, which makes this buffer the one handed out two
  // calls from now.
  next_ ^= 1;
  return Image{r, b.pix, 4 * r.Dx()};
}

void X11Capturer::Close() {
  facility_.reset();
}

}  // namespace plovik::capture::x11
