// Plain text on the X11 CLIPBOARD selection, spoken on a private X connection of its
// own: owning the selection and serving other clients' requests from our copy, reading
// other clients' text through the "PLOVIK_CLIP" property, and a change count that
// moves whenever the clipboard may have changed. UTF-8 text only, no INCR transfers.
#ifndef PLOVIK_CLIPBOARD_CLIPBOARD_H_
#define PLOVIK_CLIPBOARD_CLIPBOARD_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"

struct xcb_connection_t;
struct xcb_selection_request_event_t;
struct xcb_selection_notify_event_t;

namespace plovik::clipboard {

// The process-wide client on $DISPLAY, made on the first call of any of these three.
// When that fails (no display, no screen, no window) the client stays unavailable for
// the life of the process. Safe from any thread.
//
// The clipboard's text; empty when there is none, it is not offered as UTF-8 text,
// the owner takes longer than 300 ms, or the client is unavailable.
std::string ReadText();
// Makes this program the CLIPBOARD owner with `text`; false for an empty text, an
// unavailable client or a refused ownership request.
bool WriteText(std::string_view text);
// A number that changes when the program writes the clipboard, loses it, or sees
// another owner; 0 when unavailable. Only comparisons with earlier values mean anything.
// Seeing another owner also ends answering `ReadText` from our own copy.
uint32_t ChangeCount();

// One client on one display; the functions above use one made from $DISPLAY.
class X11Clipboard {
  struct Key {};  // only `Open` makes clients

 public:
  struct Options {
    // How long `ReadText` waits for the owner's answer.
    std::chrono::milliseconds read_wait{300};
  };
  struct Atoms {
    uint32_t clipboard = 0, utf8 = 0, targets = 0, incr = 0;
    // "PLOVIK_CLIP" and spares, so that a late answer to an abandoned read cannot be
    // mistaken for the answer to the next one.
    uint32_t props[4] = {};
  };
  struct ConnCloser {
    void operator()(xcb_connection_t* c) const;
  };

  // Connects to `display` ($DISPLAY when null), looks up the atoms, makes the 1x1
  // input-only window and starts the event task. Errors: "clipboard: connect to the
  // display", "clipboard: no screen", "clipboard: atoms", "clipboard: create window".
  static Result<std::unique_ptr<X11Clipboard>> Open(const char* display, Options opt);
  static Result<std::unique_ptr<X11Clipboard>> Open(const char* display) {
    return Open(display, Options{});
  }
  X11Clipboard(const Key&, std::unique_ptr<xcb_connection_t, ConnCloser> conn, uint32_t win,
               const Atoms& atoms, Options opt);
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;
  // Stops the event task and closes the connection.
  ~X11Clipboard();

  // As the process-wide functions. A reply that comes after its read gave up is
  // dropped, never taken as the answer to a later read.
  std::string ReadText();
  bool WriteText(std::string_view text);
  uint32_t ChangeCount();

 private:
  // One conversion asked of the owner and not answered yet.
  struct Pending {
    uint64_t id;
    int slot;       // which of `Atoms::props` receives it
    bool waiting;   // its read still waits for it
    bool answered;  // its reply is being read from the property
  };

  void EventLoop() noexcept;
  void Serve(const xcb_selection_request_event_t& req);
  void OnSelectionNotify(const xcb_selection_notify_event_t& ev);
  std::string ReadProperty(uint32_t prop);

  std::unique_ptr<xcb_connection_t, ConnCloser> conn_;
  const uint32_t win_;
  const Atoms atoms_;
  const Options opt_;
  size_t max_property_bytes_ = 0;

  std::mutex mu_;
  std::condition_variable_any cv_;
  // Guarded by mu_.
  std::string text_;
  bool owned_ = false;
  uint32_t seq_ = 0;
  uint32_t owner_ = 0;
  uint64_t next_id_ = 0;
  std::deque<Pending> pending_;  // oldest first
  std::map<uint64_t, std::string> results_;
  bool stopping_ = false;

  std::jthread events_;  // last: woken by the destructor, joined before the connection closes
};

}  // namespace plovik::clipboard

#endif  // PLOVIK_CLIPBOARD_CLIPBOARD_H_
