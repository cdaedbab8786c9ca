// The X11 screen grabber: the display list of the X server (RandR monitors, or the
// whole screen without RandR 1.5) and a `Capturer` that grabs one display whole on
// every call, through MIT-SHM where the server is local, into RGBA. No X headers here.
#ifndef PLOVIK_HOST_CAPTURE_INTERNAL_X11_X11_H_
#define PLOVIK_HOST_CAPTURE_INTERNAL_X11_X11_H_

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/capture/internal/source/source.h"

namespace plovik::capture::x11 {

// Matched by the error of a call that found the X server gone.
inline constexpr Sentinel kConnectionLost{"x11: display connection lost"};

struct Options {
  // The X display to use, e.g. ":1"; empty means $DISPLAY.
  std::string display;
  // Grab through MIT-SHM when the server is local and offers it; else GetImage.
  bool use_shm = true;
};

// The displays of the X server in its own order (display i is entry i), on a
// connection opened for this call. Errors: "x11: DISPLAY is not set",
// "x11: open display %q: <reason>".
Result<std::vector<Rect>> ListDisplays(const Options& opts = {});

// The grabber for display `index`, holding one X connection until `Close`. Errors:
// the connection's errors as above, "no active displays", "invalid display index %d
// (have %d)", "display %d has empty bounds". On success the display's bounds are in the
// desktop-bounds store.
//
// `Capture` ignores its wait and grabs at once; it alternates two picture buffers, so a
// picture stays intact until the grab after the next one. Display bounds are read
// afresh on every call: a changed size gives a picture of the new size and updates
// `Bounds` and the desktop-bounds store. Errors: "x11: display %q connection lost"
// (`kConnectionLost`: the X server went away; later calls try to reconnect and fail
// with the open error until a server is back), "invalid display index %d (have %d)" when the
// display is gone, "x11: get image: X error %d", "x11: capturer closed" after `Close`; a failed
// call leaves `Bounds`, the pictures handed out and the desktop-bounds store unchanged.
Result<std::unique_ptr<Capturer>> NewX11Capturer(int index, const Options& opts = {});

}  // namespace plovik::capture::x11

#endif  // PLOVIK_HOST_CAPTURE_INTERNAL_X11_X11_H_
