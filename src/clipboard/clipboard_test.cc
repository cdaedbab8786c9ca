/*
 * Runs the clipboard client against a private Xvfb server. A Peer is a second X connection the
 * test drives by hand: it owns the clipboard, asks for conversions and watches owner changes
 * through XFixes, while xclip plays a real application that reads or owns the clipboard. The
 * fixture starts a fresh server and Peer for each test, so no server state carries over between
 * tests. Tests that make the Peer the owner answer its SelectionRequest events themselves, on a
 * thread of their own.
 */
#include "clipboard/clipboard.h"

#include <poll.h>

#include <cstring>
#include <functional>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "base/channel.h"
#include "base/testing/display.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace plovik::clipboard {
namespace {

using namespace std::chrono_literals;
using testkit::ChildProcess;

// xcb replies and events are allocated with malloc and are released here with free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> Own(T* p) {
  return Reply<T>(p, &std::free);
}

// Another X client, driven by the test: a window that can own the clipboard or ask
// for conversions, and an XFixes watch on the clipboard's owner.
class Peer {
 public:
  explicit Peer(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    EXPECT_EQ(xcb_connection_has_error(c_), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    win_ = xcb_generate_id(c_);
    xcb_create_window(c_, 0, win_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, 0, nullptr);
    clipboard_ = Atom("CLIPBOARD");
    // XFixes requires a version query before its other requests; first_event is where its event
    // codes start on this connection.
    Reply<xcb_xfixes_query_version_reply_t> v =
        Own(xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr));
    EXPECT_TRUE(v);
    xfixes_event_ = xcb_get_extension_data(c_, &xcb_xfixes_id)->first_event;
    // Asks for an event each time the clipboard gets a new owner, which WaitForNewOwner relies on.
    xcb_xfixes_select_selection_input(c_, win_, clipboard_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    xcb_flush(c_);
  }
  ~Peer() { xcb_disconnect(c_); }

  uint32_t Atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> r = Own(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : 0;
  }
  std::string AtomName(uint32_t atom) {
    Reply<xcb_get_atom_name_reply_t> r =
        Own(xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr));
    return r ? std::string(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()))
             : "";
  }
  uint32_t window() const { return win_; }

  // The next event of `type` (XCB_* or an XFixes offset above 128), or null after `wait`.
  Reply<xcb_generic_event_t> Next(int type, std::chrono::milliseconds wait = 10s) {
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
      // Events already queued by xcb are drained first, since poll only sees new bytes on the
      // socket; events of other types are dropped.
      while (Reply<xcb_generic_event_t> ev = Own(xcb_poll_for_event(c_))) {
        const int t = ev->response_type & 0x7f;
        // For type 128 + n the match is the XFixes event numbered first_event + n.
        if (t == type || (type >= 128 && t == xfixes_event_ + type - 128)) return ev;
      }
      // Rounding up keeps a remainder under a millisecond from turning into a zero timeout that
      // would end the wait before the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      struct pollfd p = {xcb_get_file_descriptor(c_), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return Own<xcb_generic_event_t>(nullptr);
    }
  }
  // The clipboard's owner now (a round trip).
  uint32_t Owner() {
    Reply<xcb_get_selection_owner_reply_t> r =
        Own(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
    return r ? r->owner : 0;
  }
  // Waits until a client other than the window `old` takes the clipboard.
  bool WaitForNewOwner(uint32_t old) {
    for (;;) {
      Reply<xcb_generic_event_t> ev = Next(128 + XCB_XFIXES_SELECTION_NOTIFY);
      if (!ev) return false;
      // Notifications that still name `old` as owner, such as one for an earlier change, are
      // skipped.
      if (reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev.get())->owner != old)
        return true;
    }
  }

  void TakeClipboard() {
    xcb_set_selection_owner(c_, win_, clipboard_, XCB_CURRENT_TIME);
    xcb_flush(c_);
  }
  // Answers `req` with `text` (or refuses it when `text` is null).
  void Answer(const xcb_selection_request_event_t& req, const char* text) {
    // Property None in the notification is the refusal; otherwise the data goes onto the
    // requestor's window first, so it is there when the notification arrives.
    uint32_t prop = XCB_ATOM_NONE;
    if (text != nullptr) {
      prop = req.property;
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, prop, req.target, 8,
                          static_cast<uint32_t>(std::strlen(text)), text);
    }
    xcb_selection_notify_event_t ev{};
    ev.response_type = XCB_SELECTION_NOTIFY;
    ev.requestor = req.requestor;
    ev.selection = req.selection;
    ev.target = req.target;
    ev.property = prop;
    // With an empty event mask the event is delivered to the client that created the requestor
    // window.
    xcb_send_event(c_, 0, req.requestor, 0, reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
  }

  struct Converted {
    bool notified = false;
    uint32_t property = 0;
    uint32_t type = 0;
    std::string data;
  };
  // Asks the owner to convert the clipboard to `target` into `property`.
  Converted Convert(uint32_t target, uint32_t property) {
    xcb_convert_selection(c_, win_, clipboard_, target, property, XCB_CURRENT_TIME);
    xcb_flush(c_);
    Converted out;
    Reply<xcb_generic_event_t> ev = Next(XCB_SELECTION_NOTIFY);
    if (!ev) return out;
    out.notified = true;
    out.property = reinterpret_cast<xcb_selection_notify_event_t*>(ev.get())->property;
    if (out.property == XCB_ATOM_NONE) return out;
    // Deletes the property as it reads and accepts any type, so tests see the type the owner
    // chose; at most 1 << 20 four-byte units are read.
    Reply<xcb_get_property_reply_t> r = Own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, win_, out.property, XCB_ATOM_ANY, 0, 1 << 20), nullptr));
    if (!r) return out;
    out.type = r->type;
    out.data.assign(static_cast<const char*>(xcb_get_property_value(r.get())),
                    static_cast<size_t>(xcb_get_property_value_length(r.get())));
    return out;
  }

 private:
  xcb_connection_t* c_;
  uint32_t win_ = 0;
  uint32_t clipboard_ = 0;
  int xfixes_event_ = 0;
};

class ClipboardTest : public testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<testkit::Xvfb>> x = testkit::Xvfb::Start();
    ASSERT_TRUE(x) << x.error().message();
    xvfb_ = std::move(*x);
    peer_ = std::make_unique<Peer>(xvfb_->display());
  }

  // `wait` becomes Options::read_wait; the late-answer test shortens it to 100 ms.
  std::unique_ptr<X11Clipboard> Open(std::chrono::milliseconds wait = 300ms) {
    Result<std::unique_ptr<X11Clipboard>> c =
        X11Clipboard::Open(xvfb_->display().c_str(), X11Clipboard::Options{wait});
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(*c) : nullptr;
  }

  // Runs xclip against the test display and returns its standard output (and error).
  std::string Xclip(std::vector<std::string> args, int* status = nullptr) {
    args.insert(args.begin(), {"xclip", "-selection", "clipboard"});
    ChildProcess::Options opt;
    opt.env = {"DISPLAY=" + xvfb_->display()};
    opt.merge_stdout = true;
    Result<ChildProcess> p = ChildProcess::Spawn(args, opt);
    EXPECT_TRUE(p) << p.error().message();
    EXPECT_TRUE(p->Wait(Ctx::Background().WithTimeout(10s)));
    if (status != nullptr) *status = p->status();
    return p->Stderr();
  }

  // Starts xclip as the clipboard's owner with `text` offered as `target`.
  ChildProcess XclipOwner(const std::string& text, const std::string& target = "UTF8_STRING") {
    EXPECT_TRUE(testkit::WriteFile(dir_.Join("in.txt"), text));
    // The owner before xclip starts is recorded, so the wait below ends only when a window other
    // than that one holds the clipboard.
    const uint32_t old = peer_->Owner();
    ChildProcess::Options opt;
    opt.env = {"DISPLAY=" + xvfb_->display()};
    Result<ChildProcess> p = ChildProcess::Spawn(
        {"xclip", "-selection", "clipboard", "-quiet", "-t", target, dir_.Join("in.txt")}, opt);
    EXPECT_TRUE(p) << p.error().message();
    EXPECT_TRUE(peer_->WaitForNewOwner(old)) << p->Stderr();
    return std::move(*p);
  }

  testkit::TempDir dir_;
  std::unique_ptr<testkit::Xvfb> xvfb_;
  std::unique_ptr<Peer> peer_;
};

TEST_F(ClipboardTest, OthersReadWhatWeWrite) {
  auto clip = Open();
  const std::string text = "héllo 世界\nline two";
  ASSERT_TRUE(clip->WriteText(text));
  // An empty text is refused without replacing the copy written above.
  EXPECT_FALSE(clip->WriteText(""));
  // While we own the clipboard, ReadText answers from our own copy without a round trip to the
  // server.
  EXPECT_EQ(clip->ReadText(), text);
  EXPECT_EQ(Xclip({"-o"}), text);
  EXPECT_EQ(Xclip({"-o", "-t", "STRING"}), text);  // UTF-8 bytes for STRING too
  // The TARGETS reply lists the two atoms Serve offers, which xclip prints as their names.
  EXPECT_EQ(Xclip({"-o", "-t", "TARGETS"}), "UTF8_STRING\nSTRING\n");
  int status = 0;
  // Serve refuses other targets with property None, and the test expects xclip to exit with a
  // failure status.
  Xclip({"-o", "-t", "image/png"}, &status);
  EXPECT_NE(status, 0);
}

TEST_F(ClipboardTest, ServesRequestsExactlyAsAsked) {
  auto clip = Open();
  ASSERT_TRUE(clip->WriteText("abc"));
  const uint32_t utf8 = peer_->Atom("UTF8_STRING"), targets = peer_->Atom("TARGETS");
  const uint32_t mine = peer_->Atom("MY_PROP");

  // Asked for TARGETS, the owner writes two 32-bit atoms of type ATOM, 8 bytes in all, into
  // exactly the property given.
  Peer::Converted t = peer_->Convert(targets, mine);
  ASSERT_TRUE(t.notified);
  EXPECT_EQ(t.property, mine);
  EXPECT_EQ(t.type, XCB_ATOM_ATOM);
  ASSERT_EQ(t.data.size(), 8u);
  uint32_t offered[2];
  std::memcpy(offered, t.data.data(), sizeof offered);
  EXPECT_EQ(offered[0], utf8);
  EXPECT_EQ(offered[1], static_cast<uint32_t>(XCB_ATOM_STRING));

  // Property None: the data goes into a property named after the target.
  Peer::Converted none = peer_->Convert(utf8, XCB_ATOM_NONE);
  ASSERT_TRUE(none.notified);
  EXPECT_EQ(none.property, utf8);
  EXPECT_EQ(none.type, utf8);
  EXPECT_EQ(none.data, "abc");

  // A target that is not offered is refused: the notification carries property None.
  Peer::Converted image = peer_->Convert(peer_->Atom("image/png"), mine);
  ASSERT_TRUE(image.notified);
  EXPECT_EQ(image.property, static_cast<uint32_t>(XCB_ATOM_NONE));
}

TEST_F(ClipboardTest, ReadsAnotherApplicationsTextAndCountsChanges) {
  auto clip = Open();
  const uint32_t start = clip->ChangeCount();
  EXPECT_EQ(clip->ChangeCount(), start);  // no change, no new count
  EXPECT_EQ(clip->ReadText(), "");        // nobody owns it: the server refuses at once
  ASSERT_TRUE(clip->WriteText("ours"));
  // Both WriteText and this call's owner check move the count, so the test only asks that it
  // differ from start.
  const uint32_t after_write = clip->ChangeCount();
  EXPECT_NE(after_write, start);

  // XclipOwner returns only after XFixes reports the new owner, so the next ChangeCount sees
  // xclip's window and stops answering from our copy.
  ChildProcess owner = XclipOwner("theirs ✓");
  // As a clipboard watcher does: the count moves, then the text is read.
  const uint32_t after_other = clip->ChangeCount();
  EXPECT_NE(after_other, after_write);
  EXPECT_EQ(clip->ReadText(), "theirs ✓");  // converted through the server now

  ASSERT_TRUE(clip->WriteText("ours again"));
  EXPECT_NE(clip->ChangeCount(), after_other);
  EXPECT_EQ(Xclip({"-o"}), "ours again");
}

TEST_F(ClipboardTest, TextOfferedOnlyAsStringIsNotRead) {
  auto clip = Open();
  // ReadText asks only for UTF8_STRING, and ReadProperty drops any reply of another type, so text
  // offered as STRING alone reads as empty.
  ChildProcess owner = XclipOwner("latin", "STRING");
  EXPECT_EQ(clip->ReadText(), "");
}

TEST_F(ClipboardTest, ALateAnswerIsNeverTakenForTheNextRead) {
  // A 100 ms wait lets the first read give up quickly while the owner holds its request.
  auto clip = Open(100ms);
  // The test's peer owns the clipboard and answers when the test says so.
  peer_->TakeClipboard();
  ASSERT_EQ(peer_->Owner(), peer_->window());
  struct Script {
    bool answer_first;  // false: the first request is never answered
  };
  for (const Script s : {Script{true}, Script{false}}) {
    SCOPED_TRACE(s.answer_first ? "late answer" : "no answer");
    Channel<int> go(1);
    // The owner thread holds the first request until the reader has given up, then answers it with
    // stale text or never, and answers the second request with fresh text.
    std::jthread owner([&] {
      Reply<xcb_generic_event_t> first = peer_->Next(XCB_SELECTION_REQUEST);
      ASSERT_TRUE(first);
      const auto req1 = *reinterpret_cast<xcb_selection_request_event_t*>(first.get());
      ASSERT_TRUE(go.Pop(Ctx::Background().WithTimeout(10s)));
      if (s.answer_first) peer_->Answer(req1, "stale");
      Reply<xcb_generic_event_t> second = peer_->Next(XCB_SELECTION_REQUEST);
      ASSERT_TRUE(second);
      peer_->Answer(*reinterpret_cast<xcb_selection_request_event_t*>(second.get()), "fresh");
    });
    // The unanswered request keeps its property slot, so the next read asks into another property;
    // a stale answer then matches only the abandoned entry, whose read no longer waits, and is
    // dropped.
    EXPECT_EQ(clip->ReadText(), "");  // gave up after 100 ms
    // Releases the owner thread only after the first read has timed out, so any stale answer is
    // certain to be late.
    ASSERT_TRUE(go.Push(Ctx::Background(), 1));
    EXPECT_EQ(clip->ReadText(), "fresh");
  }
}

TEST_F(ClipboardTest, ProcessWideClientIsUnavailableWithoutADisplay) {
  {
    // The process-wide client is made once, on first use; with DISPLAY unset that attempt fails,
    // so this test must be the first in the process to call these functions.
    testkit::ScopedEnv no_display("DISPLAY", std::nullopt);
    EXPECT_EQ(ReadText(), "");
    EXPECT_FALSE(WriteText("x"));
    EXPECT_EQ(ChangeCount(), 0u);
  }
  // The first attempt is final for the process.
  testkit::ScopedEnv display("DISPLAY", xvfb_->display());
  // Restoring DISPLAY does not help: the failed attempt is kept for the life of the process.
  EXPECT_FALSE(WriteText("x"));
  EXPECT_EQ(ChangeCount(), 0u);
  // An X11Clipboard opened directly reports a failed connection as an error and yields no client.
  EXPECT_FALSE(X11Clipboard::Open(":65000"));
}

}  // namespace
}  // namespace plovik::clipboard
