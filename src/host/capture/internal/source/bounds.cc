/*
 * Keeps one desktop rectangle for the whole process in a function-local static behind a
 * reader-writer lock: readers copy it under a shared lock, and writers replace all four corners
 * together under an exclusive lock.
 */
#include "host/capture/internal/source/bounds.h"

#include <mutex>
#include <shared_mutex>

namespace plovik::capture {
namespace {

struct Store {
  std::shared_mutex mu;
  Rect r;  // Guarded by mu.
};

Store& TheStore() {
  static Store s;
  return s;
}

}  // namespace

Rect ActiveDesktopBounds() {
  Store& s = TheStore();
  std::shared_lock lk(s.mu);
  return s.r;
}

void SetDesktopBounds(int x0, int y0, int x1, int y1) {
  Store& s = TheStore();
  std::unique_lock lk(s.mu);
  s.r = Rect{x0, y0, x1, y1};
}

}  // namespace plovik::capture
