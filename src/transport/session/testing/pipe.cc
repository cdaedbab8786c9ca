/*
 * In-memory test transport where each direction of a pipe is a shared `Half` buffer with its own
 * mutex and condition variable. Each `MemConn` reads from one half and writes to the other.
 * Blocked reads and writes wait on the half's condition variable, and each change of data, room,
 * close state or deadline notifies all waiters. Session pairs are built on `Pipe`, with either
 * three pipes per side or one shared pipe.
 */
#include "transport/session/testing/pipe.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <vector>

namespace plovik::sessiontest {

// One direction of a pipe.
struct MemConn::Half {
  // A capacity of 0 is raised to 1 so a write can always make progress.
  explicit Half(size_t cap) : capacity(cap < 1 ? 1 : cap) {}
  const size_t capacity;
  mutable std::mutex mu;
  std::condition_variable_any cv;
  // Guarded by mu.
  std::vector<uint8_t> data;
  // Bytes before `head` have been read but not yet removed; `size()` counts only the unread bytes
  // after it.
  size_t head = 0;
  bool writer_closed = false;
  bool reader_closed = false;
  int blocked_writers = 0;
  std::optional<Clock::time_point> read_deadline;

  size_t size() const { return data.size() - head; }
};

MemConn::MemConn(std::shared_ptr<Half> in, std::shared_ptr<Half> out)
    : in_(std::move(in)), out_(std::move(out)) {}

Result<size_t> MemConn::Read(std::span<uint8_t> buf) {
  Half& h = *in_;
  std::unique_lock lk(h.mu);
  for (;;) {
    if (h.reader_closed) return session::kClosedPipe;
    if (h.size() > 0) {
      const size_t n = std::min(buf.size(), h.size());
      std::memcpy(buf.data(), h.data.data() + h.head, n);
      h.head += n;
      // Once everything is read, the buffer is reset, which avoids shifting bytes on every read.
      if (h.head == h.data.size()) {
        h.data.clear();
        h.head = 0;
      }
      // Wakes writers waiting for room.
      h.cv.notify_all();
      return n;
    }
    // End of stream is reported only after all buffered data has been read.
    if (h.writer_closed) return kEOF;
    if (h.read_deadline) {
      if (Clock::now() >= *h.read_deadline) return session::kTimeout;
      // A deadline change also notifies, so the loop rechecks the deadline instead of sleeping
      // until the old one.
      h.cv.wait_until(lk, *h.read_deadline);
    } else {
      h.cv.wait(lk);
    }
  }
}

Status MemConn::Write(std::span<const uint8_t> data) {
  // `write_mu_` keeps a whole Write together even though `h.mu` is released while waiting for
  // room, so writes from several tasks do not interleave.
  std::lock_guard wlk(write_mu_);
  Half& h = *out_;
  std::unique_lock lk(h.mu);
  while (!data.empty()) {
    if (h.writer_closed || h.reader_closed) return session::kClosedPipe;
    // `min` keeps this from underflowing; capacity 8 with 5 unread bytes leaves room 3.
    const size_t room = h.capacity - std::min(h.capacity, h.size());
    if (room == 0) {
      h.blocked_writers++;
      h.cv.wait(lk);
      h.blocked_writers--;
      continue;
    }
    // Compacts once at least half the vector has been consumed, so 6 read out of 10 stored drops
    // those 6 bytes and the vector does not keep growing while a reader lags.
    if (h.head > 0 && h.head >= h.data.size() / 2) {
      h.data.erase(h.data.begin(), h.data.begin() + static_cast<std::ptrdiff_t>(h.head));
      h.head = 0;
    }
    const size_t n = std::min(room, data.size());
    h.data.insert(h.data.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    data = data.subspan(n);
    h.cv.notify_all();
  }
  return {};
}

Status MemConn::Close() {
  // Marks this end's incoming half reader-closed and its outgoing half writer-closed. The peer's
  // reads then drain to `kEOF` and its writes fail, while this end's reads and writes fail at
  // once.
  for (Half* h : {in_.get(), out_.get()}) {
    std::lock_guard lk(h->mu);
    if (h == in_.get()) h->reader_closed = true;
    if (h == out_.get()) h->writer_closed = true;
    h->cv.notify_all();
  }
  return {};
}

Status MemConn::SetReadDeadline(std::optional<Clock::time_point> t) {
  std::lock_guard lk(in_->mu);
  in_->read_deadline = t;
  in_->cv.notify_all();
  return {};
}

size_t MemConn::Unread() const {
  std::lock_guard lk(out_->mu);
  return out_->size();
}

bool MemConn::WriteBlocked() const {
  std::lock_guard lk(out_->mu);
  return out_->blocked_writers > 0;
}

std::pair<std::shared_ptr<MemConn>, std::shared_ptr<MemConn>> Pipe(size_t capacity) {
  auto a_to_b = std::make_shared<MemConn::Half>(capacity);
  auto b_to_a = std::make_shared<MemConn::Half>(capacity);
  // The first end writes into `a_to_b` and the second reads from it, and the reverse holds for
  // `b_to_a`.
  return {std::make_shared<MemConn>(b_to_a, a_to_b), std::make_shared<MemConn>(a_to_b, b_to_a)};
}

namespace {

class MemSession final : public session::Session {
 public:
  MemSession(std::shared_ptr<MemConn> input, std::shared_ptr<MemConn> screen,
             std::shared_ptr<MemConn> control, std::string path)
      : input_(std::move(input)),
        screen_(std::move(screen)),
        control_(std::move(control)),
        path_(std::move(path)) {}
  Status Close() override {
    Status last;
    for (const auto& c : {input_, screen_, control_}) {
      // Each stream is closed even after an earlier one fails; the last failure, if any, is
      // returned.
      if (Status st = c->Close(); !st) last = st;
    }
    return last;
  }
  std::shared_ptr<session::Conn> Control() const override { return control_; }
  std::shared_ptr<session::Conn> Input() const override { return input_; }
  std::string Path() const override { return path_; }
  std::shared_ptr<session::Conn> Screen() const override { return screen_; }

 private:
  const std::shared_ptr<MemConn> input_, screen_, control_;
  const std::string path_;
};

}  // namespace

SessionPair NewSessionPair(std::string path, size_t capacity) {
  SessionPair p;
  // Input runs from viewer to host, while screen and control run from host to viewer, matching the
  // side that writes each stream.
  std::tie(p.viewer_input, p.host_input) = Pipe(capacity);
  std::tie(p.host_screen, p.viewer_screen) = Pipe(capacity);
  std::tie(p.host_control, p.viewer_control) = Pipe(capacity);
  p.host = std::make_shared<MemSession>(p.host_input, p.host_screen, p.host_control, path);
  p.viewer = std::make_shared<MemSession>(p.viewer_input, p.viewer_screen, p.viewer_control, path);
  return p;
}

SessionPair NewUnifiedSessionPair(std::string path, size_t capacity) {
  SessionPair p;
  auto [host, viewer] = Pipe(capacity);
  p.host_input = p.host_screen = p.host_control = host;
  p.viewer_input = p.viewer_screen = p.viewer_control = viewer;
  p.host = session::UnifiedSession(host, path);
  p.viewer = session::UnifiedSession(viewer, path);
  return p;
}

}  // namespace plovik::sessiontest
