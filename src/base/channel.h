// Channel<T>: a bounded FIFO between threads that can be closed.
// `Push` blocks while full; `Pop` blocks while empty. After `Close`, `Push` fails with
// `kChannelClosed` and `Pop` drains what is left, then fails the same way.
#ifndef PLOVIK_BASE_CHANNEL_H_
#define PLOVIK_BASE_CHANNEL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/result.h"

namespace plovik {

inline constexpr Sentinel kChannelClosed{"channel closed"};

template <typename T>
class Channel {
 public:
  // `capacity` must be at least 1.
  explicit Channel(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Blocks while full. Errors: `kChannelClosed`, or `ctx.Err()` when it ends first.
  Status Push(const Ctx& ctx, T v) {
    std::unique_lock lk(mu_);
    if (!ctx.Wait(cv_, lk, [&] { return closed_ || items_.size() < capacity_; })) {
      return ctx.Err().error();
    }
    if (closed_) return kChannelClosed;
    items_.push_back(std::move(v));
    cv_.notify_all();
    return {};
  }

  // Never blocks; false when full or closed.
  bool TryPush(T v) {
    std::lock_guard lk(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(v));
    cv_.notify_all();
    return true;
  }

  // Never blocks: when full, drops the oldest item to make room. False when closed.
  bool PushDropOldest(T v) {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    if (items_.size() >= capacity_) items_.pop_front();
    items_.push_back(std::move(v));
    cv_.notify_all();
    return true;
  }

  // Blocks while empty and open. Errors: `kChannelClosed` once closed and drained, or
  // `ctx.Err()` when the context ends first.
  Result<T> Pop(const Ctx& ctx) {
    std::unique_lock lk(mu_);
    if (!ctx.Wait(cv_, lk, [&] { return closed_ || !items_.empty(); })) {
      return ctx.Err().error();
    }
    if (items_.empty()) return kChannelClosed;
    T v = std::move(items_.front());
    items_.pop_front();
    cv_.notify_all();
    return v;
  }

  // Never blocks.
  std::optional<T> TryPop() {
    std::lock_guard lk(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    cv_.notify_all();
    return v;
  }

  // Idempotent. Wakes every waiter.
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lk(mu_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  // Guarded by mu_.
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace plovik

#endif  // PLOVIK_BASE_CHANNEL_H_
