/*
 * Each Ctx holds a shared State node. A child gets its own stop_source, linked to its parent's
 * token by a stop_callback, so cancelling a parent stops every descendant while cancelling a child
 * reaches nothing above it. Deadlines are copied into each child, keeping the earlier one, and are
 * checked against the clock on demand rather than by timers; values are found by walking parent
 * pointers.
 */
#include "base/context.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace plovik {

struct Ctx::State {
  std::stop_source source;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;  // keeps the parent's source alive
  const void* value_key = nullptr;
  std::shared_ptr<const void> value;
  // Run by the parent's or thread's stop token; it points at the child's own source, which lives
  // in the same State as the registration.
  struct Link {
    std::stop_source* target;
    void operator()() const { target->request_stop(); }
  };
  // Destroyed with the State, which unregisters it from the parent's source.
  std::optional<std::stop_callback<Link>> link;
};

Ctx Ctx::Background() {
  return Ctx(std::make_shared<State>());
}

Ctx Ctx::FromStop(std::stop_token st) {
  auto s = std::make_shared<State>();
  // If `st` is already stopped, emplacing the callback runs it at once, so the new context starts
  // cancelled.
  s->link.emplace(std::move(st), State::Link{&s->source});
  return Ctx(std::move(s));
}

Ctx Ctx::Child(std::optional<Clock::time_point> deadline) const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = state_->deadline;
  // Keeps the earlier deadline: a parent at now+10ms and a request for now+1h gives now+10ms.
  if (deadline && (!s->deadline || *deadline < *s->deadline)) s->deadline = deadline;
  // The `parent` pointer set above keeps the parent's source alive for as long as this
  // registration exists.
  s->link.emplace(state_->source.get_token(), State::Link{&s->source});
  return Ctx(std::move(s));
}

Ctx Ctx::WithCancel() const {
  return Child(std::nullopt);
}
Ctx Ctx::WithTimeout(Clock::duration d) const {
  return Child(Clock::now() + d);
}
Ctx Ctx::WithDeadline(Clock::time_point t) const {
  return Child(t);
}

Ctx Ctx::WithValueImpl(const void* key, std::shared_ptr<const void> v) const {
  // A value context is a full child, cancelled with its parent and inheriting its deadline.
  Ctx c = Child(std::nullopt);
  c.state_->value_key = key;
  c.state_->value = std::move(v);
  return c;
}

const void* Ctx::ValueImpl(const void* key) const {
  // Walks toward the root; the first matching key wins, so a nearer value hides a farther one.
  // Each type has its own static key address.
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->value_key == key) return s->value.get();
  }
  return nullptr;
}

void Ctx::Cancel() const {
  state_->source.request_stop();
}

bool Ctx::Done() const {
  if (state_->source.stop_requested()) return true;
  // The deadline is compared with the clock here; reaching it does not stop the token.
  return state_->deadline && Clock::now() >= *state_->deadline;
}

Status Ctx::Err() const {
  if (state_->source.stop_requested()) return kCanceled;
  if (state_->deadline && Clock::now() >= *state_->deadline) return kDeadlineExceeded;
  return {};
}

std::optional<Clock::time_point> Ctx::Deadline() const {
  return state_->deadline;
}

std::optional<Clock::duration> Ctx::Remaining() const {
  if (!state_->deadline) return std::nullopt;
  return std::max(Clock::duration::zero(), *state_->deadline - Clock::now());
}

int Ctx::PollTimeoutMs() const {
  return PollTimeoutMs(std::numeric_limits<int>::max());
}

int Ctx::PollTimeoutMs(int cap_ms) const {
  auto rem = Remaining();
  // Without a deadline, the default cap maps to -1 (wait forever in poll), while an explicit cap
  // is returned as is.
  if (!rem) return cap_ms == std::numeric_limits<int>::max() ? -1 : cap_ms;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(*rem).count();
  // Rounds up so poll never wakes before the deadline: 1500 µs left gives 2 ms.
  long long ms = (us + 999) / 1000;
  // Taking the minimum with the cap before narrowing keeps large remaining times within int.
  return static_cast<int>(std::min<long long>(ms, cap_ms));
}

std::stop_token Ctx::token() const {
  return state_->source.get_token();
}

Status Ctx::SleepFor(Clock::duration d) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  const auto until = Clock::now() + d;
  const bool cut = state_->deadline && *state_->deadline < until;
  // The predicate never holds, so the wait ends only on a stop request or at the chosen time
  // point.
  cv.wait_until(lk, token(), cut ? *state_->deadline : until, [] { return false; });
  // Cancellation is checked first, so it wins over a deadline that also passed.
  if (state_->source.stop_requested()) return kCanceled;
  if (cut) return kDeadlineExceeded;
  return {};
}

OnCancel::OnCancel(const Ctx& ctx, std::function<void()> fn)
    : cb_(ctx.token(), Fn{std::move(fn)}) {}

}  // namespace plovik
