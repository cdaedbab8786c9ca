// Until the portal capturer is built, Wayland sessions and X11 fallbacks get its
// error, and no stream delivers cursor metadata.
#include "host/capture/portal.h"

namespace plovik::capture::internal {

Result<std::unique_ptr<Capturer>> NewPortalCapturer() {
  return Errorf("portal capturer not available");
}

CursorImage PortalCursor() {
  return {};
}

}  // namespace plovik::capture::internal
