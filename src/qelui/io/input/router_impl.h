// The router's internal state: handler records and their filters, the input states
// kept in the change list, the pointer queue with its hit areas, the key queue and the
// clipboard queue. Included only by the router's own sources.
#ifndef PLOVIK_QELUI_IO_INPUT_ROUTER_IMPL_H_
#define PLOVIK_QELUI_IO_INPUT_ROUTER_IMPL_H_

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qelui/internal/ops/ops.h"
#include "qelui/io/input/router.h"

namespace qelui::input::internal {

using event::Tag;

struct PointerFilter {
  pointer::Kind kinds{};
  pointer::ScrollRange scroll_x{}, scroll_y{};
  std::vector<std::string> target_mimes{};

  void Add(const pointer::Filter& f);
  void Add(const transfer::TargetFilter& f);
  void Merge(const PointerFilter& o);
  bool Matches(const event::Event& e) const;
  bool Matches(const pointer::Event& e) const { return (e.Kind.value & ~kinds.value) == 0; }
  void Reset();
};

struct HandlerFilter {
  PointerFilter pointer{};
  bool focusable = false;

  // Adds one filter value; types other than focus, pointer and target filters are ignored.
  void Add(const Filter& f);
  void Merge(const HandlerFilter& o);
  bool Matches(const event::Event& e) const;
  void Reset();
};

struct PointerHandler {
  // 1 + the hit area of the handler's Input op this frame; 0 for none.
  int area_plus_one = 0;
  // The initial Cancel has been offered.
  bool setup = false;
};

struct KeyHandler {
  bool visible = false;
  // The initial FocusEvent has been offered.
  bool reset = false;
  key::InputHint hint = key::InputHint::kHintAny;
  int order_plus_one = 0;
  int dir_order = 0;
  f32::Affine2D trans{};
};

struct Handler {
  bool active = false;
  PointerHandler pointer{};
  KeyHandler key{};
  // Filters of the previous and the current layout pass.
  HandlerFilter filter{};
  // Filters of the current layout pass.
  HandlerFilter next_filter{};
  // Filters of this frame's `Event` calls that found nothing.
  HandlerFilter processed_filter{};
};

using Handlers = std::unordered_map<Tag, Handler, event::TagHash>;

// One event for one handler; key events travel with the empty tag.
struct TaggedEvent {
  event::Event event{};
  Tag tag{};
};

using TaggedEvents = std::vector<TaggedEvent>;

struct PointerInfo {
  pointer::ID id = 0;
  bool pressed = false;
  // While pressed, the handlers taking part in the press; else those under the pointer.
  std::vector<Tag> handlers{};
  pointer::Event last{};
  // The handlers the pointer is inside, in hit order.
  std::vector<Tag> entered{};
};

struct PointerState {
  pointer::Cursor cursor{};
  std::vector<PointerInfo> pointers{};
};

struct KeyState {
  Tag focus{};
  input::TextInputState state{};
  input::EditorState content{};
};

struct ClipboardState {
  std::vector<Tag> receivers{};
};

// States are plain values: several are alive at once in the change list, so every
// change builds new lists.
struct InputState {
  ClipboardState clipboard{};
  KeyState key{};
  PointerState pointer{};
};

struct StateChange {
  // The window event that caused the change; empty for commands and frames.
  event::Event event{};
  InputState state{};
  TaggedEvents events{};
};

template <typename S>
struct Changed {
  S state;
  TaggedEvents events{};
};

struct SemanticContent {
  bool valid = false;
  std::string label{}, description{};
  semantic::ClassOp cls{};
  bool selected = false;
  bool disabled = false;
};

struct AreaNode {
  f32::Affine2D trans{};
  f32::Affine2D inv{};  // trans inverted once, for hit tests
  uint8_t kind = 0;     // 0 rectangle, 1 ellipse
  image::Rectangle rect{};
  pointer::Cursor cursor{};
  int parent = -1;
  system::Action action{};
  SemanticContent semantic{};
};

struct HitNode {
  int next = -1;
  int area = 0;
  Tag tag{};
  bool pass = false;
};

class PointerQueue {
 public:
  Changed<PointerState> Push(const Handlers& hs, PointerState st, pointer::Event e) const;
  Changed<PointerState> Frame(const Handlers& hs, PointerState st) const;
  Changed<PointerState> Grab(PointerState st, Tag tag, pointer::ID id) const;
  // A scroll for the handlers of `area`, latest first, then outward.
  TaggedEvents Deliver(const Handlers& hs, int area, const pointer::Event& e) const;
  // A non-scroll event for the same handlers, each that wants it.
  TaggedEvents DeliverTo(const Handlers& hs, int area, const pointer::Event& e) const;
  std::pair<system::Action, bool> ActionAt(f32::Point p) const;
  image::Rectangle ClipFor(int area, image::Rectangle r) const;
  image::Rectangle Bounds(int area) const;
  // The first visited area (or enclosing area) with semantic content.
  std::optional<int> SemanticAreaAt(f32::Point p) const;

  std::vector<HitNode> hit_tree{};
  std::vector<AreaNode> areas{};

 private:
  struct Hit {
    bool inside{};
    pointer::Cursor cursor{};
  };
  Hit AreaTest(f32::Point p, int area) const;
  // AreaTest remembered per area during one hit test: an area's node and its handlers'
  // nodes test the same area. An entry is valid when its epoch is the current one.
  struct Memo {
    uint32_t epoch = 0;
    Hit hit{};
  };
  mutable std::vector<Memo> memo_{};
  mutable uint32_t epoch_ = 0;
  // Visits the hit nodes under `p`, topmost first, until `visit` returns false;
  // returns the cursor of the topmost hit.
  pointer::Cursor HitTest(f32::Point p, const std::function<bool(const HitNode&)>& visit) const;
  std::vector<Tag> Hits(const Handlers& hs, f32::Point p, const PointerInfo* pressed,
                        pointer::Cursor* cursor) const;
  void DeliverEvent(const Handlers& hs, const PointerInfo& p, pointer::Event e,
                    TaggedEvents& out) const;
  bool EnterLeave(const Handlers& hs, PointerInfo& p, pointer::Cursor& cursor,
                  const pointer::Event& e, TaggedEvents& out) const;
  f32::Point ToHandler(const Handler& h, f32::Point window) const;
};

class PointerCollector {
 public:
  explicit PointerCollector(PointerQueue* q) : q_(q) {}
  void Reset();
  void SetTrans(const f32::Affine2D& t) { state_.t = t; }
  void Pass() { ++state_.pass; }
  void PopPass() { --state_.pass; }
  void PushArea(uint8_t kind, image::Rectangle r);
  void PopArea();
  void InputOp(Tag tag, PointerHandler& h);
  void Cursor(pointer::Cursor c);
  void ActionInputOp(system::Action a);
  // Back to the root area (Load ops).
  void ResetState();
  int CurrentArea() const;
  image::Rectangle CurrentAreaBounds() const;
  SemanticContent& CurrentSemantic();

 private:
  struct CollectState {
    f32::Affine2D t{};
    int node_plus_one = 0;
    int pass = 0;
  };
  PointerQueue* q_{};
  CollectState state_{};
  std::vector<int> node_stack_{};
};

struct DirFocusEntry {
  Tag tag{};
  int area = 0;
  image::Rectangle bounds{};
};

class KeyQueue {
 public:
  void Reset() {
    order.clear();
    dir_order.clear();
  }
  void InputOp(Tag tag, Handler& h, const f32::Affine2D& t, int area, image::Rectangle bounds);
  KeyState Frame(Handlers& hs, KeyState st) const;
  Changed<KeyState> Focus(KeyState st, Tag tag) const;
  Changed<KeyState> MoveFocus(const Handlers& hs, key::FocusDirection dir, KeyState st) const;
  // The focused handler's Tab-order entry, if it has one this frame.
  const DirFocusEntry* EntryFor(const Handlers& hs, Tag focus) const;

  std::vector<Tag> order{};
  std::vector<DirFocusEntry> dir_order{};
  key::InputHint hint = key::InputHint::kHintAny;
};

// Whether key filter `f` takes `e` while `focus` holds the focus.
bool KeyFilterMatches(Tag focus, const key::Filter& f, const key::Event& e, bool system);

struct ClipboardQueue {
  bool requested = false;
  std::string mime{};
  std::optional<std::string> text{};
  bool sensitive = false;

  void Write(const clipboard::WriteCmd& c);
};

}  // namespace qelui::input::internal

namespace qelui::input {

struct Router::Impl {
  Impl() : collector(&pointer) {}

  // The state of change 0: what widgets have seen.
  const internal::InputState& State() const;
  // The state after every queued event.
  const internal::InputState& LastState() const;
  internal::Handler& StateFor(event::Tag tag);
  void ProcessEvent(const event::Event& e, bool system);
  void ChangeState(const event::Event& e, internal::InputState st, internal::TaggedEvents evts);
  void CollapseState(size_t i);
  std::optional<event::Event> Event(std::span<const Filter> filters);
  void Execute(const Command& c);
  internal::Changed<internal::InputState> ExecuteCommand(const Command& c);
  void Frame(const ops::Ops& frame);
  void Collect(const ops::Ops& frame);
  void ScrollFocus(image::Point dist);

  std::vector<f32::Affine2D> saved_trans{};
  std::vector<f32::Affine2D> trans_stack{};
  internal::Handlers handlers{};
  internal::PointerQueue pointer{};
  internal::PointerCollector collector;
  internal::KeyQueue key{};
  std::vector<key::Filter> key_filter{}, key_next_filter{}, key_scratch_filter{};
  internal::ClipboardQueue cqueue{};
  std::vector<internal::StateChange> changes{};
  ops::Reader reader{};
  bool wakeup = false;
  std::chrono::steady_clock::time_point wakeup_time{};
  std::vector<Command> commands{};
  std::vector<std::shared_ptr<transfer::ReadCloser>> transfers{};
  bool deferring = false;
  struct TaggedFilter {
    event::Tag tag{};
    internal::HandlerFilter filter{};
  };
  // Entries [0, scratch_used) belong to the `Event` call in progress; the rest keep
  // their storage for later calls.
  std::vector<TaggedFilter> scratch_filters{};
  size_t scratch_used = 0;
};

}  // namespace qelui::input

#endif  // PLOVIK_QELUI_IO_INPUT_ROUTER_IMPL_H_
