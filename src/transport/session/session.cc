/*
 * Implements the session helpers declared in the header. It provides a single-connection `Session`
 * whose three stream accessors all return the same shared connection. Free functions probe
 * sessions and connections for optional capabilities through `dynamic_cast`, classify timeout
 * errors, and carry a dial-phase reporter as a context value.
 */
#include "transport/session/session.h"

namespace plovik::session {
namespace {

class UnifiedSessionImpl final : public Session {
 public:
  UnifiedSessionImpl(std::shared_ptr<Conn> conn, std::string path)
      : conn_(std::move(conn)), path_(std::move(path)) {}
  // A session built with a null connection closes successfully without doing anything; otherwise
  // each call is forwarded to the connection's own Close.
  Status Close() override { return conn_ ? conn_->Close() : OkStatus(); }
  std::shared_ptr<Conn> Control() const override { return conn_; }
  std::shared_ptr<Conn> Input() const override { return conn_; }
  std::string Path() const override { return path_; }
  std::shared_ptr<Conn> Screen() const override { return conn_; }

 private:
  const std::shared_ptr<Conn> conn_;
  const std::string path_;
};

}  // namespace

std::shared_ptr<Session> UnifiedSession(std::shared_ptr<Conn> conn, std::string path) {
  return std::make_shared<UnifiedSessionImpl>(std::move(conn), std::move(path));
}

bool IsUnifiedSession(const Session* s) {
  if (s == nullptr) return false;
  const std::shared_ptr<Conn> in = s->Input();
  // Compares the shared pointers by identity, so three distinct connections, even of the same
  // type, count as not unified.
  return in == s->Screen() && in == s->Control();
}

std::string ConnPathFromSession(const Session* s) {
  if (s == nullptr) return std::string(kPathUnknown);
  std::string p = s->Path();
  return p.empty() ? std::string(kPathUnknown) : p;
}

std::string PeerID(const Session* s) {
  // A cross-cast from `Session` to the separate `PeerIDSession` interface; a null `s` also yields
  // null and so the empty text.
  const auto* p = dynamic_cast<const PeerIDSession*>(s);
  return p == nullptr ? std::string() : p->PeerID();
}

void SetReadDeadline(Conn* c, std::optional<Clock::time_point> t) {
  if (auto* d = As<ReadDeadlineConn>(c)) (void)d->SetReadDeadline(t);
}

bool IsTimeout(const Error& e) {
  return e.Is(kTimeout) || e.Is(kDeadlineExceeded);
}

Ctx WithDialPhase(const Ctx& ctx, DialPhaseFn fn) {
  return ctx.WithValue(std::move(fn));
}

void ReportDialPhase(const Ctx& ctx, std::string_view phase) {
  const DialPhaseFn* fn = ctx.Value<DialPhaseFn>();
  // An empty `std::function` stored in the context is treated like a missing reporter.
  if (phase.empty() || fn == nullptr || !*fn) return;
  (*fn)(phase);
}

}  // namespace plovik::session
