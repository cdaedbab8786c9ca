// Test scaffolding for router scenarios: handlers that drain their events, a fixture
// that lays out frames, and short constructors for window events.
#ifndef PLOVIK_QELUI_IO_INPUT_ROUTER_TESTING_H_
#define PLOVIK_QELUI_IO_INPUT_ROUTER_TESTING_H_

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelui/io/input/router.h"
#include "qelui/op/clip/clip.h"

namespace qelui::input::testing {

// A handler whose tag is its own address; `Ask` drains its events like a widget does.
struct Handler {
  std::string name{};
  std::vector<Filter> filters{};
  std::vector<event::Event> got{};

  event::Tag tag() const { return this; }
  void Ask(const input::Source& s) {
    while (std::optional<event::Event> e = s.Event(filters))
      got.push_back(*e);
  }
  // The pointer events received since the last call.
  std::vector<pointer::Event> TakePointer() {
    std::vector<pointer::Event> out;
    for (const event::Event& e : got) {
      if (const auto* p = e.As<pointer::Event>()) out.push_back(*p);
    }
    got.clear();
    return out;
  }
  // The kinds of the pointer events received since the last call, as text.
  std::vector<std::string> TakeKinds() {
    std::vector<std::string> out;
    for (const pointer::Event& p : TakePointer())
      out.push_back(p.Kind.String());
    return out;
  }
  // The focus events received since the last call: "+" gained, "-" lost.
  std::string TakeFocus() {
    std::string out;
    for (const event::Event& e : got) {
      if (const auto* f = e.As<key::FocusEvent>()) out += f->Focus ? "+" : "-";
    }
    got.clear();
    return out;
  }
};

// Sets the pointer filter of `h` (its tag is only known once `h` has its address).
inline void WantPointer(Handler& h, pointer::Kind kinds, pointer::ScrollRange sy = {},
                        pointer::ScrollRange sx = {}) {
  h.filters.push_back(
      pointer::Filter{.Target = h.tag(), .Kinds = kinds, .ScrollX = sx, .ScrollY = sy});
}

inline void WantFocus(Handler& h) {
  h.filters.emplace_back(std::in_place_type<key::FocusFilter>, key::FocusFilter{.Target = h.tag()});
}

inline const pointer::Kind kAllKinds = pointer::kPress | pointer::kRelease | pointer::kMove |
                                       pointer::kDrag | pointer::kEnter | pointer::kLeave |
                                       pointer::kCancel;

inline pointer::Event Mouse(pointer::Kind kind, float x, float y) {
  return pointer::Event{.Kind = kind, .Source = pointer::kMouse, .Position = {x, y}};
}

inline pointer::Event Touch(pointer::Kind kind, float x, float y, pointer::ID id = 0) {
  return pointer::Event{
      .Kind = kind, .Source = pointer::kTouch, .PointerID = id, .Position = {x, y}};
}

inline pointer::Event Wheel(float x, float y, float dx, float dy) {
  return pointer::Event{
      .Kind = pointer::kScroll, .Source = pointer::kMouse, .Position = {x, y}, .Scroll = {dx, dy}};
}

// Declares `h` as the input handler of rectangle `r`.
inline void Area(op::Ops& o, image::Rectangle r, const Handler& h) {
  clip::Stack s = clip::Rect(r).Push(o);
  event::Op(o, h.tag());
  s.Pop();
}

class RouterTest : public ::testing::Test {
 protected:
  // One layout pass: `build` writes the frame, every handler asks for its events, and
  // the router takes the frame.
  void Layout(const std::function<void(op::Ops&)>& build, std::initializer_list<Handler*> hs) {
    ops_.Reset();
    build(ops_);
    AskAll(hs);
    router_.Frame(ops_);
  }
  void AskAll(std::initializer_list<Handler*> hs) {
    for (Handler* h : hs)
      h->Ask(src_);
  }

  Router router_;
  input::Source src_ = router_.Source();
  op::Ops ops_;
};

}  // namespace qelui::input::testing

#endif  // PLOVIK_QELUI_IO_INPUT_ROUTER_TESTING_H_
