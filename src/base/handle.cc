/*
 * Owns POSIX descriptors: ScopedFd closes what it holds, and WakeFd wraps a non-blocking eventfd
 * counter used to wake a poll loop.
 */
#include "base/handle.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace plovik {

void FdTraits::Close(int fd) {
  ::close(fd);
}

Status ScopedFd::Close() {
  int fd = release();
  if (fd < 0) return {};
  // The descriptor is released before close, so it is not closed a second time; EINTR from close
  // is not reported as an error.
  if (::close(fd) != 0 && errno != EINTR) return ErrnoError("close", errno);
  return {};
}

Result<WakeFd> WakeFd::Open() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return ErrnoError("eventfd", errno);
  return WakeFd(ScopedFd(fd));
}

void WakeFd::Wake() const {
  uint64_t one = 1;
  // Adding 1 to the counter makes the eventfd readable.
  [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

void WakeFd::Drain() const {
  uint64_t v;
  // Without EFD_SEMAPHORE one read resets the counter to zero, so a single Drain clears any number
  // of Wakes; on a zero counter the non-blocking read returns at once.
  [[maybe_unused]] ssize_t n = ::read(fd_.get(), &v, sizeof v);
}

}  // namespace plovik
