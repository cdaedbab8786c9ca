// Owner types for C handles: `Unique<T, Free>` for pointers, `UniqueHandle<Traits>` for
// integer-like handles, `ScopedFd` for file descriptors. Closing is idempotent.
#ifndef PLOVIK_BASE_HANDLE_H_
#define PLOVIK_BASE_HANDLE_H_

#include <memory>
#include <utility>

#include "base/result.h"

namespace plovik {

template <auto Free>
struct FreeFn {
  template <typename T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

// A unique_ptr that releases with a C function, e.g. `Unique<FILE, fclose>`.
template <typename T, auto Free>
using Unique = std::unique_ptr<T, FreeFn<Free>>;

// Traits: `using Type = ...; static Type Invalid(); static void Close(Type);`
template <typename Traits>
class UniqueHandle {
 public:
  using Type = typename Traits::Type;
  UniqueHandle() = default;
  explicit UniqueHandle(Type h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Type get() const { return h_; }
  bool valid() const { return h_ != Traits::Invalid(); }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing.
  Type release() { return std::exchange(h_, Traits::Invalid()); }
  // Closes the current handle (if any) and takes `h`.
  void reset(Type h = Traits::Invalid()) {
    Type old = std::exchange(h_, h);
    if (old != Traits::Invalid()) Traits::Close(old);
  }

 private:
  Type h_ = Traits::Invalid();
};

struct FdTraits {
  using Type = int;
  static int Invalid() { return -1; }
  static void Close(int fd);
};

// Owns a file descriptor. `Close` reports the close(2) error; a second close is a no-op.
class ScopedFd : public UniqueHandle<FdTraits> {
 public:
  using UniqueHandle::UniqueHandle;
  Status Close();
};

// A pipe pair or an eventfd used to wake poll(2) loops from another thread.
class WakeFd {
 public:
  static Result<WakeFd> Open();
  // The descriptor to poll for POLLIN.
  int fd() const { return fd_.get(); }
  // Makes `fd()` readable. Async-signal-safe and thread-safe.
  void Wake() const;
  // Consumes pending wake-ups.
  void Drain() const;

 private:
  explicit WakeFd(ScopedFd fd) : fd_(std::move(fd)) {}
  ScopedFd fd_;
};

// Runs a callable at scope exit; for one-off clean-ups without an owner type.
template <typename F>
class Defer {
 public:
  explicit Defer(F f) : f_(std::move(f)) {}
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;
  ~Defer() {
    if (armed_) f_();
  }
  void Cancel() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace plovik

#endif  // PLOVIK_BASE_HANDLE_H_
