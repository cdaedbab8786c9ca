// Key input: key names, modifiers and states, key, edit, focus and input-method
// events, the key and focus filters, the focus, soft-keyboard, selection and snippet
// commands, and the input hint op.
#ifndef PLOVIK_QELUI_IO_KEY_KEY_H_
#define PLOVIK_QELUI_IO_KEY_KEY_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "qelui/f32/f32.h"
#include "qelui/image/geom.h"
#include "qelui/io/event/event.h"
#include "qelui/op/op.h"

namespace qelui::key {

// A key's name: printable keys by their character (letters upper case), others below.
using Name = std::string;

inline constexpr std::string_view kNameLeftArrow = "←";
inline constexpr std::string_view kNameRightArrow = "→";
inline constexpr std::string_view kNameUpArrow = "↑";
inline constexpr std::string_view kNameDownArrow = "↓";
inline constexpr std::string_view kNameReturn = "⏎";
inline constexpr std::string_view kNameEnter = "⌤";
inline constexpr std::string_view kNameEscape = "⎋";
inline constexpr std::string_view kNameHome = "⇱";
inline constexpr std::string_view kNameEnd = "⇲";
inline constexpr std::string_view kNamePageUp = "⇞";
inline constexpr std::string_view kNamePageDown = "⇟";
inline constexpr std::string_view kNameDeleteBackward = "⌫";
inline constexpr std::string_view kNameDeleteForward = "⌦";
inline constexpr std::string_view kNameTab = "Tab";
inline constexpr std::string_view kNameSpace = "Space";
inline constexpr std::string_view kNameInsert = "Insert";
inline constexpr std::string_view kNameShift = "Shift";
inline constexpr std::string_view kNameCtrl = "Ctrl";
inline constexpr std::string_view kNameAlt = "Alt";
inline constexpr std::string_view kNameSuper = "Super";
inline constexpr std::string_view kNameCommand = "⌘";
inline constexpr std::string_view kNameF1 = "F1";
inline constexpr std::string_view kNameF2 = "F2";
inline constexpr std::string_view kNameF3 = "F3";
inline constexpr std::string_view kNameF4 = "F4";
inline constexpr std::string_view kNameF5 = "F5";
inline constexpr std::string_view kNameF6 = "F6";
inline constexpr std::string_view kNameF7 = "F7";
inline constexpr std::string_view kNameF8 = "F8";
inline constexpr std::string_view kNameF9 = "F9";
inline constexpr std::string_view kNameF10 = "F10";
inline constexpr std::string_view kNameF11 = "F11";
inline constexpr std::string_view kNameF12 = "F12";

// A set of modifier keys.
struct Modifiers {
  uint32_t value = 0;

  // Every bit of `m` is set here (so everything contains the empty set).
  constexpr bool Contain(Modifiers m) const { return (value & m.value) == m.value; }
  // The names of the set bits joined by "-"; empty for none.
  std::string String() const;
  constexpr Modifiers operator|(Modifiers m) const { return {value | m.value}; }
  constexpr Modifiers operator&(Modifiers m) const { return {value & m.value}; }
  constexpr Modifiers operator~() const { return {~value}; }
  friend constexpr bool operator==(const Modifiers&, const Modifiers&) = default;
};

inline constexpr Modifiers kModCtrl{1};
inline constexpr Modifiers kModCommand{2};
inline constexpr Modifiers kModShift{4};
inline constexpr Modifiers kModAlt{8};
inline constexpr Modifiers kModSuper{16};
// The shortcut modifier of this platform.
inline constexpr Modifiers kModShortcut = kModCtrl;

struct State {
  uint8_t value = 0;
  // "Press" or "Release"; stops with "invalid State" otherwise.
  std::string_view String() const;
  friend constexpr bool operator==(const State&, const State&) = default;
};

inline constexpr State kPress{0};
inline constexpr State kRelease{1};

// A range of text in code points.
struct Range {
  int Start = 0, End = 0;
  friend constexpr bool operator==(const Range&, const Range&) = default;
};

struct Caret {
  f32::Point Pos{};
  float Ascent = 0, Descent = 0;
  friend constexpr bool operator==(const Caret&, const Caret&) = default;
};

struct Snippet {
  key::Range Range{};
  std::string Text{};
  friend bool operator==(const Snippet&, const Snippet&) = default;
};

struct Event {
  key::Name Name{};
  key::Modifiers Modifiers{};
  key::State State{};
  void ImplementsEvent() const {}
  friend bool operator==(const Event&, const Event&) = default;
};

// Replace `Range` of the editor's text by `Text`.
struct EditEvent {
  key::Range Range{};
  std::string Text{};
  void ImplementsEvent() const {}
};

// The handler gained (true) or lost the keyboard focus.
struct FocusEvent {
  bool Focus = false;
  void ImplementsEvent() const {}
};

// The range being composed by an input method; (-1, -1) for none.
struct CompositionEvent {
  int Start = 0, End = 0;
  void ImplementsEvent() const {}
};

// The range of text the input method wants to see.
struct SnippetEvent {
  int Start = 0, End = 0;
  void ImplementsEvent() const {}
};

// The new selection.
struct SelectionEvent {
  int Start = 0, End = 0;
  void ImplementsEvent() const {}
};

// Which key events a handler wants: `Focus` empty or the focused handler; `Name` equal
// (an empty name matches every key except system keys); every `Required` modifier held
// and nothing outside `Required` and `Optional`.
struct Filter {
  event::Tag Focus{};
  key::Modifiers Required{}, Optional{};
  key::Name Name{};
  void ImplementsFilter() const {}
};

// The handler can take the keyboard focus and receives focus and editing events.
struct FocusFilter {
  event::Tag Target{};
  void ImplementsFilter() const {}
};

// Gives the keyboard focus to `Tag`; the empty tag leaves no handler focused.
struct FocusCmd {
  event::Tag Tag{};
  void ImplementsCommand() const {}
};

struct SoftKeyboardCmd {
  bool Show = false;
  void ImplementsCommand() const {}
};

// An editor reports its selection, caret and the bounds of the composed text.
struct SelectionCmd {
  event::Tag Tag{};
  key::Range Range{};
  key::Caret Caret{};
  image::Rectangle CompositionBounds{};
  void ImplementsCommand() const {}
};

// An editor reports text around its selection for the input method.
struct SnippetCmd {
  event::Tag Tag{};
  key::Snippet Snippet{};
  void ImplementsCommand() const {}
};

enum class InputHint : uint8_t {
  kHintAny = 0,
  kHintText,
  kHintNumeric,
  kHintEmail,
  kHintURL,
  kHintTelephone,
  kHintPassword,
};

struct InputHintOp {
  event::Tag Tag{};
  InputHint Hint = InputHint::kHintAny;
  // Writes a KeyInputHint op (214, hint; the tag as reference).
  void Add(op::Ops& o) const;
};

enum class FocusDirection : int {
  kFocusRight = 0,
  kFocusLeft,
  kFocusUp,
  kFocusDown,
  kFocusForward,
  kFocusBackward,
};

}  // namespace qelui::key

#endif  // PLOVIK_QELUI_IO_KEY_KEY_H_
