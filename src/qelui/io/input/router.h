// The input router: the window queues its events and hands over each rendered frame's
// operation list; widgets read their events and execute commands through a `Source`.
// The router tracks input areas and handlers declared by the list, routes pointer
// events by hit testing (pass-through, grabs, enter/leave, scroll splitting), key
// events by focus and key filters, and keeps the clipboard queue and editor state.
// Everything runs on the window's task; nothing is locked.
#ifndef PLOVIK_QELUI_IO_INPUT_ROUTER_H_
#define PLOVIK_QELUI_IO_INPUT_ROUTER_H_

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qelui/f32/f32.h"
#include "qelui/image/geom.h"
#include "qelui/io/clipboard/clipboard.h"
#include "qelui/io/event/event.h"
#include "qelui/io/key/key.h"
#include "qelui/io/pointer/pointer.h"
#include "qelui/io/semantic/semantic.h"
#include "qelui/io/system/system.h"
#include "qelui/io/transfer/transfer.h"
#include "qelui/op/op.h"

namespace qelui::input {

// The filters a handler can ask for events with.
using Filter = std::variant<key::Filter, key::FocusFilter, pointer::Filter, transfer::SourceFilter,
                            transfer::TargetFilter>;

// The commands a handler can execute.
using Command = std::variant<key::FocusCmd, key::SoftKeyboardCmd, key::SelectionCmd,
                             key::SnippetCmd, op::InvalidateCmd, clipboard::WriteCmd,
                             clipboard::ReadCmd, pointer::GrabCmd, transfer::OfferCmd>;

// Wraps an event that the window offers to the widgets before using it itself (Tab and
// Shift+Tab): a key event so wrapped reaches only a filter naming that key.
struct SystemEvent {
  event::Event Event{};
  void ImplementsEvent() const {}
};

// The soft-keyboard request.
struct TextInputState {
  uint8_t value = 0;
  // "Keep", "Close" or "Open"; stops with "unexpected value" otherwise.
  std::string_view String() const;
  friend constexpr bool operator==(const TextInputState&, const TextInputState&) = default;
};

inline constexpr TextInputState kTextInputKeep{0};
inline constexpr TextInputState kTextInputClose{1};
inline constexpr TextInputState kTextInputOpen{2};

// The focused editor as it last reported itself, for input methods.
struct EditorState {
  struct SelectionState {
    // From the editor's coordinates to window pixels.
    f32::Affine2D Transform{};
    key::Range Range{};
    key::Caret Caret{};
    image::Rectangle CompositionBounds{};
    friend bool operator==(const SelectionState&, const SelectionState&) = default;
  };
  SelectionState Selection{};
  key::Snippet Snippet{};
  friend bool operator==(const EditorState&, const EditorState&) = default;
};

using SemanticID = uint64_t;

// What the semantic ops of one area say about it.
struct SemanticDesc {
  semantic::ClassOp Class{};
  std::string Description{};
  std::string Label{};
  bool Selected = false;
  bool Disabled = false;
  // The area's bounds in window pixels.
  image::Rectangle Bounds{};
  friend bool operator==(const SemanticDesc&, const SemanticDesc&) = default;
};

// One node of the semantic tree. `Children` hold the direct children with their ids and
// descriptions (their own `Children` are left empty; each is listed as a node too).
struct SemanticNode {
  SemanticID ID = 0;
  SemanticID ParentID = 0;
  std::vector<SemanticNode> Children{};
  SemanticDesc Desc{};
  int areaIdx = 0;
};

class Source;

// A clipboard write that a widget asked for.
struct ClipboardWrite {
  std::string Type{};
  std::string Data{};
};

class Router {
 public:
  struct Impl;

  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // A source on this router, not disabled. Sources stay valid while the router lives.
  input::Source Source();
  // Queues window events in order: pointer, key, editing, focus and data events; a
  // `SystemEvent` is unwrapped and queued as a system event. Any other event type
  // stops the program with "unknown event type".
  void Queue(const event::Event& e);
  void Queue(std::initializer_list<event::Event> events);
  // Takes the operation list of the frame just rendered: rebuilds handlers, input
  // areas, the Tab order and the semantic tree, runs postponed commands, replays
  // postponed events and updates the pointer and key state for the new areas.
  void Frame(const op::Ops& frame);
  void Frame(const ops::Ops& frame);

  // (zero time, true) while undelivered events wait; else the earliest time asked for
  // by an `op::InvalidateCmd` and whether one was asked for, which is then forgotten.
  std::pair<std::chrono::steady_clock::time_point, bool> WakeupTime();
  // The pending soft-keyboard request, which then becomes Keep.
  input::TextInputState TextInputState();
  // The focused handler's input hint and whether it differs from the last one returned.
  std::pair<key::InputHint, bool> TextInputHint();
  // The focused editor's state, with the transform of its input area.
  input::EditorState EditorState() const;
  // Takes the clipboard write a widget asked for, if any.
  std::optional<ClipboardWrite> WriteClipboard();
  // Whether the last clipboard write was marked sensitive.
  bool ClipboardSensitive() const;
  // Whether a widget asked to read the clipboard since the last call.
  bool ClipboardRequested();
  // The cursor the current pointer area asks for.
  pointer::Cursor Cursor() const;
  // Moves the keyboard focus along the Tab order (Forward and Backward only).
  void MoveFocus(key::FocusDirection dir);
  // Scrolls the focused handler's area into `viewport` (window pixels).
  void RevealFocus(image::Rectangle viewport);
  // Delivers a scroll of `dist` to the focused handler's area.
  void ScrollFocus(image::Point dist);
  // Delivers a press and a release of the primary button at the centre of the focused
  // handler's area.
  void ClickFocus();
  // The window action of the topmost area under `p` that has one.
  std::pair<system::Action, bool> ActionAt(f32::Point p) const;
  // Appends the last frame's semantic tree, root first.
  std::vector<SemanticNode> AppendSemantics(std::vector<SemanticNode> nodes) const;
  // The semantic node under `p`.
  std::pair<SemanticID, bool> SemanticAt(f32::Point p) const;

 private:
  std::unique_ptr<Impl> impl_{};
};

// A widget's handle on the router; the zero value has no router and delivers nothing.
class Source {
 public:
  Source() = default;

  // The next event matching one of `filters`, or nothing when none is left (at once
  // for a disabled or router-less source).
  std::optional<event::Event> Event(std::initializer_list<Filter> filters) const {
    return Event(std::span<const Filter>(filters.begin(), filters.size()));
  }
  std::optional<event::Event> Event(std::span<const Filter> filters) const;
  // Hands `c` to the router; dropped by a disabled or router-less source.
  void Execute(const Command& c) const;
  bool Enabled() const { return r_ != nullptr && !disabled_; }
  // The same source, disabled.
  Source Disabled() const {
    Source s = *this;
    s.disabled_ = true;
    return s;
  }
  // Whether `tag` holds the keyboard focus (false when not enabled).
  bool Focused(event::Tag tag) const;

 private:
  friend class Router;
  explicit Source(Router::Impl* r) : r_(r) {}
  Router::Impl* r_ = nullptr;
  bool disabled_ = false;
};

}  // namespace qelui::input

#endif  // PLOVIK_QELUI_IO_INPUT_ROUTER_H_
