// Test helpers for real X servers: a painter that shows solid colours and pictures at
// chosen places (override-redirect windows, painted before each call returns), and
// `Xrandr` to define monitors. Test-only.
#ifndef PLOVIK_HOST_CAPTURE_TESTING_X_PAINTER_H_
#define PLOVIK_HOST_CAPTURE_TESTING_X_PAINTER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/testing/display.h"
#include "host/capture/internal/source/source.h"

namespace plovik::capturetest {

using capture::Rect;

class XPainter {
 public:
  // Connects to `display` (":N"). Error: "painter: open display ...".
  static Result<std::unique_ptr<XPainter>> Open(const std::string& display);
  ~XPainter();
  XPainter(const XPainter&) = delete;
  XPainter& operator=(const XPainter&) = delete;

  // Shows colour `rgb` (0xRRGGBB) over `r`, above everything painted before. The screen
  // shows it when the call returns.
  Status Fill(Rect r, uint32_t rgb);
  // Shows `rgba` (r.Dx() x r.Dy() packed RGBA pixels; alpha ignored) over `r`.
  Status Picture(Rect r, std::span<const uint8_t> rgba);
  // Moves what the last `Fill` or `Picture` showed so that its top-left corner is at
  // (x, y); the screen shows it there when the call returns.
  Status MoveLast(int x, int y);
  // Removes everything this painter showed.
  Status Clear();

  struct Impl;

 private:
  explicit XPainter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Runs "xrandr <args...>" on `display` and waits for it (at most 20 s). Error:
// "xrandr <args>: <exit status>; stderr: ...".
Status Xrandr(const std::string& display, const std::vector<std::string>& args);

// Splits the screen of an Xvfb started with "-screen 0 WxHx24" into monitors: the first
// takes over the server's own output, the others are added beside it.
Status SetMonitors(const std::string& display, const std::vector<Rect>& monitors);

// An Xvfb on a display number of its own, far above the numbers servers started with
// "-displayfd" alone pick: once a test ends it, no other test's server takes its number,
// so reconnecting to it keeps failing. `extra_args` as for `testkit::Xvfb::Start`.
Result<std::unique_ptr<testkit::Xvfb>> StartXvfbToKill(std::vector<std::string> extra_args);

// A test picture: smooth gradients with sharp-edged blocks, seeded.
std::vector<uint8_t> TestPattern(int w, int h, int seed);

}  // namespace plovik::capturetest

#endif  // PLOVIK_HOST_CAPTURE_TESTING_X_PAINTER_H_
