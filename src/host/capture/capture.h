// Screen capture for the host session: the choice between the X11 grabber and the
// desktop-portal capturer, the once-made choice of the capture monitor, the desktop
// bounds, the cursor image of a portal stream, and the fixed helpers the host session
// calls for features of other platforms. Log lines go to the capture log.
#ifndef PLOVIK_HOST_CAPTURE_CAPTURE_H_
#define PLOVIK_HOST_CAPTURE_CAPTURE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/capture/internal/source/bounds.h"
#include "host/capture/internal/source/source.h"
#include "logfile/logger.h"

namespace plovik::capture {

// What decides the backend, read from the environment by `SessionFactsFromEnv`.
struct SessionFacts {
  std::string_view wayland_display;  // $WAYLAND_DISPLAY
  std::string_view session_type;     // $XDG_SESSION_TYPE
};

// A Wayland session: WAYLAND_DISPLAY, trimmed, is not empty, or XDG_SESSION_TYPE,
// trimmed, equals "wayland" ignoring case.
bool IsWaylandSession(const SessionFacts& f);
SessionFacts SessionFactsFromEnv();

enum class Backend {
  kPortal,         // Wayland: the portal capturer only
  kX11ThenPortal,  // the X11 grabber, the portal capturer when X11 fails
};
Backend ChooseBackend(const SessionFacts& f);

// The capture source for display `display_index` (the host passes `MonitorIndex()`).
// Wayland: the portal capturer, or "screen share: %w" wrapping its error. Otherwise the
// X11 grabber; when it fails, "capture: X11 unavailable (%v); trying portal" is logged
// and the portal capturer is tried, returning the X11 error when that fails too. May
// block for a long time on Wayland (the portal asks the user); call it on the viewer
// session's own task.
Result<std::unique_ptr<Capturer>> New(int display_index);

// The openers `New` uses, replaceable for tests.
struct Openers {
  std::function<Result<std::unique_ptr<Capturer>>(int index)> x11;
  std::function<Result<std::unique_ptr<Capturer>>()> portal;
};
Result<std::unique_ptr<Capturer>> NewWith(Backend b, int display_index, const Openers& o,
                                          logfile::Logger& log);

struct MonitorInfo {
  int index = 0;  // the display's index in the screen-grab facility
  Rect bounds;
  bool primary = false;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// The displays wider and higher than 1 pixel, keeping their facility index; the first
// kept one is primary.
std::vector<MonitorInfo> EnumerateMonitors(std::span<const Rect> displays);

// The monitor choice with its once-computed index. The process has one (see
// `MonitorIndex`); tests make their own with a fake display list.
class MonitorChoice {
 public:
  using DisplayList = std::function<std::vector<Rect>()>;
  MonitorChoice(DisplayList displays, logfile::Logger& log);

  // The capture monitor's index, computed on the first call and then kept, also when
  // the monitors change: the largest area, the first enumerated on a tie; 0 with no
  // monitor. Logs the monitors and the choice. Concurrent first callers wait for one
  // computation.
  int Index();
  // The bounds of the monitor whose index is `Index()` in a fresh enumeration, else
  // the first enumerated monitor's, else the zero rectangle.
  Rect SelectedBounds();
  // Logs a warning for no monitor and the count for two or more.
  void LogSetup();

 private:
  int Resolve();

  DisplayList displays_;
  logfile::Logger& log_;
  std::once_flag once_;
  int index_ = 0;
};

// The process's monitor choice over the X server's displays (none when X11 cannot be
// reached).
int MonitorIndex();
Rect SelectedMonitorBounds();

// Start-up: logs the display set-up, computes `MonitorIndex`, and in a Wayland session
// logs "linux: Wayland session; a viewer connect will ask to share the screen".
void Prepare();

// `c->Capture(0)`: the newest picture without waiting. Error "no capturer" for null.
Result<Image> StillImage(Capturer* c);

// The viewport a viewer asked for; nothing stores one on this platform.
struct Viewport {
  uint32_t width = 0;
  uint32_t height = 0;
};
void ClearRequestedViewport();
// Reported only when both halves of the stored word are non-zero.
std::optional<Viewport> RequestedViewport();

// Call the `SessionHook` capability when the capturer has it (none here does).
void OnReady(Capturer& c);
void BeforeCapture(Capturer& c);

// Runs `fn` on a new task and returns at once; an empty function is ignored. The
// process keeps the task and joins it at exit.
void StartPinThen(std::function<void()> fn);

// Always true on this platform.
bool DXGIEncodeAllowed();

// The cursor bitmap that the portal stream last delivered as metadata; the zero image
// while there is none (always, on X11). Any task.
CursorImage CurrentCursor();

}  // namespace plovik::capture

#endif  // PLOVIK_HOST_CAPTURE_CAPTURE_H_
