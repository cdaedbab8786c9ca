// Key routing scenarios: focus and Tab order, key filters, input-method events,
// editor state, the clipboard queue and scrolling the focus into view.
#include <gtest/gtest.h>

#include "qelui/io/input/router_impl.h"
#include "qelui/io/input/router_testing.h"

namespace qelui::input::testing {
namespace {

using image::Rect;

// Builds a key press; only the name and modifiers vary.
key::Event Key(std::string name, key::Modifiers m = {}) {
  return key::Event{.Name = std::move(name), .Modifiers = m, .State = key::kPress};
}

key::Filter KeyFilter(std::string name, key::Modifiers req = {}, key::Modifiers opt = {},
                      event::Tag focus = {}) {
  return key::Filter{.Focus = focus, .Required = req, .Optional = opt, .Name = std::move(name)};
}

TEST(KeyFilterMatches, MatchesNamesModifiersAndFocus) {
  int a = 0, b = 0;
  const event::Tag ta = &a, tb = &b;
  // Rows cover name matching, the system-key rule, required against optional modifiers, and
  // focus-bound filters. A filter bound to a tag fails when nothing has the focus.
  struct Case {
    key::Filter f;
    key::Event e;
    event::Tag focus;
    bool system, want;
  } cases[] = {
      {KeyFilter("A"), Key("A"), {}, false, true},
      {KeyFilter("A"), Key("B"), {}, false, false},
      {KeyFilter(""), Key("B"), {}, false, true},
      {KeyFilter(""), Key("Tab"), {}, true, false},  // system keys need their name
      {KeyFilter("Tab"), Key("Tab"), {}, true, true},
      {KeyFilter("A", key::kModCtrl), Key("A"), {}, false, false},
      {KeyFilter("A", key::kModCtrl), Key("A", key::kModCtrl), {}, false, true},
      {KeyFilter("A", key::kModCtrl), Key("A", key::kModCtrl | key::kModShift), {}, false, false},
      {KeyFilter("A", key::kModCtrl, key::kModShift),
       Key("A", key::kModCtrl | key::kModShift),
       {},
       false,
       true},
      {KeyFilter("A", {}, key::kModShift), Key("A"), {}, false, true},
      {KeyFilter("A", {}, {}, ta), Key("A"), ta, false, true},
      {KeyFilter("A", {}, {}, ta), Key("A"), tb, false, false},
      {KeyFilter("A", {}, {}, ta), Key("A"), {}, false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    EXPECT_EQ(internal::KeyFilterMatches(c.focus, c.f, c.e, c.system), c.want);
  }
}

// Three focusable handlers in Tab order, each in its own area.
class FocusTest : public RouterTest {
 protected:
  // All three ask for focus, so they join the Tab order in the order Frame lays them out: a, b, c.
  FocusTest() {
    for (Handler* h : {&a, &b, &c})
      WantFocus(*h);
  }
  void Frame() {
    // b's area is laid out under an offset of (5, 7). The editor transform and click position
    // checks depend on that offset.
    Layout(
        [this](op::Ops& o) {
          Area(o, Rect(0, 0, 10, 10), a);
          op::TransformStack t = op::Offset({5, 7}).Push(o);
          Area(o, Rect(0, 20, 10, 30), b);
          t.Pop();
          Area(o, Rect(0, 40, 10, 50), c);
        },
        {&a, &b, &c});
  }
  // Two frames are laid out before each test. Events those frames produce are discarded, so each
  // test starts with empty event lists.
  void SetUp() override {
    Frame();
    Frame();
    for (Handler* h : {&a, &b, &c})
      h->got.clear();
  }
  // Lists each handler's focus changes since its last ask, as its name plus the sign TakeFocus
  // returns, in a, b, c order, e.g. "a+ c- ".
  std::string Focus() {
    std::string s;
    for (Handler* h : {&a, &b, &c}) {
      h->Ask(src_);
      const std::string f = h->TakeFocus();
      if (!f.empty()) s += h->name + f + " ";
    }
    return s;
  }
  Handler a{"a"}, b{"b"}, c{"c"};
};

TEST_F(FocusTest, MovesAlongTheTabOrder) {
  // With no focus, backward starts from the end and lands on the last handler, c.
  router_.MoveFocus(key::FocusDirection::kFocusBackward);
  EXPECT_EQ(Focus(), "c+ ");
  EXPECT_TRUE(router_.WakeupTime().second == false);
  router_.MoveFocus(key::FocusDirection::kFocusForward);
  // Forward from c wraps around to a. The loss for c is listed after a's gain only because of the
  // listing order.
  EXPECT_EQ(Focus(), "a+ c- ");
  router_.MoveFocus(key::FocusDirection::kFocusForward);
  EXPECT_EQ(Focus(), "a- b+ ");
  router_.MoveFocus(key::FocusDirection::kFocusBackward);
  EXPECT_EQ(Focus(), "a+ b- ");
  router_.MoveFocus(key::FocusDirection::kFocusUp);
  // Up is neither forward nor backward, so MoveFocus leaves the focus on a.
  EXPECT_EQ(Focus(), "") << "geometric moves are not supported";
  EXPECT_TRUE(src_.Focused(a.tag()));
}

TEST_F(FocusTest, FocusCommandsAndTheEditorState) {
  src_.Execute(key::FocusCmd{b.tag()});
  EXPECT_EQ(Focus(), "b+ ");
  EXPECT_EQ(router_.TextInputState(), kTextInputClose) << "a focus change at Keep closes";
  // Selections are sent for both b and a, but only the focused b's selection ends up in
  // EditorState.
  src_.Execute(key::SelectionCmd{
      .Tag = b.tag(), .Range = {1, 3}, .Caret = {}, .CompositionBounds = Rect(1, 2, 3, 4)});
  src_.Execute(
      key::SelectionCmd{.Tag = a.tag(), .Range = {7, 7}, .Caret = {}, .CompositionBounds = {}});
  src_.Execute(key::SnippetCmd{.Tag = b.tag(), .Snippet = {{0, 4}, "abcd"}});
  EditorState es = router_.EditorState();
  EXPECT_EQ(es.Selection.Range, (key::Range{1, 3})) << "only the focused editor reports";
  EXPECT_EQ(es.Selection.CompositionBounds, Rect(1, 2, 3, 4));
  EXPECT_EQ(es.Snippet.Text, "abcd");
  // The reported transform is b's area transform: the (5, 7) offset Frame pushes around it.
  EXPECT_EQ(es.Selection.Transform, f32::AffineId().Offset({5, 7}));
  src_.Execute(key::FocusCmd{b.tag()});
  EXPECT_EQ(Focus(), "") << "focusing the focus sends nothing";
  EXPECT_EQ(router_.EditorState(), es);

  // The show request sets the text input state to Open before the focus moves on to c.
  src_.Execute(key::SoftKeyboardCmd{.Show = true});
  // b has drained its events this frame, so its focus loss waits for the next frame.
  src_.Execute(key::FocusCmd{c.tag()});
  EXPECT_TRUE(src_.Focused(b.tag()));
  Frame();
  EXPECT_EQ(Focus(), "b- c+ ");
  EXPECT_EQ(router_.TextInputState(), kTextInputOpen) << "a pending request survives";
  EXPECT_EQ(router_.EditorState().Selection.Range, (key::Range{})) << "cleared by the change";
  src_.Execute(key::FocusCmd{});
  Frame();
  EXPECT_EQ(Focus(), "c- ");
  EXPECT_EQ(router_.TextInputState(), kTextInputClose);
}

TEST_F(FocusTest, FocusIsDroppedSilentlyWhenTheHandlerStopsAskingForIt) {
  src_.Execute(key::FocusCmd{a.tag()});
  EXPECT_EQ(Focus(), "a+ ");
  // The state is reported once as Close and reads back as Keep afterwards.
  EXPECT_EQ(router_.TextInputState(), kTextInputClose);
  EXPECT_EQ(router_.TextInputState(), kTextInputKeep);
  // Replacing the filters drops a's focus filter and keeps only a pointer press filter.
  a.filters = {
      pointer::Filter{.Target = a.tag(), .Kinds = pointer::kPress, .ScrollX = {}, .ScrollY = {}}};
  Frame();  // a asked with its focus filter in this pass still
  EXPECT_TRUE(src_.Focused(a.tag()));
  Frame();  // the pass in which a asks without a focus filter ends here
  EXPECT_FALSE(src_.Focused(a.tag()));
  EXPECT_EQ(router_.TextInputState(), kTextInputClose);
  EXPECT_EQ(Focus(), "") << "no focus event for the loss";
}

TEST_F(FocusTest, RoutesEditingEventsToTheFocus) {
  // With no focus, an edit event has no receiver and nothing waits for delivery.
  router_.Queue(key::EditEvent{.Range = {0, 0}, .Text = "x"});
  EXPECT_FALSE(router_.WakeupTime().second) << "no focus, no delivery";
  src_.Execute(key::FocusCmd{a.tag()});
  // The snippet 0..8 becomes the state that later snippet events are compared against.
  src_.Execute(key::SnippetCmd{.Tag = a.tag(), .Snippet = {{0, 8}, "snippet!"}});
  router_.Queue(key::SnippetEvent{5, 10});
  router_.Queue(key::CompositionEvent{10, 5});
  router_.Queue(key::EditEvent{.Range = {1, 2}, .Text = "y"});
  a.Ask(src_);
  // Events still waiting when a command runs are replayed on its state, so the new
  // snippet is reported only after the first events were read.
  src_.Execute(key::SnippetCmd{.Tag = a.tag(), .Snippet = {{20, 30}, ""}});
  router_.Queue(key::SnippetEvent{5, 10});
  a.Ask(src_);
  std::vector<event::Event> got = a.got;
  ASSERT_EQ(got.size(), 5u);
  EXPECT_TRUE(got[0].Is<key::FocusEvent>());
  // The event 5..10 overlaps the known snippet 0..8, so it is reported as their union, 0..10.
  ASSERT_TRUE(got[1].Is<key::SnippetEvent>());
  EXPECT_EQ(got[1].As<key::SnippetEvent>()->Start, 0) << "widened to the overlapping snippet";
  EXPECT_EQ(got[1].As<key::SnippetEvent>()->End, 10);
  ASSERT_TRUE(got[2].Is<key::CompositionEvent>());
  // The queued composition 10..5 is reported with its ends ordered, as 5..10.
  EXPECT_EQ(got[2].As<key::CompositionEvent>()->Start, 5);
  EXPECT_EQ(got[2].As<key::CompositionEvent>()->End, 10);
  ASSERT_TRUE(got[3].Is<key::EditEvent>());
  EXPECT_EQ(got[3].As<key::EditEvent>()->Text, "y");
  ASSERT_TRUE(got[4].Is<key::SnippetEvent>());
  EXPECT_EQ(got[4].As<key::SnippetEvent>()->Start, 5) << "no overlap, unchanged";
  EXPECT_EQ(router_.EditorState().Snippet.Range, (key::Range{20, 30}));
}

TEST_F(FocusTest, SystemKeysReachOnlyFiltersThatNameThem) {
  a.filters.push_back(KeyFilter(""));
  Frame();
  router_.Queue(SystemEvent{Key("Tab")});
  EXPECT_FALSE(router_.WakeupTime().second) << "not queued: the window moves the focus itself";
  // The same Tab queued as an ordinary key reaches a's empty-name filter.
  router_.Queue(Key("Tab"));
  a.Ask(src_);
  ASSERT_EQ(a.got.size(), 1u) << "an ordinary Tab reaches the empty name";
  a.got.clear();
  // Once a filter anywhere names Tab, the system Tab is queued rather than left to the window.
  b.filters.push_back(KeyFilter("Tab"));
  Frame();
  router_.Queue(SystemEvent{Key("Tab")});
  a.Ask(src_);
  ASSERT_EQ(a.got.size(), 1u) << "queued because b names Tab";
  EXPECT_EQ(a.got[0].As<key::Event>()->Name, "Tab");
}

TEST_F(FocusTest, RevealsAndScrollsTheFocus) {
  Handler list{"list"}, item{"item"};
  WantPointer(list, pointer::kScroll, {-1000, 1000});
  WantFocus(item);
  WantPointer(item, pointer::kScroll);
  auto build = [&](op::Ops& o, int clip_bottom) {
    // The clip bottom decides how much of the item at 120..160 is visible, and so how far the
    // reveal must scroll.
    clip::Stack s = clip::Rect(Rect(0, 0, 100, clip_bottom)).Push(o);
    event::Op(o, list.tag());
    Area(o, Rect(0, 120, 100, 160), item);
    s.Pop();
  };
  // Each case is laid out twice, as in SetUp, before the item is focused.
  for (int clip_bottom : {200, 80}) {
    SCOPED_TRACE(clip_bottom);
    Layout([&](op::Ops& o) { build(o, clip_bottom); }, {&list, &item});
    Layout([&](op::Ops& o) { build(o, clip_bottom); }, {&list, &item});
    src_.Execute(key::FocusCmd{item.tag()});
    list.got.clear();
    router_.RevealFocus(Rect(0, 0, 100, 100));
    list.Ask(src_);
    const std::vector<pointer::Event> got = list.TakePointer();
    ASSERT_EQ(got.size(), 1u);
    // Unclipped: a = 120, b = 60, so 60; inside the 80-pixel clip: a = 120, b = 80.
    EXPECT_EQ(got[0].Scroll, f32::Pt(0, clip_bottom == 200 ? 60 : 80));
    // Reveal scrolls arrive at the scrolling handler as touch pointer events.
    EXPECT_EQ(got[0].Source, pointer::kTouch);
  }
  // ScrollFocus passes the given amount unchanged to the handler that scrolls the focus.
  router_.ScrollFocus({0, -5});
  list.Ask(src_);
  const std::vector<pointer::Event> up = list.TakePointer();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].Scroll, f32::Pt(0, -5));
}

TEST_F(FocusTest, ClickFocusPressesAndReleasesTheCentre) {
  WantPointer(b, pointer::kPress | pointer::kRelease);
  Frame();
  src_.Execute(key::FocusCmd{b.tag()});
  b.got.clear();
  // ClickFocus sends the focus a primary-button press followed by a release at the centre of its
  // area.
  router_.ClickFocus();
  b.Ask(src_);
  const std::vector<pointer::Event> got = b.TakePointer();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Kind, pointer::kPress);
  EXPECT_EQ(got[0].Buttons, pointer::kButtonPrimary);
  EXPECT_EQ(got[1].Kind, pointer::kRelease);
  // The area (0,20)-(10,30) lies at (5,27)-(15,37) in the window: centre (10, 32),
  // which is (5, 25) in the handler's coordinates.
  EXPECT_EQ(got[0].Position, f32::Pt(5, 25));
}

TEST_F(FocusTest, ReportsInputHintChanges) {
  EXPECT_EQ(router_.TextInputHint(), std::pair(key::InputHint::kHintAny, false));
  Layout(
      [&](op::Ops& o) {
        Area(o, Rect(0, 0, 10, 10), a);
        // The hint belongs to a but is reported only once a holds the focus.
        key::InputHintOp{.Tag = a.tag(), .Hint = key::InputHint::kHintEmail}.Add(o);
      },
      {&a});
  src_.Execute(key::FocusCmd{a.tag()});
  EXPECT_EQ(router_.TextInputHint(), std::pair(key::InputHint::kHintEmail, true));
  // A hint change is flagged once; the next read reports the same hint with no change.
  EXPECT_EQ(router_.TextInputHint(), std::pair(key::InputHint::kHintEmail, false));
}

// Fails every read and records that Close ran, so a write can be checked to close its data even on
// error.
class FailingReader final : public transfer::ReadCloser {
 public:
  explicit FailingReader(bool* closed) : closed_(closed) {}
  plovik::Result<size_t> Read(std::span<uint8_t>) override {
    return plovik::Errorf("test: broken");
  }
  plovik::Status Close() override {
    *closed_ = true;
    return plovik::OkStatus();
  }

 private:
  bool* closed_;
};

TEST_F(RouterTest, QueuesClipboardReadsAndWrites) {
  Handler h{"h"};
  h.filters.push_back(transfer::TargetFilter{.Target = h.tag(), .Type = "application/text"});
  Layout([](op::Ops&) {}, {&h});
  EXPECT_FALSE(router_.ClipboardRequested());
  src_.Execute(clipboard::ReadCmd{h.tag()});
  // Two reads made before the router is polled merge into one request.
  src_.Execute(clipboard::ReadCmd{h.tag()});
  EXPECT_TRUE(router_.ClipboardRequested());
  EXPECT_FALSE(router_.ClipboardRequested()) << "one request for both";

  EXPECT_FALSE(router_.WriteClipboard().has_value());
  // Later writes replace earlier ones, and the failing write keeps the last good one. The data,
  // type and sensitivity therefore all come from "two".
  src_.Execute(clipboard::WriteCmd{
      .Type = "application/text", .Data = transfer::NewBytesReader("one"), .Sensitive = false});
  src_.Execute(clipboard::WriteCmd{
      .Type = "application/text", .Data = transfer::NewBytesReader("two"), .Sensitive = true});
  bool closed = false;
  src_.Execute(clipboard::WriteCmd{
      .Type = "text/other", .Data = std::make_shared<FailingReader>(&closed), .Sensitive = false});
  EXPECT_TRUE(closed) << "closed even when reading fails";
  std::optional<ClipboardWrite> w = router_.WriteClipboard();
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->Data, "two");
  EXPECT_EQ(w->Type, "application/text");
  EXPECT_TRUE(router_.ClipboardSensitive());
  EXPECT_FALSE(router_.WriteClipboard().has_value());
}

// Runs inside the death test's child process, where the write without data stops the program at
// ClipboardQueue::Write's check.
void WriteWithoutData() {
  Router r;
  r.Source().Execute(clipboard::WriteCmd{});
}

TEST(RouterDeathTest, RejectsAWriteWithoutData) {
  EXPECT_DEATH(WriteWithoutData(), "clipboard: write command without data");
}

}  // namespace
}  // namespace qelui::input::testing
