// TESTONLY: in-memory connections and session pairs for the layers above the
// transport. A `Pipe` is a pair of connected `MemConn`s with a bounded buffer per
// direction, so a reader that stops reading makes the writer block, as on a socket.
#ifndef PLOVIK_TRANSPORT_SESSION_TESTING_PIPE_H_
#define PLOVIK_TRANSPORT_SESSION_TESTING_PIPE_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "transport/session/session.h"

namespace plovik::sessiontest {

inline constexpr size_t kDefaultPipeCapacity = 4 << 20;

// One end of a pipe. Reads fail with `kEOF` once the other end closed and everything
// it wrote was read, with `session::kClosedPipe` after this end closed; writes fail with
// `session::kClosedPipe` once either end closed. Offers the read-deadline capability.
class MemConn final : public session::Conn, public session::ReadDeadlineConn {
 public:
  struct Half;
  MemConn(std::shared_ptr<Half> in, std::shared_ptr<Half> out);

  Result<size_t> Read(std::span<uint8_t> buf) override;
  Status Write(std::span<const uint8_t> data) override;
  Status Close() override;
  Status SetReadDeadline(std::optional<Clock::time_point> t) override;

  // Bytes this end wrote that the other end has not read yet.
  size_t Unread() const;
  // True while a `Write` on this end waits for room.
  bool WriteBlocked() const;

 private:
  std::shared_ptr<Half> in_;
  std::shared_ptr<Half> out_;
  std::mutex write_mu_;  // one Write at a time
};

// Two connected ends; each direction buffers at most `capacity` bytes.
std::pair<std::shared_ptr<MemConn>, std::shared_ptr<MemConn>> Pipe(
    size_t capacity = kDefaultPipeCapacity);

// A host and a viewer session joined by in-memory streams, with the ends exposed for
// tests (`host_screen` writes what `viewer_screen` reads, `viewer_input` what
// `host_input` reads). In a unified pair the three ends of each side are one.
struct SessionPair {
  std::shared_ptr<session::Session> host;
  std::shared_ptr<session::Session> viewer;
  std::shared_ptr<MemConn> host_input, host_screen, host_control;
  std::shared_ptr<MemConn> viewer_input, viewer_screen, viewer_control;
};

// Three streams per side. `Close` of a session closes its three ends.
SessionPair NewSessionPair(std::string path = "direct", size_t capacity = kDefaultPipeCapacity);
// One stream per side, as over TCP or a relay stream.
SessionPair NewUnifiedSessionPair(std::string path = "direct",
                                  size_t capacity = kDefaultPipeCapacity);

}  // namespace plovik::sessiontest

#endif  // PLOVIK_TRANSPORT_SESSION_TESTING_PIPE_H_
