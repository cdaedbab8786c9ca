// Ctx: a cancellation signal plus an optional deadline, passed to every long operation.
// Contexts form a tree: a child made with `WithCancel`, `WithTimeout` or `WithDeadline`
// is cancelled when its parent is, and its deadline is never later than its parent's.
// Copies share state. All members may be called from any thread.
#ifndef PLOVIK_BASE_CONTEXT_H_
#define PLOVIK_BASE_CONTEXT_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/result.h"

namespace plovik {

using Clock = std::chrono::steady_clock;

class Ctx {
 public:
  // A context that is never cancelled and has no deadline.
  static Ctx Background();
  // A context cancelled when `st` is stopped (the stop token of a `std::jthread`).
  static Ctx FromStop(std::stop_token st);

  // A child with its own cancel. `Cancel()` on the child leaves the parent alone.
  Ctx WithCancel() const;
  // A child whose deadline is `now + d` (or the parent's, when that is earlier).
  Ctx WithTimeout(Clock::duration d) const;
  Ctx WithDeadline(Clock::time_point t) const;

  // A child that carries `v`, found by `Value<T>()` on it and on its descendants (a
  // nearer value of the same type hides a farther one). For request-scoped data that
  // crosses layers, such as a progress reporter; not for optional parameters.
  template <typename T>
  Ctx WithValue(T v) const {
    return WithValueImpl(&TypeKey<T>::key, std::make_shared<const T>(std::move(v)));
  }
  // The nearest value of type `T`, or null. The pointer lives as long as the context.
  template <typename T>
  const T* Value() const {
    return static_cast<const T*>(ValueImpl(&TypeKey<T>::key));
  }

  // Cancels this context and its children. Idempotent.
  void Cancel() const;

  // True once cancelled or past the deadline.
  bool Done() const;
  // OK while live; else `kCanceled` ("context canceled") or `kDeadlineExceeded`
  // ("context deadline exceeded").
  Status Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // Time left until the deadline (zero when past), or nullopt without a deadline.
  std::optional<Clock::duration> Remaining() const;
  // Milliseconds for poll(2): -1 without a deadline, else the time left rounded up.
  int PollTimeoutMs() const;
  // Like PollTimeoutMs, bounded above by `cap_ms` (which must be >= 0).
  int PollTimeoutMs(int cap_ms) const;

  // A token that is stopped on cancellation (not at the deadline).
  std::stop_token token() const;

  // Waits on `cv` until `pred()` holds, the context is cancelled or its deadline
  // passes. Returns `pred()`'s final value. `lk` must hold the mutex `pred` reads.
  template <typename Lock, typename Pred>
  bool Wait(std::condition_variable_any& cv, Lock& lk, Pred pred) const {
    if (auto d = Deadline()) return cv.wait_until(lk, token(), *d, std::move(pred));
    return cv.wait(lk, token(), std::move(pred));
  }

  // Sleeps for `d` or until the context ends, whichever is first. Returns `Err()` of
  // the context when it ended first (a wait bounded by the deadline counts as ended).
  Status SleepFor(Clock::duration d) const;

 private:
  struct State;
  template <typename T>
  struct TypeKey {
    static constexpr char key = 0;
  };
  explicit Ctx(std::shared_ptr<State> s) : state_(std::move(s)) {}
  Ctx WithValueImpl(const void* key, std::shared_ptr<const void> v) const;
  const void* ValueImpl(const void* key) const;
  Ctx Child(std::optional<Clock::time_point> deadline) const;
  std::shared_ptr<State> state_;
};

// Runs `fn` once when `ctx` is cancelled (at once, on this thread, when it already
// is). Destroying the registration unregisters it. Used to wake poll(2) loops.
class OnCancel {
 public:
  OnCancel(const Ctx& ctx, std::function<void()> fn);
  OnCancel(const OnCancel&) = delete;
  OnCancel& operator=(const OnCancel&) = delete;

 private:
  struct Fn {
    std::function<void()> f;
    void operator()() const { f(); }
  };
  std::stop_callback<Fn> cb_;
};

}  // namespace plovik

#endif  // PLOVIK_BASE_CONTEXT_H_
