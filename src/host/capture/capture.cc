/*
 * Picks the capture backend from the session's environment and opens it through replaceable
 * openers, with X11 falling back to the portal. It also holds the process-wide requested-viewport
 * word, forwards session hooks to capturers that have them, and runs background tasks that the
 * process joins at exit.
 */
#include "host/capture/capture.h"

#include <atomic>
#include <cstdlib>
#include <list>
#include <thread>

#include "base/text.h"
#include "host/capture/internal/x11/x11.h"
#include "host/capture/portal.h"

namespace plovik::capture {
namespace {

// Unset and empty variables both give an empty view.
std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string_view(v) : std::string_view();
}

Openers DefaultOpeners() {
  return Openers{
      [](int index) { return x11::NewX11Capturer(index); },
      [] { return internal::NewPortalCapturer(); },
  };
}

}  // namespace

bool IsWaylandSession(const SessionFacts& f) {
  return !TrimSpace(f.wayland_display).empty() ||
         EqualFoldAscii(TrimSpace(f.session_type), "wayland");
}

SessionFacts SessionFactsFromEnv() {
  return SessionFacts{Env("WAYLAND_DISPLAY"), Env("XDG_SESSION_TYPE")};
}

Backend ChooseBackend(const SessionFacts& f) {
  return IsWaylandSession(f) ? Backend::kPortal : Backend::kX11ThenPortal;
}

Result<std::unique_ptr<Capturer>> NewWith(Backend b, int display_index, const Openers& o,
                                          logfile::Logger& log) {
  if (b == Backend::kPortal) {
    Result<std::unique_ptr<Capturer>> p = o.portal();
    // Wrapping keeps the portal's cause detectable through `Is`.
    if (!p) return p.error().Wrap("screen share");
    return p;
  }
  // X11 comes first; when both fail, the portal's error is dropped and the X11 one is returned.
  Result<std::unique_ptr<Capturer>> x = o.x11(display_index);
  if (x) return x;
  log.Printf("capture: X11 unavailable ({}); trying portal", x.error());
  Result<std::unique_ptr<Capturer>> p = o.portal();
  if (p) return p;
  return x.error();
}

Result<std::unique_ptr<Capturer>> New(int display_index) {
  return NewWith(ChooseBackend(SessionFactsFromEnv()), display_index, DefaultOpeners(),
                 logfile::Capture());
}

Result<Image> StillImage(Capturer* c) {
  if (c == nullptr) return Errorf("no capturer");
  return c->Capture(0);
}

namespace {
std::atomic<uint64_t> requested_viewport{0};
}  // namespace

void ClearRequestedViewport() {
  requested_viewport.store(0);
}

std::optional<Viewport> RequestedViewport() {
  const uint64_t v = requested_viewport.load();
  // The high 32 bits hold the width and the low 32 bits the height: (1920 << 32) | 1080 reads as
  // 1920 by 1080.
  const auto w = static_cast<uint32_t>(v >> 32);
  const auto h = static_cast<uint32_t>(v);
  if (w == 0 || h == 0) return std::nullopt;
  return Viewport{w, h};
}

void OnReady(Capturer& c) {
  if (SessionHook* h = As<SessionHook>(c)) h->OnSessionReady();
}

void BeforeCapture(Capturer& c) {
  if (SessionHook* h = As<SessionHook>(c)) h->BeforeCapture();
}

void StartPinThen(std::function<void()> fn) {
  if (!fn) return;
  struct Task {
    std::atomic<bool> done{false};
    std::jthread thread;
  };
  // Tasks live here until a later start finds them finished, or until exit.
  static std::mutex mu;
  static std::list<Task> tasks;
  // The lock is held until the new thread is stored, so no other call can remove the entry while
  // its `jthread` is unset. Finished tasks are destroyed here, which joins their threads, and
  // `std::list` keeps `t` at a fixed address while others are removed.
  std::lock_guard lk(mu);
  tasks.remove_if([](const Task& t) { return t.done.load(); });
  Task& t = tasks.emplace_back();
  t.thread = std::jthread([&t, fn = std::move(fn)] {
    fn();
    t.done.store(true);
  });
}

bool DXGIEncodeAllowed() {
  return true;
}

CursorImage CurrentCursor() {
  return internal::PortalCursor();
}

}  // namespace plovik::capture
