#include "clipboard/clipboard.h"

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

#include "base/context.h"

namespace plovik::clipboard {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Own(T* p) {
  return Reply<T>(p, &std::free);
}

// Waits for the server's verdict on a checked request; true when it succeeded.
bool Check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  Reply<xcb_generic_error_t> err = Own(xcb_request_check(c, cookie));
  return err == nullptr;
}

constexpr const char* kPropNames[] = {"PLOVIK_CLIP", "PLOVIK_CLIP_1", "PLOVIK_CLIP_2",
                                      "PLOVIK_CLIP_3"};
// ChangeProperty's fixed part; the rest of a request is the data.
constexpr size_t kChangePropertyHeader = 24;
// GetProperty length in 4-byte units: 4 MiB.
constexpr uint32_t kReadLength = 1048576;

}  // namespace

void X11Clipboard::ConnCloser::operator()(xcb_connection_t* c) const {
  xcb_disconnect(c);
}

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::Open(const char* display, Options opt) {
  std::unique_ptr<xcb_connection_t, ConnCloser> conn(xcb_connect(display, nullptr));
  if (!conn || xcb_connection_has_error(conn.get()) != 0)
    return Errorf("clipboard: connect to the display");
  xcb_connection_t* c = conn.get();
  const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  if (screens.rem == 0) return Errorf("clipboard: no screen");
  const xcb_screen_t& screen = *screens.data;

  const char* names[] = {"CLIPBOARD",   "UTF8_STRING", "TARGETS",     "INCR",
                         kPropNames[0], kPropNames[1], kPropNames[2], kPropNames[3]};
  xcb_intern_atom_cookie_t cookies[std::size(names)];
  for (size_t i = 0; i < std::size(names); i++)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
  uint32_t atoms[std::size(names)] = {};
  for (size_t i = 0; i < std::size(names); i++) {
    if (Reply<xcb_intern_atom_reply_t> r = Own(xcb_intern_atom_reply(c, cookies[i], nullptr)))
      atoms[i] = r->atom;
  }
  Atoms a;
  a.clipboard = atoms[0];
  a.utf8 = atoms[1];
  a.targets = atoms[2];
  a.incr = atoms[3];
  for (int i = 0; i < 4; i++)
    a.props[i] = atoms[4 + i];
  if (a.clipboard == XCB_ATOM_NONE || a.utf8 == XCB_ATOM_NONE || a.props[0] == XCB_ATOM_NONE)
    return Errorf("clipboard: atoms");

  const uint32_t win = xcb_generate_id(c);
  if (!Check(c, xcb_create_window_checked(c, 0, win, screen.root, 0, 0, 1, 1, 0,
                                          XCB_WINDOW_CLASS_INPUT_ONLY, screen.root_visual, 0,
                                          nullptr)))
    return Errorf("clipboard: create window");
  return std::make_unique<X11Clipboard>(Key{}, std::move(conn), win, a, opt);
}

X11Clipboard::X11Clipboard(const Key&, std::unique_ptr<xcb_connection_t, ConnCloser> conn,
                           uint32_t win, const Atoms& atoms, Options opt)
    : conn_(std::move(conn)), win_(win), atoms_(atoms), opt_(opt) {
  const size_t max_units = xcb_get_maximum_request_length(conn_.get());
  max_property_bytes_ =
      max_units * 4 > kChangePropertyHeader ? max_units * 4 - kChangePropertyHeader : 0;
  events_ = std::jthread([this] { EventLoop(); });
}

X11Clipboard::~X11Clipboard() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  // An event to our own window wakes the event task out of its wait.
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = win_;
  ev.type = atoms_.props[0];
  xcb_send_event(conn_.get(), 0, win_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_flush(conn_.get());
}

void X11Clipboard::EventLoop() noexcept {
  for (;;) {
    Reply<xcb_generic_event_t> ev = Own(xcb_wait_for_event(conn_.get()));
    if (!ev) return;  // the connection failed
    switch (ev->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST:
        Serve(*reinterpret_cast<const xcb_selection_request_event_t*>(ev.get()));
        break;
      case XCB_SELECTION_NOTIFY:
        OnSelectionNotify(*reinterpret_cast<const xcb_selection_notify_event_t*>(ev.get()));
        break;
      case XCB_SELECTION_CLEAR: {
        std::lock_guard lk(mu_);
        owned_ = false;
        seq_++;
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        std::lock_guard lk(mu_);
        if (stopping_) return;
        break;
      }
      default:
        break;
    }
  }
}

void X11Clipboard::Serve(const xcb_selection_request_event_t& req) {
  xcb_connection_t* c = conn_.get();
  uint32_t prop = req.property != XCB_ATOM_NONE ? req.property : req.target;
  std::string text;
  {
    std::lock_guard lk(mu_);
    text = text_;
  }
  if (req.target == atoms_.targets) {
    const uint32_t offered[] = {atoms_.utf8, XCB_ATOM_STRING};
    Check(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, req.requestor, prop,
                                         XCB_ATOM_ATOM, 32, 2, offered));
  } else if ((req.target == atoms_.utf8 || req.target == XCB_ATOM_STRING) &&
             text.size() <= max_property_bytes_) {
    // STRING requests get the UTF-8 bytes too. Text too large for one request would
    // need INCR, which is not spoken: such a request is refused instead.
    Check(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, req.requestor, prop, req.target,
                                         8, static_cast<uint32_t>(text.size()), text.data()));
  } else {
    prop = XCB_ATOM_NONE;
  }
  xcb_selection_notify_event_t ev{};
  ev.response_type = XCB_SELECTION_NOTIFY;
  ev.time = req.time;
  ev.requestor = req.requestor;
  ev.selection = req.selection;
  ev.target = req.target;
  ev.property = prop;
  Check(c, xcb_send_event_checked(c, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT,
                                  reinterpret_cast<const char*>(&ev)));
}

std::string X11Clipboard::ReadProperty(uint32_t prop) {
  xcb_connection_t* c = conn_.get();
  Reply<xcb_get_property_reply_t> r = Own(xcb_get_property_reply(
      c, xcb_get_property(c, 1, win_, prop, atoms_.utf8, 0, kReadLength), nullptr));
  // Data of another type is not sent (and INCR announces a transfer we do not speak).
  if (!r || r->type != atoms_.utf8 || r->format != 8) return "";
  const int len = xcb_get_property_value_length(r.get());
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<size_t>(len > 0 ? len : 0));
}

void X11Clipboard::OnSelectionNotify(const xcb_selection_notify_event_t& ev) {
  // The property names the request it answers; a refusal (property None) carries no
  // data and is taken as the answer to the oldest request.
  uint64_t id = 0;
  bool found = false;
  {
    std::lock_guard lk(mu_);
    for (Pending& p : pending_) {
      if (p.answered) continue;
      if (ev.property == XCB_ATOM_NONE || atoms_.props[p.slot] == ev.property) {
        p.answered = true;
        id = p.id;
        found = true;
        break;
      }
    }
  }
  if (!found) return;
  // Read (and delete) the property before the slot can be handed to another request.
  std::string text = ev.property == XCB_ATOM_NONE ? "" : ReadProperty(ev.property);
  std::lock_guard lk(mu_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->id != id) continue;
    if (it->waiting) results_[id] = std::move(text);
    pending_.erase(it);
    break;
  }
  cv_.notify_all();
}

std::string X11Clipboard::ReadText() {
  uint64_t id;
  int slot = 0;
  {
    std::lock_guard lk(mu_);
    if (owned_) return text_;
    auto used = [&](int s) {
      for (const Pending& p : pending_) {
        if (p.slot == s) return true;
      }
      return false;
    };
    while (slot < 4 && used(slot))
      slot++;
    if (slot == 4) {
      // Every property waits for an answer that may never come: give up the oldest.
      // A refusal may still be taken as its answer; it carries no data.
      slot = pending_.front().slot;
      pending_.pop_front();
    }
    id = ++next_id_;
    pending_.push_back({id, slot, true, false});
  }
  xcb_connection_t* c = conn_.get();
  Check(c, xcb_convert_selection_checked(c, win_, atoms_.clipboard, atoms_.utf8, atoms_.props[slot],
                                         XCB_CURRENT_TIME));
  const Ctx ctx = Ctx::Background().WithTimeout(opt_.read_wait);
  std::unique_lock lk(mu_);
  if (ctx.Wait(cv_, lk, [&] { return results_.contains(id); })) {
    std::string text = std::move(results_[id]);
    results_.erase(id);
    return text;
  }
  for (Pending& p : pending_) {
    if (p.id == id) p.waiting = false;
  }
  return "";
}

bool X11Clipboard::WriteText(std::string_view text) {
  if (text.empty()) return false;
  {
    std::lock_guard lk(mu_);
    text_ = std::string(text);
    owned_ = true;
    seq_++;
  }
  xcb_connection_t* c = conn_.get();
  return Check(c, xcb_set_selection_owner_checked(c, win_, atoms_.clipboard, XCB_CURRENT_TIME));
}

uint32_t X11Clipboard::ChangeCount() {
  xcb_connection_t* c = conn_.get();
  Reply<xcb_get_selection_owner_reply_t> r =
      Own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr));
  std::lock_guard lk(mu_);
  if (r && r->owner != owner_) {
    owner_ = r->owner;
    seq_++;
  }
  // The server knows before our SelectionClear is handled that another client took
  // over; a read right after this must not answer from our stale copy.
  if (r && r->owner != win_) owned_ = false;
  return seq_;
}

namespace {

X11Clipboard* Global() {
  static const std::unique_ptr<X11Clipboard> client = [] {
    Result<std::unique_ptr<X11Clipboard>> c = X11Clipboard::Open(nullptr);
    return c ? std::move(*c) : nullptr;
  }();
  return client.get();
}

}  // namespace

std::string ReadText() {
  X11Clipboard* c = Global();
  return c != nullptr ? c->ReadText() : "";
}

bool WriteText(std::string_view text) {
  if (text.empty()) return false;
  X11Clipboard* c = Global();
  return c != nullptr && c->WriteText(text);
}

uint32_t ChangeCount() {
  X11Clipboard* c = Global();
  return c != nullptr ? c->ChangeCount() : 0;
}

}  // namespace plovik::clipboard
