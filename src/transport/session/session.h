// What the rest of the program sees of a host-viewer connection, whatever transport
// made it: a `Session` with input, screen and control streams and a path label, each
// stream a `Conn`. Optional capabilities (read deadline, unsent-byte count, peer ID)
// are probed on a value at run time with `As<Cap>`. Also the dial-phase hook that the
// viewer's connect splash listens to.
#ifndef PLOVIK_TRANSPORT_SESSION_SESSION_H_
#define PLOVIK_TRANSPORT_SESSION_SESSION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "protocol/stream.h"

namespace plovik::session {

// A read or write on a stream that was closed (by either side, for writes).
inline constexpr Sentinel kClosedPipe{"io: read/write on closed pipe"};
// A read that ran into its deadline; the stream stays usable.
inline constexpr Sentinel kTimeout{"i/o timeout"};

// Path labels of a session.
inline constexpr std::string_view kPathDirect = "direct";
inline constexpr std::string_view kPathDCUtR = "DCUtR";
inline constexpr std::string_view kPathRelay = "relay";
inline constexpr std::string_view kPathUnknown = "unknown";

// One byte stream of a session. `Read` returns at least one byte or an error (`kEOF` at
// the end of the stream); `Write` writes everything or fails. Implementations complete
// one `Write` before another starts, so framed messages from several tasks never
// interleave; one task reads at a time. `Close` may be called from any task, also while
// a read or write is under way (which then fails); closing twice is harmless.
class Conn : public protocol::Reader, public protocol::Writer {
 public:
  virtual Status Close() = 0;
};

// Capability of a `Conn`: a deadline for reads; `nullopt` clears it. A read that runs
// into it fails with an error matching `kTimeout`.
class ReadDeadlineConn {
 public:
  virtual ~ReadDeadlineConn() = default;
  virtual Status SetReadDeadline(std::optional<Clock::time_point> t) = 0;
};

// Capability of a `Conn`: bytes accepted but not yet sent.
class SendBufferedConn {
 public:
  virtual ~SendBufferedConn() = default;
  virtual uint64_t SendBuffered() const = 0;
};

// Capability of a `Session`: the peer's signalling client ID.
class PeerIDSession {
 public:
  virtual ~PeerIDSession() = default;
  virtual std::string PeerID() const = 0;
};

// A connected session. Input carries viewer-to-host messages, Screen the host's
// frames, Control the host's other messages. `Close` closes its connections; closing
// twice is harmless. All members are safe from any task.
class Session {
 public:
  virtual ~Session() = default;
  virtual Status Close() = 0;
  virtual std::shared_ptr<Conn> Control() const = 0;
  virtual std::shared_ptr<Conn> Input() const = 0;
  virtual std::string Path() const = 0;
  virtual std::shared_ptr<Conn> Screen() const = 0;
};

// The capability `Cap` of `v`, or null when it lacks it (or `v` is null).
template <typename Cap, typename T>
Cap* As(T* v) {
  return dynamic_cast<Cap*>(v);
}

// A session over one connection (which may be null) that serves as all three streams,
// with a fixed path label. `Close` closes the connection (nothing without one).
std::shared_ptr<Session> UnifiedSession(std::shared_ptr<Conn> conn, std::string path);

// True when `s` is not null and its three streams are the very same connection.
bool IsUnifiedSession(const Session* s);

// `s->Path()`; "unknown" for a null session or an empty label.
std::string ConnPathFromSession(const Session* s);

// The session's peer ID when it offers that capability, else the empty text.
std::string PeerID(const Session* s);

// Sets a read deadline when `c` offers the capability, ignoring the result; does
// nothing for a null connection or one without it.
void SetReadDeadline(Conn* c, std::optional<Clock::time_point> t);

// True for a read that ran into its deadline (`kTimeout`) or a context deadline.
bool IsTimeout(const Error& e);

// The viewer's dial-phase reporter; takes "direct", "DCUtR" or "relay". It runs on the
// dialling task and must not block.
using DialPhaseFn = std::function<void(std::string_view phase)>;

// A child of `ctx` carrying `fn`; every context derived from it carries it too.
Ctx WithDialPhase(const Ctx& ctx, DialPhaseFn fn);

// Calls the reporter carried by `ctx` with `phase`, in the calling task. Does nothing
// for an empty phase or when no reporter is carried.
void ReportDialPhase(const Ctx& ctx, std::string_view phase);

}  // namespace plovik::session

#endif  // PLOVIK_TRANSPORT_SESSION_SESSION_H_
