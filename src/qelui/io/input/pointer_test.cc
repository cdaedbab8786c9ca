// Pointer routing scenarios: each lays out small frames, feeds pointer events and
// checks what every handler receives.
#include <optional>

#include <gtest/gtest.h>

#include "qelui/io/input/router_testing.h"

namespace qelui::input::testing {
namespace {

using image::Rect;
using V = std::vector<std::string>;

// outer (0,0)-(200,200) holds below (0,0)-(100,100) and above (50,50)-(150,150), the
// latter optionally inside a pass op.
struct Siblings {
  // Checks pointer routing through small scenes. Siblings holds three handlers that take every
  // pointer kind: outer on a 200x200 clip, below at (0,0)-(100,100) and above at
  // (50,50)-(150,150), with above optionally inside a pass op. Most tests lay out a scene twice
  // and clear what was recorded, so only the events under test remain. They then queue pointer
  // events and compare each handler's received kinds with what the hit walk, enter/leave tracking,
  // grabs and scroll sharing produce.
  Handler outer{"outer"}, below{"below"}, above{"above"};
  Siblings() {
    for (Handler* h : {&outer, &below, &above})
      WantPointer(*h, kAllKinds);
  }
  // above is emitted after below, so it is on top. outer's handler node sits in the clip area, so
  // a walk from above's node reaches it through next.
  std::function<void(op::Ops&)> Build(bool pass) {
    return [this, pass](op::Ops& o) {
      clip::Stack s = clip::Rect(Rect(0, 0, 200, 200)).Push(o);
      event::Op(o, outer.tag());
      Area(o, Rect(0, 0, 100, 100), below);
      std::optional<pointer::PassStack> ps;
      // With pass, above's handler node gets pass-through, and the hit walk continues to nodes
      // beneath it.
      if (pass) ps = pointer::PassOp{}.Push(o);
      Area(o, Rect(50, 50, 150, 150), above);
      if (ps) ps->Pop();
      s.Pop();
    };
  }
  void Clear() {
    for (Handler* h : {&outer, &below, &above})
      h->got.clear();
  }
};

TEST_F(RouterTest, PressReachesTheTopmostAreaAndItsContainers) {
  Siblings s;
  Layout(s.Build(false), {&s.outer, &s.below, &s.above});
  // The first layout's Cancel arrives once; the repeated layout below brings nothing new.
  EXPECT_EQ(s.above.TakeKinds(), V{"Cancel"}) << "initial cancel, once";
  s.Clear();
  Layout(s.Build(false), {&s.outer, &s.below, &s.above});
  EXPECT_TRUE(s.above.got.empty());
  // (60,60) lies in both below and above. above has no pass-through, so the walk follows its next
  // link past below's closed area to outer; below gets nothing. With two handlers, the press is
  // not marked grabbed.
  router_.Queue(Mouse(pointer::kPress, 60, 60));
  AskAll({&s.outer, &s.below, &s.above});
  EXPECT_EQ(s.above.TakeKinds(), (V{"Enter", "Press"}));
  EXPECT_EQ(s.outer.TakeKinds(), (V{"Enter", "Press"}));
  EXPECT_EQ(s.below.TakeKinds(), V{});
}

TEST_F(RouterTest, PassLetsPressReachAreasBeneath) {
  Siblings s;
  Layout(s.Build(true), {&s.outer, &s.below, &s.above});
  Layout(s.Build(true), {&s.outer, &s.below, &s.above});
  s.Clear();
  // above's pass-through lets the walk step to the previous index and reach below. below blocks,
  // and its next link leads to outer, so all three are hit in top-down order.
  router_.Queue(Mouse(pointer::kPress, 60, 60));
  AskAll({&s.outer, &s.below, &s.above});
  EXPECT_EQ(s.above.TakeKinds(), (V{"Enter", "Press"}));
  EXPECT_EQ(s.below.TakeKinds(), (V{"Enter", "Press"}));
  EXPECT_EQ(s.outer.TakeKinds(), (V{"Enter", "Press"}));
}

TEST_F(RouterTest, MovingBetweenHandlersLeavesThenEnters) {
  Handler a{"a"}, b{"b"}, deaf{"deaf"};
  WantPointer(a, kAllKinds);
  WantPointer(b, kAllKinds);
  WantPointer(deaf, pointer::kMove);  // no Enter or Leave
  auto build = [&](op::Ops& o) {
    Area(o, Rect(0, 0, 50, 50), a);
    Area(o, Rect(50, 0, 100, 50), b);
    // deaf is entered and left like the others; only its filter hides those events.
    Area(o, Rect(0, 60, 100, 100), deaf);
  };
  Layout(build, {&a, &b, &deaf});
  Layout(build, {&a, &b, &deaf});
  a.got.clear();
  b.got.clear();
  router_.Queue(Mouse(pointer::kMove, 10, 10));
  router_.Queue(Mouse(pointer::kMove, 60, 10));
  AskAll({&a, &b});
  // The second move leaves a and enters b; Leave is queued before Enter.
  EXPECT_EQ(a.TakeKinds(), (V{"Enter", "Move", "Leave"}));
  EXPECT_EQ(b.TakeKinds(), (V{"Enter", "Move"}));

  // Moving from b to deaf and back: b gets Leave, then Enter and Move on its return, while deaf's
  // Enter and Leave are dropped by its filter.
  router_.Queue(Mouse(pointer::kMove, 10, 70));
  router_.Queue(Mouse(pointer::kMove, 60, 10));
  AskAll({&a, &b, &deaf});
  EXPECT_EQ(deaf.TakeKinds(), V{"Move"}) << "entered, but its filter has no Enter or Leave";
  EXPECT_EQ(b.TakeKinds(), (V{"Leave", "Enter", "Move"}));
}

TEST_F(RouterTest, TouchEntersOnlyWhilePressed) {
  Handler h{"h"};
  WantPointer(h, kAllKinds);
  auto build = [&](op::Ops& o) { Area(o, Rect(0, 0, 50, 50), h); };
  Layout(build, {&h});
  Layout(build, {&h});
  h.got.clear();
  // An unpressed touch skips hit testing, and no record is kept because it is unpressed with
  // nothing entered.
  router_.Queue(Touch(pointer::kMove, 10, 10));
  h.Ask(src_);
  EXPECT_EQ(h.TakeKinds(), V{}) << "a touch without a press is under no handler";
  // The press enters and presses, and the move while pressed becomes Drag. The release is
  // delivered first; then the unpressed touch skips hit testing and leaves h.
  router_.Queue(Touch(pointer::kPress, 10, 10));
  router_.Queue(Touch(pointer::kMove, 12, 10));
  router_.Queue(Touch(pointer::kRelease, 12, 10));
  h.Ask(src_);
  const std::vector<pointer::Event> evs = h.TakePointer();
  ASSERT_EQ(evs.size(), 5u);
  EXPECT_EQ(evs[0].Kind, pointer::kEnter);
  EXPECT_EQ(evs[1].Kind, pointer::kPress);
  EXPECT_EQ(evs[2].Kind, pointer::kDrag);
  EXPECT_EQ(evs[3].Kind, pointer::kRelease);
  EXPECT_EQ(evs[4].Kind, pointer::kLeave) << "a touch release leaves every handler";
  // The record is gone: a new frame brings no Enter.
  Layout(build, {&h});
  EXPECT_EQ(h.TakeKinds(), V{});
}

TEST_F(RouterTest, DragKeepsThePressedHandlers) {
  Handler a{"a"}, b{"b"};
  WantPointer(a, kAllKinds);
  WantPointer(b, kAllKinds);
  auto build = [&](op::Ops& o) {
    Area(o, Rect(0, 0, 50, 50), a);
    Area(o, Rect(50, 0, 100, 50), b);
  };
  Layout(build, {&a, &b});
  Layout(build, {&a, &b});
  a.got.clear();
  b.got.clear();
  // a is the press's only handler, so the press is grabbed. During the move to (70,10) the
  // handlers stay {a}: a is no longer hit, so it gets Leave before the Drag, and b is not
  // considered until the release unpresses and hit-tests again.
  router_.Queue(Mouse(pointer::kPress, 10, 10));
  router_.Queue(Mouse(pointer::kMove, 70, 10));
  router_.Queue(Mouse(pointer::kRelease, 70, 10));
  AskAll({&a, &b});
  const std::vector<pointer::Event> evs = a.TakePointer();
  ASSERT_EQ(evs.size(), 5u);
  EXPECT_EQ(evs[0].Kind, pointer::kEnter);
  EXPECT_EQ(evs[1].Kind, pointer::kPress);
  EXPECT_EQ(evs[1].Priority, pointer::kGrabbed) << "the only handler of the press";
  EXPECT_EQ(evs[2].Kind, pointer::kLeave);
  EXPECT_EQ(evs[3].Kind, pointer::kDrag);
  // With no transform, a's coordinates equal window coordinates even outside a.
  EXPECT_EQ(evs[3].Position, f32::Pt(70, 10));
  EXPECT_EQ(evs[4].Kind, pointer::kRelease);
  EXPECT_EQ(evs[4].Priority, pointer::kGrabbed);
  EXPECT_EQ(b.TakeKinds(), V{"Enter"}) << "entered only after the release";
}

TEST_F(RouterTest, GrabCancelsTheOtherHandlers) {
  Siblings s;
  Layout(s.Build(true), {&s.outer, &s.below, &s.above});
  Layout(s.Build(true), {&s.outer, &s.below, &s.above});
  s.Clear();
  router_.Queue(Mouse(pointer::kPress, 60, 60));
  // below grabs while handling its press, before the others have asked.
  s.below.Ask(src_);
  // The grab cancels the other handlers and removes them from the pointer's handlers and entered
  // lists, leaving below as the sole handler.
  src_.Execute(pointer::GrabCmd{.Tag = s.below.tag(), .ID = 0});
  AskAll({&s.outer, &s.above});
  // Their Enter and Press were queued before the grab, so Cancel follows them.
  EXPECT_EQ(s.above.TakeKinds(), (V{"Enter", "Press", "Cancel"}));
  EXPECT_EQ(s.outer.TakeKinds(), (V{"Enter", "Press", "Cancel"}));
  s.Clear();
  // With only below left, the drag reaches below alone and is marked grabbed; the others get no
  // Leave because they were removed from entered.
  router_.Queue(Mouse(pointer::kMove, 70, 70));
  AskAll({&s.outer, &s.below, &s.above});
  EXPECT_EQ(s.above.TakeKinds(), V{});
  EXPECT_EQ(s.outer.TakeKinds(), V{});
  const std::vector<pointer::Event> evs = s.below.TakePointer();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].Kind, pointer::kDrag);
  EXPECT_EQ(evs[0].Priority, pointer::kGrabbed);
}

TEST_F(RouterTest, ScrollIsSharedAlongTheHitOrder) {
  Handler outer{"outer"}, inner{"inner"};
  // inner takes at most 10 vertically and outer up to 100; neither has a horizontal range.
  WantPointer(outer, pointer::kScroll, {0, 100});
  WantPointer(inner, pointer::kScroll, {0, 10});
  auto build = [&](op::Ops& o) {
    clip::Stack s = clip::Rect(Rect(0, 0, 100, 100)).Push(o);
    event::Op(o, outer.tag());
    Area(o, Rect(10, 10, 50, 50), inner);
    s.Pop();
  };
  Layout(build, {&outer, &inner});
  Layout(build, {&outer, &inner});
  // 30 down: inner is hit first and takes 10, leaving 20 for outer.
  router_.Queue(Wheel(20, 20, 0, 30));
  // A zero scroll stops delivery before any handler.
  router_.Queue(Wheel(20, 20, 0, 0));
  router_.Queue(Wheel(20, 20, 5, 0));  // no horizontal range anywhere
  AskAll({&outer, &inner});
  // A zero scroll reaches nobody; one beyond every range reaches each with nothing.
  const std::vector<pointer::Event> in = inner.TakePointer(), out = outer.TakePointer();
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].Scroll, f32::Pt(0, 10));
  EXPECT_EQ(in[1].Scroll, f32::Pt(0, 0));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Scroll, f32::Pt(0, 20));
  EXPECT_EQ(out[1].Scroll, f32::Pt(0, 0));
}

TEST_F(RouterTest, LayoutChangesUnderARestingMouseEnterAndLeave) {
  Handler a{"a"}, b{"b"};
  WantPointer(a, kAllKinds);
  WantPointer(b, kAllKinds);
  Layout([&](op::Ops& o) { Area(o, Rect(0, 0, 50, 50), a); }, {&a, &b});
  Layout([&](op::Ops& o) { Area(o, Rect(0, 0, 50, 50), a); }, {&a, &b});
  a.got.clear();
  b.got.clear();
  router_.Queue(Mouse(pointer::kMove, 10, 10));
  router_.Queue(Mouse(pointer::kMove, 80, 80));  // rests over nothing: no record
  AskAll({&a, &b});
  a.got.clear();
  // The layout change replays nothing for the mouse, because its record was dropped when it came
  // to rest over nothing.
  Layout([&](op::Ops& o) { Area(o, Rect(0, 0, 100, 100), b); }, {&a, &b});
  AskAll({&a, &b});
  EXPECT_EQ(b.TakeKinds(), V{}) << "no pointer record, no Enter until the next event";

  router_.Queue(Mouse(pointer::kMove, 10, 10));
  AskAll({&a, &b});
  EXPECT_EQ(b.TakeKinds(), (V{"Enter", "Move"}));
  auto both = [&](op::Ops& o) {
    Area(o, Rect(0, 0, 100, 100), b);
    // a's handler comes after b's area and sits in a clip without pass-through. Replaying the last
    // Move hits a first, and its next link skips b's closed area. The clip area carries the
    // pointer cursor.
    clip::Stack s = clip::Rect(Rect(0, 0, 50, 50)).Push(o);
    pointer::kCursorPointer.Add(o);
    event::Op(o, a.tag());
    s.Pop();
  };
  Layout(both, {&a, &b});
  Layout(both, {&a, &b});
  EXPECT_EQ(a.TakeKinds(), V{"Enter"}) << "the new area under the resting mouse";
  EXPECT_EQ(b.TakeKinds(), V{"Leave"}) << "covered by a, which has no pass-through";
  EXPECT_EQ(router_.Cursor(), pointer::kCursorPointer);
  // With a removed, the replay hits b again, and the cursor falls back to default since no area
  // under the point sets one.
  Layout([&](op::Ops& o) { Area(o, Rect(0, 0, 100, 100), b); }, {&a, &b});
  Layout([&](op::Ops& o) { Area(o, Rect(0, 0, 100, 100), b); }, {&a, &b});
  EXPECT_EQ(a.TakeKinds(), V{"Leave"});
  EXPECT_EQ(b.TakeKinds(), V{"Enter"});
  EXPECT_EQ(router_.Cursor(), pointer::kCursorDefault);
}

TEST_F(RouterTest, HitTestsEdgesEllipsesAndTransforms) {
  Handler r{"rect"}, e{"ellipse"};
  // Only presses and cancels are wanted, so each press/release pair adds at most one event.
  WantPointer(r, pointer::kPress | pointer::kCancel);
  WantPointer(e, pointer::kPress | pointer::kCancel);
  auto build = [&](op::Ops& o) {
    // r's area is offset by 100, so window (109.9,9.9) is local (9.9,9.9) and (100,0) is local
    // (0,0); (110,5) and (105,10) fall on the excluded right and bottom edges.
    op::TransformStack t = op::Offset({100, 0}).Push(o);
    Area(o, Rect(0, 0, 10, 10), r);
    t.Pop();
    // For the ellipse in (0,20)-(40,40), (2,22) is outside near the box corner, (20,30) is the
    // centre and (0.5,30) is just inside on the left.
    clip::Stack s = clip::Ellipse(Rect(0, 20, 40, 40)).Push(o);
    event::Op(o, e.tag());
    s.Pop();
  };
  Layout(build, {&r, &e});
  Layout(build, {&r, &e});
  r.got.clear();
  e.got.clear();
  for (f32::Point p : {f32::Pt(110, 5), f32::Pt(105, 10), f32::Pt(109.9f, 9.9f), f32::Pt(100, 0),
                       f32::Pt(2, 22), f32::Pt(20, 30), f32::Pt(0.5f, 30)}) {
    router_.Queue(Mouse(pointer::kPress, p.X, p.Y));
    router_.Queue(Mouse(pointer::kRelease, p.X, p.Y));
  }
  AskAll({&r, &e});
  const std::vector<pointer::Event> rs = r.TakePointer(), es = e.TakePointer();
  ASSERT_EQ(rs.size(), 2u) << "right and bottom edges are outside";
  EXPECT_NEAR(rs[0].Position.X, 9.9f, 1e-4) << "in the area's own coordinates";
  EXPECT_EQ(rs[1].Position, f32::Pt(0, 0));
  ASSERT_EQ(es.size(), 2u) << "the ellipse's bounding-box corner is outside";
  EXPECT_EQ(es[0].Position, f32::Pt(20, 30));
  EXPECT_EQ(es[1].Position, f32::Pt(0.5f, 30));
}

TEST_F(RouterTest, CancelDropsEveryPointer) {
  Handler a{"a"}, quiet{"quiet"};
  WantPointer(a, kAllKinds);
  WantPointer(quiet, pointer::kPress);
  auto build = [&](op::Ops& o) {
    Area(o, Rect(0, 0, 50, 50), a);
    Area(o, Rect(60, 0, 100, 50), quiet);
  };
  Layout(build, {&a, &quiet});
  Layout(build, {&a, &quiet});
  a.got.clear();
  router_.Queue(Mouse(pointer::kPress, 10, 10));
  // The cancel clears every pointer record, so the release starts a new unpressed record. It is
  // delivered to no handler, and then its hit test enters a.
  router_.Queue(pointer::Event{.Kind = pointer::kCancel});
  router_.Queue(Mouse(pointer::kRelease, 10, 10));
  AskAll({&a, &quiet});
  EXPECT_EQ(a.TakeKinds(), (V{"Enter", "Press", "Cancel", "Enter"}))
      << "after the cancel the release comes from a fresh, unpressed pointer";
  EXPECT_EQ(quiet.TakeKinds(), V{});
}

TEST_F(RouterTest, ActionAtFindsTheTopmostActionArea) {
  auto build = [&](op::Ops& o) {
    clip::Stack s = clip::Rect(Rect(0, 0, 100, 30)).Push(o);
    // Each action is set on the current clip area; the close area lies inside the move area.
    system::ActionInputOp{system::kActionMove}.Add(o);
    clip::Stack b = clip::Rect(Rect(80, 0, 100, 30)).Push(o);
    system::ActionInputOp{system::kActionClose}.Add(o);
    b.Pop();
    s.Pop();
  };
  Layout(build, {});
  // At (90,10) the inner area's node is met first in the walk, so Close beats Move. At (10,40)
  // only the root area remains, and it has no action.
  EXPECT_EQ(router_.ActionAt({10, 10}), std::pair(system::kActionMove, true));
  EXPECT_EQ(router_.ActionAt({90, 10}), std::pair(system::kActionClose, true));
  EXPECT_FALSE(router_.ActionAt({10, 40}).second);
}

void QueueDrag() {
  // Queuing a Drag reaches Push's kind check, which panics with the message the death test
  // expects.
  Router r;
  r.Queue(pointer::Event{.Kind = pointer::kDrag});
}

TEST(RouterDeathTest, RejectsRouterMadeKinds) {
  EXPECT_DEATH(QueueDrag(), "unsupported pointer event type");
}

}  // namespace
}  // namespace qelui::input::testing
