// The process-wide desktop-bounds store: the rectangle the active capturer last saw,
// written by the capture task and read by input mapping and the display-information
// sender. Zero at start; not reset when a capturer closes.
#ifndef PLOVIK_HOST_CAPTURE_INTERNAL_SOURCE_BOUNDS_H_
#define PLOVIK_HOST_CAPTURE_INTERNAL_SOURCE_BOUNDS_H_

#include "host/capture/internal/source/source.h"

namespace plovik::capture {

// The stored rectangle, read under a shared lock. Any task.
Rect ActiveDesktopBounds();

// Stores the rectangle with corners (x0, y0) and (x1, y1), under an exclusive lock.
// Called by capturers only. Any task.
void SetDesktopBounds(int x0, int y0, int x1, int y1);

}  // namespace plovik::capture

#endif  // PLOVIK_HOST_CAPTURE_INTERNAL_SOURCE_BOUNDS_H_
