// The desktop-portal side of capture as the front module sees it: the portal capturer
// and the cursor store of its stream. Package-internal.
#ifndef PLOVIK_HOST_CAPTURE_PORTAL_H_
#define PLOVIK_HOST_CAPTURE_PORTAL_H_

#include <memory>

#include "base/result.h"
#include "host/capture/internal/source/source.h"

namespace plovik::capture::internal {

// Opens the portal capturer (ScreenCast over D-Bus and a PipeWire stream).
Result<std::unique_ptr<Capturer>> NewPortalCapturer();

// The cursor image of the portal stream's metadata.
CursorImage PortalCursor();

}  // namespace plovik::capture::internal

#endif  // PLOVIK_HOST_CAPTURE_PORTAL_H_
