// Router core scenarios: sources, initial events, the change list, deferred commands,
// wake-ups, data transfers and the semantic tree.
#include "qelui/io/input/router.h"

#include <gtest/gtest.h>

#include "qelui/io/input/router_testing.h"
#include "qelui/io/semantic/semantic.h"

namespace qelui::input::testing {
namespace {

using image::Rect;
using V = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

key::Event KeyA() {
  return key::Event{.Name = "A", .Modifiers = {}, .State = key::kPress};
}

// A default-constructed Source and a disabled one are both inert: Event yields nothing, and
// Execute leaves the text input state at Keep and arms no wake-up.
TEST_F(RouterTest, ZeroAndDisabledSourcesDoNothing) {
  Handler h{"h"};
  WantPointer(h, kAllKinds);
  const input::Source zero, disabled = src_.Disabled();
  EXPECT_FALSE(zero.Enabled());
  EXPECT_FALSE(disabled.Enabled());
  EXPECT_TRUE(src_.Enabled());
  EXPECT_FALSE(zero.Event(h.filters).has_value());
  EXPECT_FALSE(disabled.Event(h.filters).has_value()) << "no initial Cancel either";
  disabled.Execute(key::SoftKeyboardCmd{.Show = true});
  zero.Execute(op::InvalidateCmd{});
  disabled.Execute(op::InvalidateCmd{});
  EXPECT_EQ(router_.TextInputState(), kTextInputKeep);
  EXPECT_FALSE(router_.WakeupTime().second);
  EXPECT_FALSE(disabled.Focused(h.tag()));
  // The disabled source left no handler record: the enabled one still gets its Cancel.
  h.Ask(src_);
  EXPECT_EQ(h.TakeKinds(), V{"Cancel"});
}

// A new handler record first offers a FocusEvent with Focus false, then a Cancel, then nothing;
// later layouts with the same handler offer nothing more.
TEST_F(RouterTest, OffersInitialEventsOncePerHandlerRecord) {
  Handler h{"h"};
  WantFocus(h);
  WantPointer(h, pointer::kPress | pointer::kCancel);
  auto build = [&](op::Ops& o) { Area(o, Rect(0, 0, 10, 10), h); };
  auto next = [&] { return src_.Event(h.filters); };
  std::optional<event::Event> e = next();
  ASSERT_TRUE(e && e->Is<key::FocusEvent>());
  EXPECT_FALSE(e->As<key::FocusEvent>()->Focus);
  e = next();
  ASSERT_TRUE(e && e->Is<pointer::Event>());
  EXPECT_EQ(e->As<pointer::Event>()->Kind, pointer::kCancel);
  EXPECT_FALSE(next());
  Layout(build, {&h});
  Layout(build, {&h});
  EXPECT_TRUE(h.got.empty());
  // Absent for a whole cycle, the record dies and the widget is told again.
  Layout([](op::Ops&) {}, {});
  Layout([](op::Ops&) {}, {});
  Layout(build, {&h});
  // TakeFocus clears all of `got`, so the Ask after the next layout checks only that nothing
  // further is offered.
  EXPECT_EQ(h.TakeFocus(), "-");
  Layout(build, {&h});
  h.Ask(src_);
  EXPECT_TRUE(h.got.empty());
}

// Only a filter naming B exists, so queuing A arms no wake-up.
TEST_F(RouterTest, UnwantedEventsAddNothingAndWakeupsKeepTheEarliest) {
  Handler h{"h"};
  h.filters.push_back(key::Filter{.Focus = {}, .Required = {}, .Optional = {}, .Name = "B"});
  Layout([](op::Ops&) {}, {&h});
  router_.Queue(KeyA());
  EXPECT_FALSE(router_.WakeupTime().second) << "no filter names A";
  const Clock::time_point t0{};
  src_.Execute(op::InvalidateCmd{t0 + std::chrono::seconds(5)});
  src_.Execute(op::InvalidateCmd{t0 + std::chrono::seconds(2)});
  src_.Execute(op::InvalidateCmd{t0 + std::chrono::seconds(9)});
  // Of the three invalidations, the earliest time (2 s) is kept.
  EXPECT_EQ(router_.WakeupTime(), std::pair(t0 + std::chrono::seconds(2), true));
  EXPECT_FALSE(router_.WakeupTime().second) << "disarmed once reported";

  router_.Queue(key::Event{.Name = "B", .Modifiers = {}, .State = key::kRelease});
  // B is wanted, so queuing it arms a wake-up at the zero time point, meaning at once.
  EXPECT_EQ(router_.WakeupTime(), std::pair(Clock::time_point{}, true));
  // Undelivered events of a frame are dropped by the next one.
  Layout([](op::Ops&) {}, {});
  EXPECT_FALSE(router_.WakeupTime().second);
}

// Two adjacent cells with different cursors; the pointer moves from a's cell into b's.
TEST_F(RouterTest, DeliveringAnEventMakesTheStateAfterItCurrent) {
  Handler a{"a"}, b{"b"};
  WantPointer(a, pointer::kMove | pointer::kLeave);
  WantPointer(b, pointer::kMove);
  auto build = [&](op::Ops& o) {
    clip::Stack s = clip::Rect(Rect(0, 0, 50, 50)).Push(o);
    pointer::kCursorText.Add(o);
    event::Op(o, a.tag());
    s.Pop();
    s = clip::Rect(Rect(50, 0, 100, 50)).Push(o);
    pointer::kCursorGrab.Add(o);
    event::Op(o, b.tag());
    s.Pop();
  };
  Layout(build, {&a, &b});
  Layout(build, {&a, &b});
  router_.Queue(Mouse(pointer::kMove, 10, 10));
  router_.Queue(Mouse(pointer::kMove, 60, 10));
  // The cursor follows only delivered changes, so it stays at the default while both moves are
  // queued.
  EXPECT_EQ(router_.Cursor(), pointer::kCursorDefault) << "nothing delivered yet";
  std::optional<event::Event> e = src_.Event(a.filters);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->As<pointer::Event>()->Kind, pointer::kMove);
  // Delivering a's Move makes the state after the first move current, whose cursor is a's.
  EXPECT_EQ(router_.Cursor(), pointer::kCursorText);
  e = src_.Event(a.filters);
  ASSERT_TRUE(e);
  // The second move takes the pointer out of a, so a's next event is Leave and b's cursor becomes
  // current.
  EXPECT_EQ(e->As<pointer::Event>()->Kind, pointer::kLeave);
  EXPECT_EQ(router_.Cursor(), pointer::kCursorGrab);
  b.Ask(src_);
  EXPECT_EQ(b.TakeKinds(), V{"Move"}) << "left deliverable by the collapse";
}

// After h has drained its events this frame, a FocusCmd for it is deferred, and a key queued
// meanwhile is held back as well.
TEST_F(RouterTest, CommandForADrainedHandlerWaitsForTheNextFrame) {
  Handler h{"h"};
  WantFocus(h);
  h.filters.push_back(key::Filter{.Focus = {}, .Required = {}, .Optional = {}, .Name = "A"});
  auto build = [&](op::Ops& o) { Area(o, Rect(0, 0, 10, 10), h); };
  Layout(build, {&h});
  Layout(build, {&h});
  h.got.clear();
  h.Ask(src_);  // drained this frame
  src_.Execute(key::FocusCmd{h.tag()});
  router_.Queue(KeyA());  // arrives while deferring
  h.Ask(src_);
  EXPECT_TRUE(h.got.empty());
  EXPECT_FALSE(src_.Focused(h.tag()));
  // The next layout runs the deferred command first, so h sees the focus gain and then the key.
  Layout(build, {&h});
  h.Ask(src_);
  ASSERT_EQ(h.got.size(), 2u);
  ASSERT_TRUE(h.got[0].Is<key::FocusEvent>());
  EXPECT_TRUE(h.got[0].As<key::FocusEvent>()->Focus);
  ASSERT_TRUE(h.got[1].Is<key::Event>()) << "replayed after the postponed command";
  EXPECT_EQ(*h.got[1].As<key::Event>(), KeyA());
  EXPECT_TRUE(src_.Focused(h.tag()));
}

// The command runs at once because h has not yet asked this frame, so Focused is true before any
// event is read.
TEST_F(RouterTest, CommandBeforeTheHandlerAsksRunsAtOnce) {
  Handler h{"h"};
  WantFocus(h);
  auto build = [&](op::Ops& o) { Area(o, Rect(0, 0, 10, 10), h); };
  Layout(build, {&h});
  Layout(build, {&h});
  h.got.clear();
  src_.Execute(key::FocusCmd{h.tag()});
  EXPECT_TRUE(src_.Focused(h.tag()));
  h.Ask(src_);
  EXPECT_EQ(h.TakeFocus(), "+");
}

// Serves "hello" across Read calls and sets the caller's flag when closed.
class Tracker final : public transfer::ReadCloser {
 public:
  explicit Tracker(bool* closed) : closed_(closed) {}
  plovik::Result<size_t> Read(std::span<uint8_t> buf) override {
    const std::string_view data = "hello";
    // Once `off_` reaches the end, n is 0, which ends ReadAll.
    const size_t n = std::min(buf.size(), data.size() - off_);
    std::copy_n(data.data() + off_, n, buf.data());
    off_ += n;
    return n;
  }
  plovik::Status Close() override {
    *closed_ = true;
    return plovik::OkStatus();
  }

 private:
  bool* closed_;
  size_t off_ = 0;
};

// Covers both a handler that never opens the DataEvent's reader and one that opens it and keeps
// it.
TEST_F(RouterTest, DataEventReadersNobodyOpensAreClosedByTheNextFrame) {
  for (bool open : {false, true}) {
    SCOPED_TRACE(open);
    Handler h{"h"};
    h.filters.push_back(transfer::TargetFilter{.Target = h.tag(), .Type = "application/text"});
    Layout([](op::Ops&) {}, {&h});
    // A clipboard read for a handler with a matching target filter is reported to the host.
    src_.Execute(clipboard::ReadCmd{h.tag()});
    EXPECT_TRUE(router_.ClipboardRequested());
    bool closed = false;
    router_.Queue(transfer::DataEvent{.Type = "application/text", .Open = [&closed] {
                                        return std::make_shared<Tracker>(&closed);
                                      }});
    h.Ask(src_);
    ASSERT_EQ(h.got.size(), 1u);
    const auto* d = h.got[0].As<transfer::DataEvent>();
    ASSERT_NE(d, nullptr);
    std::shared_ptr<transfer::ReadCloser> r;
    if (open) {
      r = d->Open();
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(transfer::ReadAll(*r).value(), "hello");
    }
    Layout([](op::Ops&) {}, {&h});
    // The next frame leaves the flag set only when the handler did not open the reader; an opened
    // reader held in `r` stays open.
    EXPECT_EQ(closed, !open);
  }
}

// A show request surfaces as Open after the frame, and Keep on the next query.
TEST_F(RouterTest, SoftKeyboardRequestIsReportedOnce) {
  src_.Execute(key::SoftKeyboardCmd{.Show = true});
  Layout([](op::Ops&) {}, {});
  EXPECT_EQ(router_.TextInputState(), kTextInputOpen);
  EXPECT_EQ(router_.TextInputState(), kTextInputKeep);
  EXPECT_EQ(kTextInputClose.String(), "Close");
}

// Nested clips: a labelled card, a plain area with no semantic ops, and a button area with a
// class, a description and two conflicting Enabled ops.
TEST_F(RouterTest, BuildsTheSemanticTree) {
  Handler btn{"button"};
  auto build = [&](op::Ops& o) {
    clip::Stack card = clip::Rect(Rect(0, 0, 200, 100)).Push(o);
    semantic::LabelOp{"card"}.Add(o);
    clip::Stack plain = clip::Rect(Rect(10, 10, 190, 90)).Push(o);
    clip::Stack b = clip::Rect(Rect(20, 20, 80, 50)).Push(o);
    semantic::kButton.Add(o);
    semantic::DescriptionOp{"连接"}.Add(o);
    semantic::EnabledOp{false}.Add(o);
    semantic::EnabledOp{true}.Add(o);
    event::Op(o, btn.tag());
    b.Pop();
    plain.Pop();
    card.Pop();
  };
  Layout(build, {});
  const std::vector<SemanticNode> nodes = router_.AppendSemantics({});
  // Three nodes: the root, the card and the button; the plain area yields no node.
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].ParentID, 0u) << "root first";
  ASSERT_EQ(nodes[0].Children.size(), 1u);
  EXPECT_EQ(nodes[0].Children[0].ID, nodes[1].ID);
  EXPECT_EQ(nodes[1].Desc.Label, "card");
  EXPECT_EQ(nodes[2].ParentID, nodes[1].ID) << "areas without semantics are skipped";
  EXPECT_EQ(nodes[2].Desc.Class, semantic::kButton);
  EXPECT_EQ(nodes[2].Desc.Description, "连接");
  EXPECT_TRUE(nodes[2].Desc.Disabled) << "a disabled area stays disabled";
  EXPECT_EQ(nodes[2].Desc.Bounds, Rect(20, 20, 80, 50));
  // (30, 30) hits the button; (15, 15) hits only the plain area, so the card is reported; (500,
  // 500) is outside every area and maps to the root.
  EXPECT_EQ(router_.SemanticAt({30, 30}), std::pair(nodes[2].ID, true));
  EXPECT_EQ(router_.SemanticAt({15, 15}), std::pair(nodes[1].ID, true));
  EXPECT_EQ(router_.SemanticAt({500, 500}), std::pair(nodes[0].ID, true));
}

// Has the event marker but is no type the router knows.
struct Unknown {
  void ImplementsEvent() const {}
};

void QueueUnknown() {
  Router r;
  r.Queue(Unknown{});
}

void QueueNothing() {
  Router r;
  r.Queue(event::Event{});
}

void InputWithoutTag() {
  op::Ops o;
  event::Op(o, event::Tag{});
}

// Each call runs in a child process and must stop with the given message: an unknown or empty
// event, an Input op with the empty tag, and a TextInputState value outside the known ones.
TEST(RouterDeathTest, StopsOnMisuse) {
  EXPECT_DEATH(QueueUnknown(), "unknown event type");
  EXPECT_DEATH(QueueNothing(), "unknown event type");
  EXPECT_DEATH(InputWithoutTag(), "Tag must be non-nil");
  EXPECT_DEATH((void)TextInputState{3}.String(), "unexpected value");
}

}  // namespace
}  // namespace qelui::input::testing
