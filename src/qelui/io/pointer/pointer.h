// Pointer input: event kinds, sources, priorities and buttons, the pointer event and
// filter, the grab command, cursors, and the pass op that lets pointer events reach
// the areas beneath.
#ifndef PLOVIK_QELUI_IO_POINTER_POINTER_H_
#define PLOVIK_QELUI_IO_POINTER_POINTER_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "qelui/f32/f32.h"
#include "qelui/internal/ops/ops.h"
#include "qelui/io/event/event.h"
#include "qelui/io/key/key.h"
#include "qelui/op/op.h"

namespace qelui::pointer {

// A set of event kinds.
struct Kind {
  uint32_t value = 0;
  // "Cancel" alone, else the set kinds joined by "|"; stops with "unknown Type" for
  // bits above Scroll.
  std::string String() const;
  constexpr bool Contain(Kind k) const { return (value & k.value) == k.value; }
  constexpr Kind operator|(Kind k) const { return {value | k.value}; }
  constexpr Kind operator&(Kind k) const { return {value & k.value}; }
  friend constexpr bool operator==(const Kind&, const Kind&) = default;
};

inline constexpr Kind kCancel{1};
inline constexpr Kind kPress{2};
inline constexpr Kind kRelease{4};
inline constexpr Kind kMove{8};
inline constexpr Kind kDrag{16};
inline constexpr Kind kEnter{32};
inline constexpr Kind kLeave{64};
inline constexpr Kind kScroll{128};

struct Source {
  uint8_t value = 0;
  // "Mouse" or "Touch"; stops with "unknown source" otherwise.
  std::string_view String() const;
  friend constexpr bool operator==(const Source&, const Source&) = default;
};

inline constexpr Source kMouse{0};
inline constexpr Source kTouch{1};

struct Priority {
  uint8_t value = 0;
  // "Shared" or "Grabbed"; stops with "unknown priority" otherwise.
  std::string_view String() const;
  friend constexpr bool operator==(const Priority&, const Priority&) = default;
};

inline constexpr Priority kShared{0};
// The handler is the only one left for the pointer.
inline constexpr Priority kGrabbed{1};

struct Buttons {
  uint8_t value = 0;
  constexpr bool Contain(Buttons b) const { return (value & b.value) == b.value; }
  // The names of the set buttons joined by "|".
  std::string String() const;
  constexpr Buttons operator|(Buttons b) const { return {static_cast<uint8_t>(value | b.value)}; }
  friend constexpr bool operator==(const Buttons&, const Buttons&) = default;
};

inline constexpr Buttons kButtonPrimary{1};
inline constexpr Buttons kButtonSecondary{2};
inline constexpr Buttons kButtonTertiary{4};
inline constexpr Buttons kButtonQuaternary{8};
inline constexpr Buttons kButtonQuinary{16};

// One pointer: the mouse, or one touch point.
using ID = uint16_t;

struct Event {
  pointer::Kind Kind{};
  pointer::Source Source{};
  ID PointerID = 0;
  pointer::Priority Priority{};
  // Since an arbitrary start.
  std::chrono::nanoseconds Time{0};
  // The buttons held after the event.
  pointer::Buttons Buttons{};
  // Window pixels when queued; the handler's own coordinates when delivered.
  f32::Point Position{};
  f32::Point Scroll{};
  key::Modifiers Modifiers{};
  void ImplementsEvent() const {}
  friend bool operator==(const Event&, const Event&) = default;
};

// The scroll distance a handler accepts on one axis.
struct ScrollRange {
  int Min = 0, Max = 0;
  // The smaller `Min` and the larger `Max`.
  constexpr ScrollRange Union(ScrollRange s) const {
    return {Min < s.Min ? Min : s.Min, Max > s.Max ? Max : s.Max};
  }
  friend constexpr bool operator==(const ScrollRange&, const ScrollRange&) = default;
};

// The pointer events a handler wants: the kinds, and how far it can still scroll.
struct Filter {
  event::Tag Target{};
  Kind Kinds{};
  ScrollRange ScrollX{}, ScrollY{};
  void ImplementsFilter() const {}
};

// Gives the pressed pointer `ID` to the handler `Tag` alone; the others get Cancel.
struct GrabCmd {
  event::Tag Tag{};
  pointer::ID ID = 0;
  void ImplementsCommand() const {}
};

// The cursor shown over an area.
struct Cursor {
  uint8_t value = 0;
  // The cursor's name; stops with "unknown Type" above 25.
  std::string_view String() const;
  // Sets the cursor of the current clip area (220, value).
  void Add(op::Ops& o) const;
  friend constexpr bool operator==(const Cursor&, const Cursor&) = default;
};

inline constexpr Cursor kCursorDefault{0};
inline constexpr Cursor kCursorNone{1};
inline constexpr Cursor kCursorText{2};
inline constexpr Cursor kCursorVerticalText{3};
inline constexpr Cursor kCursorPointer{4};
inline constexpr Cursor kCursorCrosshair{5};
inline constexpr Cursor kCursorAllScroll{6};
inline constexpr Cursor kCursorColResize{7};
inline constexpr Cursor kCursorRowResize{8};
inline constexpr Cursor kCursorGrab{9};
inline constexpr Cursor kCursorGrabbing{10};
inline constexpr Cursor kCursorNotAllowed{11};
inline constexpr Cursor kCursorWait{12};
inline constexpr Cursor kCursorProgress{13};
inline constexpr Cursor kCursorNorthWestResize{14};
inline constexpr Cursor kCursorNorthEastResize{15};
inline constexpr Cursor kCursorSouthWestResize{16};
inline constexpr Cursor kCursorSouthEastResize{17};
inline constexpr Cursor kCursorNorthSouthResize{18};
inline constexpr Cursor kCursorEastWestResize{19};
inline constexpr Cursor kCursorWestResize{20};
inline constexpr Cursor kCursorEastResize{21};
inline constexpr Cursor kCursorNorthResize{22};
inline constexpr Cursor kCursorSouthResize{23};
inline constexpr Cursor kCursorNorthEastSouthWestResize{24};
inline constexpr Cursor kCursorNorthWestSouthEastResize{25};

class PassStack {
 public:
  // Ends the pass-through; stops with the stack texts on misuse.
  void Pop();

 private:
  friend struct PassOp;
  PassStack(ops::Ops* o, ops::StackID id, uint32_t macro_id)
      : ops_(o), id_(id), macro_id_(macro_id) {}
  ops::Ops* ops_{};
  ops::StackID id_{};
  uint32_t macro_id_{};
};

// While pushed, pointer events also reach areas beneath the areas declared inside it.
struct PassOp {
  PassStack Push(op::Ops& o) const;
};

}  // namespace qelui::pointer

#endif  // PLOVIK_QELUI_IO_POINTER_POINTER_H_
