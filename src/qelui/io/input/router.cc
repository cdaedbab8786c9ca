/*
 * Routes window events to widget handlers. ProcessEvent turns each queued event into tagged events
 * built on LastState, and ChangeState records them in `changes` as one StateChange per window
 * event. Event hands those out to the filters a handler passes in, folding earlier changes into
 * the front one as it goes. Execute applies a command at once and reprocesses the queued events on
 * the new state, unless a handler that has already drained its events would miss the result; then
 * it sets `deferring` and queues commands until Frame. Frame rebuilds handlers and areas from the
 * op list, runs queued commands, replays events and refreshes pointer and key state.
 */
#include "qelui/io/input/router.h"

#include <algorithm>
#include <type_traits>

#include "base/check.h"
#include "qelui/io/input/router_impl.h"

namespace qelui::input {

using internal::Changed;
using internal::InputState;
using internal::TaggedEvent;
using internal::TaggedEvents;

// Maps the three request values to names; any other value panics.
std::string_view TextInputState::String() const {
  switch (value) {
    case 0:
      return "Keep";
    case 1:
      return "Close";
    case 2:
      return "Open";
  }
  PLOVIK_PANIC("unexpected value");
}

namespace internal {

// FocusFilter only sets `focusable`; pointer filters and transfer target filters build up the
// pointer part, and every other alternative leaves the filter unchanged.
void HandlerFilter::Add(const Filter& f) {
  if (std::holds_alternative<key::FocusFilter>(f)) {
    focusable = true;
  } else if (const auto* p = std::get_if<pointer::Filter>(&f)) {
    pointer.Add(*p);
  } else if (const auto* t = std::get_if<transfer::TargetFilter>(&f)) {
    pointer.Add(*t);
  }
}

// A union of the two filters: once either side is focusable the result stays focusable.
void HandlerFilter::Merge(const HandlerFilter& o) {
  focusable = focusable || o.focusable;
  pointer.Merge(o.pointer);
}

// Focus-bound event kinds match on `focusable` alone; every other event, data events included, is
// left to the pointer filter.
bool HandlerFilter::Matches(const event::Event& e) const {
  if (e.Is<key::FocusEvent>() || e.Is<key::EditEvent>() || e.Is<key::SnippetEvent>() ||
      e.Is<key::SelectionEvent>() || e.Is<key::CompositionEvent>()) {
    return focusable;
  }
  return pointer.Matches(e);
}

void HandlerFilter::Reset() {
  focusable = false;
  pointer.Reset();
}

}  // namespace internal

namespace {

// A shared default returned while `changes` is empty, so callers get a reference without a change
// being created.
const InputState& EmptyState() {
  static const InputState empty;
  return empty;
}

// The target tag of a filter, empty for filters that name none.
event::Tag TargetOf(const Filter& f) {
  if (const auto* k = std::get_if<key::FocusFilter>(&f)) return k->Target;
  if (const auto* p = std::get_if<pointer::Filter>(&f)) return p->Target;
  if (const auto* t = std::get_if<transfer::TargetFilter>(&f)) return t->Target;
  return {};
}

}  // namespace

// The state at the oldest undelivered change, which is the state handlers currently see.
const InputState& Router::Impl::State() const {
  return changes.empty() ? EmptyState() : changes.front().state;
}

// The state after every queued event; new events and window-driven actions build on it.
const InputState& Router::Impl::LastState() const {
  return changes.empty() ? EmptyState() : changes.back().state;
}

// Creates the record if it is missing and marks it as seen, so Frame's erase_if keeps it.
internal::Handler& Router::Impl::StateFor(event::Tag tag) {
  internal::Handler& h = handlers[tag];
  h.active = true;
  return h;
}

// Starts from LastState rather than State, so an event queued behind undelivered ones sees their
// effects.
void Router::Impl::ProcessEvent(const event::Event& e, bool system) {
  InputState st = LastState();
  TaggedEvents evts;
  const event::Tag focus = st.key.focus;
  if (const auto* k = e.As<key::Event>()) {
    // A key event is kept once, untagged, if any current key filter accepts it; at delivery it is
    // checked again against the reading handler's own filters.
    for (const key::Filter& f : key_filter) {
      if (internal::KeyFilterMatches(focus, f, *k, system)) {
        evts.push_back({e, {}});
        break;
      }
    }
  } else if (e.Is<key::EditEvent>() || e.Is<key::SelectionEvent>() || e.Is<key::FocusEvent>()) {
    // These go only to the focused handler and are dropped when nothing has focus.
    if (!focus.empty()) evts.push_back({e, focus});
  } else if (const auto* c = e.As<key::CompositionEvent>()) {
    if (!focus.empty()) {
      // Orders the bounds so Start <= End; a composition from 7 to 3 is delivered as 3..7.
      evts.push_back(
          {key::CompositionEvent{std::min(c->Start, c->End), std::max(c->Start, c->End)}, focus});
    }
  } else if (const auto* s = e.As<key::SnippetEvent>()) {
    if (!focus.empty()) {
      // If either end of the request falls inside the current snippet's half-open range, the
      // request is widened to cover both. For a snippet of 10..20, a request of 15..30 becomes
      // 10..30, while a request of 0..5 stays 0..5.
      const key::Range snip = st.key.content.Snippet.Range;
      const int es = std::min(s->Start, s->End), ee = std::max(s->Start, s->End);
      const int ss = std::min(snip.Start, snip.End), se = std::max(snip.Start, snip.End);
      key::SnippetEvent out = *s;
      const bool overlap = (ss <= es && es < se) || (ss <= ee && ee < se);
      if (overlap) {
        out.Start = std::min(s->Start, snip.Start);
        out.End = std::max(s->End, snip.End);
      }
      evts.push_back({out, focus});
    }
  } else if (const auto* p = e.As<pointer::Event>()) {
    // The pointer queue hit-tests against the handlers and returns the new pointer state along
    // with events already tagged with their handler.
    Changed<internal::PointerState> c2 = pointer.Push(handlers, std::move(st.pointer), *p);
    st.pointer = std::move(c2.state);
    evts = std::move(c2.events);
  } else if (e.Is<transfer::DataEvent>()) {
    // Data goes to every tag waiting on a clipboard read, and the list is emptied so each read is
    // answered once.
    for (const event::Tag& t : st.clipboard.receivers)
      evts.push_back({e, t});
    st.clipboard.receivers = {};
  } else {
    PLOVIK_PANIC("unknown event type");
  }
  ChangeState(e, std::move(st), std::move(evts));
}

void Router::Impl::ChangeState(const event::Event& e, InputState st, TaggedEvents evts) {
  for (TaggedEvent& te : evts) {
    const auto* d = te.event.As<transfer::DataEvent>();
    if (d == nullptr) continue;
    // The reader is opened now and owned by the router until a handler opens the
    // event; the next Frame closes the ones nobody took.
    std::shared_ptr<transfer::ReadCloser> r = d->Open ? d->Open() : nullptr;
    // `k` is the reader's slot in `transfers`. The wrapped Open empties that slot only while it
    // still holds `r`, so a reader a handler has taken is not closed by Frame, and opening again
    // returns the same `r`.
    const size_t k = transfers.size();
    transfers.push_back(r);
    transfer::DataEvent wrapped{d->Type, [this, k, r] {
                                  if (k < transfers.size() && transfers[k] == r)
                                    transfers[k] = nullptr;
                                  return r;
                                }};
    te.event = std::move(wrapped);
  }
  // Keeps a base entry so that front() and back() always exist from here on.
  if (changes.empty()) changes.emplace_back();
  // A window event that produced events starts its own change, so delivery can stop at it;
  // state-only updates and events that route nowhere fold into the last change. Queuing a press
  // that yields two events turns [base] into [base, press].
  if (!e.empty() && !evts.empty()) {
    changes.push_back({e, std::move(st), std::move(evts)});
    return;
  }
  internal::StateChange& last = changes.back();
  last.state = std::move(st);
  last.events.insert(last.events.end(), std::make_move_iterator(evts.begin()),
                     std::make_move_iterator(evts.end()));
}

// Folds changes 1..i into the front: the front takes the state of change i plus the remaining
// events of each folded change, in order, so State() moves forward to the change just delivered
// from.
void Router::Impl::CollapseState(size_t i) {
  internal::StateChange& first = changes.front();
  first.state = changes[i].state;
  for (size_t j = 1; j <= i; ++j) {
    first.events.insert(first.events.end(), std::make_move_iterator(changes[j].events.begin()),
                        std::make_move_iterator(changes[j].events.end()));
  }
  changes.erase(changes.begin() + 1, changes.begin() + static_cast<std::ptrdiff_t>(i) + 1);
}

std::optional<event::Event> Router::Impl::Event(std::span<const Filter> filters) {
  // The scratch buffers are reused across calls; `scratch_used` counts the live entries, so their
  // capacity is kept.
  scratch_used = 0;
  key_scratch_filter.clear();
  for (const Filter& f : filters) {
    if (const auto* k = std::get_if<key::Filter>(&f)) {
      key_scratch_filter.push_back(*k);
      continue;
    }
    // Filters with an empty target are skipped here, and so are SourceFilters, since TargetOf
    // gives them none.
    const event::Tag tag = TargetOf(f);
    if (tag.empty()) continue;
    TaggedFilter* entry = nullptr;
    // Several filters naming the same tag merge into one entry.
    for (size_t i = 0; i < scratch_used; ++i) {
      if (scratch_filters[i].tag == tag) entry = &scratch_filters[i];
    }
    if (entry == nullptr) {
      if (scratch_used == scratch_filters.size()) scratch_filters.emplace_back();
      entry = &scratch_filters[scratch_used++];
      entry->tag = tag;
      entry->filter.Reset();
    }
    entry->filter.Add(f);
  }
  // Merged into both the current and the next-frame filter, so the handler keeps getting events
  // across the next Frame swap.
  for (size_t i = 0; i < scratch_used; ++i) {
    const TaggedFilter& entry = scratch_filters[i];
    PLOVIK_CHECK(!entry.tag.empty(), "internal error: nil tag");
    internal::Handler& h = StateFor(entry.tag);
    h.filter.Merge(entry.filter);
    h.next_filter.Merge(entry.filter);
  }
  key_filter.insert(key_filter.end(), key_scratch_filter.begin(), key_scratch_filter.end());
  key_next_filter.insert(key_next_filter.end(), key_scratch_filter.begin(),
                         key_scratch_filter.end());

  // Each handler record hears once that it has no focus and no pointer in progress.
  for (const Filter& f : filters) {
    if (const auto* k = std::get_if<key::FocusFilter>(&f)) {
      if (k->Target.empty()) continue;
      internal::Handler& h = handlers[k->Target];
      if (!h.key.reset) {
        h.key.reset = true;
        // Returns at once; a later call with the same filters goes on to the next filter or to
        // delivery.
        return key::FocusEvent{false};
      }
    } else if (const auto* p = std::get_if<pointer::Filter>(&f)) {
      if (p->Target.empty()) continue;
      internal::Handler& h = handlers[p->Target];
      if (!h.pointer.setup) {
        h.pointer.setup = true;
        const pointer::Event cancel{.Kind = pointer::kCancel};
        // The cancel is sent only when the handler's filter accepts cancels.
        if (h.filter.pointer.Matches(cancel)) return cancel;
      }
    }
  }

  // Walks changes oldest first. While deferring, only the front change is delivered; events after
  // a postponed command wait for Frame to replay them.
  for (size_t i = 0; i < changes.size(); ++i) {
    if (deferring && i > 0) break;
    internal::StateChange& ch = changes[i];
    const event::Tag focus = ch.state.key.focus;
    for (auto it = ch.events.begin(); it != ch.events.end(); ++it) {
      bool deliverable = false;
      // Key events travel untagged; every other event names its handler, which is
      // compared first because most events are for someone else.
      if (it->tag.empty()) {
        if (const auto* k = it->event.As<key::Event>()) {
          // Untagged key events are checked only against the key filters of this call, and never
          // as system events.
          for (const key::Filter& f : key_scratch_filter) {
            if (internal::KeyFilterMatches(focus, f, *k, false)) {
              deliverable = true;
              break;
            }
          }
        }
      } else {
        // A tagged event needs one of this call's targets with that exact tag, whose merged filter
        // also accepts the event.
        for (size_t j = 0; j < scratch_used && !deliverable; ++j) {
          deliverable =
              scratch_filters[j].tag == it->tag && scratch_filters[j].filter.Matches(it->event);
        }
      }
      if (!deliverable) continue;
      event::Event e = std::move(it->event);
      ch.events.erase(it);
      // Delivering from a later change first folds the earlier ones into the front, so handlers
      // now see the state of this event.
      if (i > 0) CollapseState(i);
      return e;
    }
  }
  // Nothing is left for these filters. Recording them in `processed_filter` tells Execute that
  // this handler has drained its events this frame.
  for (size_t i = 0; i < scratch_used; ++i) {
    handlers[scratch_filters[i].tag].processed_filter.Merge(scratch_filters[i].filter);
  }
  return std::nullopt;
}

Changed<InputState> Router::Impl::ExecuteCommand(const Command& cmd) {
  // Starts from State(), the state handlers see, not from LastState.
  Changed<InputState> out{State(), {}};
  InputState& st = out.state;
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, key::FocusCmd>) {
          Changed<internal::KeyState> k = key.Focus(std::move(st.key), c.Tag);
          st.key = std::move(k.state);
          out.events = std::move(k.events);
        } else if constexpr (std::is_same_v<T, op::InvalidateCmd>) {
          // Keeps only the earliest requested wakeup while one is pending.
          if (!wakeup || c.At < wakeup_time) {
            wakeup = true;
            wakeup_time = c.At;
          }
        } else if constexpr (std::is_same_v<T, key::SelectionCmd>) {
          // Selection and snippet commands take effect only when they name the focused tag.
          if (c.Tag == st.key.focus) {
            st.key.content.Selection.Range = c.Range;
            st.key.content.Selection.Caret = c.Caret;
            st.key.content.Selection.CompositionBounds = c.CompositionBounds;
          }
        } else if constexpr (std::is_same_v<T, key::SoftKeyboardCmd>) {
          st.key.state = c.Show ? kTextInputOpen : kTextInputClose;
        } else if constexpr (std::is_same_v<T, clipboard::WriteCmd>) {
          cqueue.Write(c);
        } else if constexpr (std::is_same_v<T, key::SnippetCmd>) {
          if (c.Tag == st.key.focus) st.key.content.Snippet = c.Snippet;
        } else if constexpr (std::is_same_v<T, clipboard::ReadCmd>) {
          std::vector<event::Tag>& rs = st.clipboard.receivers;
          // Repeat read requests from one tag are merged into one.
          if (std::find(rs.begin(), rs.end(), c.Tag) == rs.end()) {
            rs.push_back(c.Tag);
            cqueue.requested = true;
          }
        } else if constexpr (std::is_same_v<T, pointer::GrabCmd>) {
          Changed<internal::PointerState> p = pointer.Grab(std::move(st.pointer), c.Tag, c.ID);
          st.pointer = std::move(p.state);
          out.events = std::move(p.events);
        }
      },
      cmd);
  return out;
}

void Router::Impl::Execute(const Command& cmd) {
  if (!deferring) {
    Changed<InputState> ch = ExecuteCommand(cmd);
    bool now = true;
    for (const TaggedEvent& te : ch.events) {
      auto it = handlers.find(te.tag);
      // A handler that has drained its events this frame would miss these.
      if (it != handlers.end() && it->second.processed_filter.Matches(te.event)) now = false;
    }
    // The command's state replaces every queued change, then the queued window events are
    // reprocessed on top of it. For example, a key event still waiting after a focus change is
    // routed to the new focus.
    if (now) {
      std::vector<event::Event> pending;
      for (const internal::StateChange& c : changes) {
        if (!c.event.empty()) pending.push_back(c.event);
      }
      if (changes.size() > 1) changes.resize(1);
      ChangeState({}, std::move(ch.state), std::move(ch.events));
      for (const event::Event& e : pending)
        ProcessEvent(e, false);
      return;
    }
  }
  // Once deferring, every later command is queued as well, keeping its order, until Frame.
  deferring = true;
  commands.push_back(cmd);
}

void Router::Impl::Frame(const ops::Ops& frame) {
  std::vector<event::Event> replay;
  if (!changes.empty()) {
    if (deferring) {
      // While deferring, the events of undelivered changes are kept for replay once the queued
      // commands have run. Otherwise the latest state is kept and undelivered events are dropped.
      for (size_t i = 1; i < changes.size(); ++i) {
        if (!changes[i].event.empty()) replay.push_back(changes[i].event);
      }
    } else if (changes.size() > 1) {
      changes.front().state = std::move(changes.back().state);
    }
    changes.resize(1);
    changes.front().events.clear();
  }
  // Closes the readers that no handler opened this frame.
  for (const std::shared_ptr<transfer::ReadCloser>& r : transfers) {
    if (r) (void)r->Close();
  }
  transfers.clear();
  deferring = false;
  for (auto& [tag, h] : handlers) {
    // The filters gathered during the frame become current, and the per-frame area, visibility,
    // Tab order and hint are cleared so Collect can fill them again.
    std::swap(h.filter, h.next_filter);
    h.next_filter.Reset();
    h.processed_filter.Reset();
    h.pointer.area_plus_one = 0;
    h.key.visible = false;
    h.key.order_plus_one = 0;
    h.key.hint = key::InputHint::kHintAny;
  }
  std::swap(key_filter, key_next_filter);
  key_next_filter.clear();

  Collect(frame);

  // Drops handlers that nothing marked since the last Frame; the rest start unmarked for the next
  // one.
  std::erase_if(handlers, [](const auto& kv) { return !kv.second.active; });
  for (auto& [tag, h] : handlers)
    h.active = false;

  // Queued commands run before the replay, so replayed events see their effects.
  std::vector<Command> cmds = std::move(commands);
  commands.clear();
  for (const Command& c : cmds) {
    Changed<InputState> ch = ExecuteCommand(c);
    ChangeState({}, std::move(ch.state), std::move(ch.events));
  }
  for (const event::Event& e : replay)
    ProcessEvent(e, false);

  InputState st = LastState();
  // Recomputes pointer and key state against the rebuilt handlers and areas; any resulting pointer
  // events are recorded as one change.
  Changed<internal::PointerState> p = pointer.Frame(handlers, std::move(st.pointer));
  st.pointer = std::move(p.state);
  st.key = key.Frame(handlers, std::move(st.key));
  ChangeState({}, std::move(st), std::move(p.events));

  // Folds all changes into one, so the new frame starts from a single state.
  if (changes.size() > 1) CollapseState(changes.size() - 1);
}

void Router::Impl::Collect(const ops::Ops& frame) {
  trans_stack.clear();
  collector.Reset();
  key.Reset();
  // The current transform; ops apply to it in the order they are decoded.
  f32::Affine2D t;
  reader.Reset(&frame);
  auto tag_of = [](const ops::EncodedOp& e) {
    const event::Tag* tag = e.Refs.empty() ? nullptr : e.Refs[0].Get<event::Tag>();
    PLOVIK_CHECK(tag != nullptr && !tag->empty(), "invalid op");
    return *tag;
  };
  auto byte1 = [](const ops::EncodedOp& e) {
    PLOVIK_CHECK(e.Data.size() >= 2, "invalid op");
    return e.Data[1];
  };
  auto string_of = [](const ops::EncodedOp& e) -> const std::string& {
    const std::string* s = e.Refs.empty() ? nullptr : e.Refs[0].Get<std::string>();
    PLOVIK_CHECK(s != nullptr, "invalid op");
    return *s;
  };
  while (std::optional<ops::EncodedOp> e = reader.Decode()) {
    switch (static_cast<ops::OpType>(e->Data[0])) {
      case ops::OpType::kTransform: {
        auto [m, push] = ops::DecodeTransform(e->Data);
        // A pushing transform saves the previous one for PopTransform; a non-pushing one is only
        // multiplied in.
        if (push) trans_stack.push_back(t);
        t = t.Mul(m);
        collector.SetTrans(t);
        break;
      }
      case ops::OpType::kPopTransform:
        PLOVIK_CHECK(!trans_stack.empty(), "invalid op");
        t = trans_stack.back();
        trans_stack.pop_back();
        collector.SetTrans(t);
        break;
      case ops::OpType::kPass:
        collector.Pass();
        break;
      case ops::OpType::kPopPass:
        collector.PopPass();
        break;
      case ops::OpType::kInput: {
        const event::Tag tag = tag_of(*e);
        internal::Handler& h = StateFor(tag);
        collector.InputOp(tag, h.pointer);
        key.InputOp(tag, h, t, collector.CurrentArea(), collector.CurrentAreaBounds());
        break;
      }
      case ops::OpType::kKeyInputHint: {
        const event::Tag tag = tag_of(*e);
        StateFor(tag).key.hint = static_cast<key::InputHint>(byte1(*e));
        break;
      }
      case ops::OpType::kSave: {
        const uint32_t slot = ops::DecodeSave(e->Data);
        // Slots grow on demand, and a Load of a slot never saved fails the check.
        if (saved_trans.size() <= slot) saved_trans.resize(slot + 1);
        saved_trans[slot] = t;
        break;
      }
      case ops::OpType::kLoad: {
        const uint32_t slot = ops::DecodeLoad(e->Data);
        PLOVIK_CHECK(slot < saved_trans.size(), "invalid op");
        t = saved_trans[slot];
        // Load also clears the collector's state before applying the restored transform.
        collector.ResetState();
        collector.SetTrans(t);
        break;
      }
      case ops::OpType::kClip: {
        const ops::ClipOp c = ops::ClipOp::Decode(e->Data);
        // Ellipse clips are passed as 1 and every other shape as 0.
        collector.PushArea(c.Shape == ops::Shape::kEllipse ? 1 : 0, c.Bounds);
        break;
      }
      case ops::OpType::kPopClip:
        collector.PopArea();
        break;
      case ops::OpType::kCursor:
        collector.Cursor(pointer::Cursor{byte1(*e)});
        break;
      case ops::OpType::kActionInput:
        collector.ActionInputOp(system::Action{byte1(*e)});
        break;
      case ops::OpType::kSemanticLabel: {
        internal::SemanticContent& s = collector.CurrentSemantic();
        s.valid = true;
        s.label = string_of(*e);
        break;
      }
      case ops::OpType::kSemanticDesc: {
        internal::SemanticContent& s = collector.CurrentSemantic();
        s.valid = true;
        s.description = string_of(*e);
        break;
      }
      case ops::OpType::kSemanticClass: {
        internal::SemanticContent& s = collector.CurrentSemantic();
        s.valid = true;
        s.cls = semantic::ClassOp{byte1(*e)};
        break;
      }
      case ops::OpType::kSemanticSelected: {
        internal::SemanticContent& s = collector.CurrentSemantic();
        s.valid = true;
        s.selected = byte1(*e) == 1;
        break;
      }
      case ops::OpType::kSemanticEnabled: {
        internal::SemanticContent& s = collector.CurrentSemantic();
        s.valid = true;
        // Once disabled, an area stays disabled whatever later ops say.
        s.disabled = s.disabled || byte1(*e) != 1;
        break;
      }
      // Other op types carry nothing for input and are skipped.
      default:
        break;
    }
  }
}

void Router::Impl::ScrollFocus(image::Point dist) {
  InputState st = LastState();
  const internal::DirFocusEntry* entry = key.EntryFor(handlers, st.key.focus);
  // Needs a focused tag with a direction-focus entry; the scroll is synthesized as touch input
  // aimed at that entry's area.
  if (st.key.focus.empty() || entry == nullptr) return;
  const pointer::Event e{.Kind = pointer::kScroll,
                         .Source = pointer::kTouch,
                         .Scroll = {static_cast<float>(dist.X), static_cast<float>(dist.Y)}};
  TaggedEvents evts = pointer.Deliver(handlers, entry->area, e);
  ChangeState({}, std::move(st), std::move(evts));
}

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;

Source Router::Source() {
  return input::Source(impl_.get());
}

void Router::Queue(const event::Event& e) {
  // A wrapped event is processed as a system event, which KeyFilterMatches receives as its flag.
  if (const auto* s = e.As<SystemEvent>()) {
    impl_->ProcessEvent(s->Event, true);
  } else {
    impl_->ProcessEvent(e, false);
  }
}

void Router::Queue(std::initializer_list<event::Event> events) {
  for (const event::Event& e : events)
    Queue(e);
}

void Router::Frame(const op::Ops& frame) {
  impl_->Frame(frame.Internal);
}
void Router::Frame(const ops::Ops& frame) {
  impl_->Frame(frame);
}

std::pair<std::chrono::steady_clock::time_point, bool> Router::WakeupTime() {
  const auto& ch = impl_->changes;
  // Undelivered events ask for an immediate wakeup. Otherwise the armed flag is cleared on return,
  // so each InvalidateCmd is reported once and the next one sets a fresh time.
  if (ch.size() > 1 || (ch.size() == 1 && !ch.front().events.empty())) return {{}, true};
  const bool armed = impl_->wakeup;
  impl_->wakeup = false;
  return {impl_->wakeup_time, armed};
}

input::TextInputState Router::TextInputState() {
  // Reads the pending request, then records Keep through ChangeState, so a request is returned
  // only once.
  InputState st = impl_->State();
  const input::TextInputState req = st.key.state;
  st.key.state = kTextInputKeep;
  impl_->ChangeState({}, std::move(st), {});
  return req;
}

std::pair<key::InputHint, bool> Router::TextInputHint() {
  const event::Tag focus = impl_->State().key.focus;
  auto it = focus.empty() ? impl_->handlers.end() : impl_->handlers.find(focus);
  // With no focused handler, returns the hint last returned and false. Otherwise that hint is
  // updated, so the flag reports a change only once.
  if (it == impl_->handlers.end()) return {impl_->key.hint, false};
  const key::InputHint old = impl_->key.hint;
  impl_->key.hint = it->second.key.hint;
  return {impl_->key.hint, impl_->key.hint != old};
}

input::EditorState Router::EditorState() const {
  const InputState& st = impl_->State();
  input::EditorState es = st.key.content;
  if (!st.key.focus.empty()) {
    auto it = impl_->handlers.find(st.key.focus);
    // The transform comes from the focused handler's input area, not from the content the editor
    // reported.
    if (it != impl_->handlers.end()) es.Selection.Transform = it->second.key.trans;
  }
  return es;
}

std::optional<ClipboardWrite> Router::WriteClipboard() {
  internal::ClipboardQueue& q = impl_->cqueue;
  if (!q.text) return std::nullopt;
  // Moves the text out, so each write is returned only once.
  ClipboardWrite w{q.mime, std::move(*q.text)};
  q.text.reset();
  return w;
}

bool Router::ClipboardSensitive() const {
  return impl_->cqueue.sensitive;
}

bool Router::ClipboardRequested() {
  // True at most once per request, and only while readers are still waiting.
  const bool r = !impl_->LastState().clipboard.receivers.empty() && impl_->cqueue.requested;
  impl_->cqueue.requested = false;
  return r;
}

pointer::Cursor Router::Cursor() const {
  return impl_->State().pointer.cursor;
}

void Router::MoveFocus(key::FocusDirection dir) {
  InputState st = impl_->LastState();
  Changed<internal::KeyState> k = impl_->key.MoveFocus(impl_->handlers, dir, std::move(st.key));
  st.key = std::move(k.state);
  impl_->ChangeState({}, std::move(st), std::move(k.events));
}

void Router::ScrollFocus(image::Point dist) {
  impl_->ScrollFocus(dist);
}

void Router::RevealFocus(image::Rectangle viewport) {
  const InputState& st = impl_->LastState();
  const internal::DirFocusEntry* entry = impl_->key.EntryFor(impl_->handlers, st.key.focus);
  if (st.key.focus.empty() || entry == nullptr) return;
  // The viewport is narrowed by the clip that applies to the focused area.
  const image::Rectangle vp = impl_->pointer.ClipFor(entry->area, viewport);
  // The distance to scroll along one axis: zero when the box straddles or fits the viewport, else
  // the smaller edge offset. A box at 10..30 in a viewport at 50..100 gives -40, a box at 120..140
  // gives 40, and one at 60..80 gives 0.
  auto axis = [](int bmin, int bmax, int vmin, int vmax) {
    const int a = bmin - vmin, b = bmax - vmax;
    const int lo = std::min(a, b), hi = std::max(a, b);
    if (hi < 0) return hi;
    if (lo > 0) return lo;
    return 0;
  };
  const image::Rectangle& b = entry->bounds;
  ScrollFocus(
      {axis(b.Min.X, b.Max.X, vp.Min.X, vp.Max.X), axis(b.Min.Y, b.Max.Y, vp.Min.Y, vp.Max.Y)});
}

void Router::ClickFocus() {
  InputState st = impl_->LastState();
  const internal::DirFocusEntry* entry = impl_->key.EntryFor(impl_->handlers, st.key.focus);
  if (st.key.focus.empty() || entry == nullptr) return;
  // Aims at the midpoint of the bounds; (10,20)-(30,40) gives (20,30).
  const image::Point c = entry->bounds.Min.Add(entry->bounds.Max).Div(2);
  pointer::Event e{.Kind = pointer::kPress,
                   .Source = pointer::kMouse,
                   .Buttons = pointer::kButtonPrimary,
                   .Position = {static_cast<float>(c.X), static_cast<float>(c.Y)}};
  // The press and the release are delivered to the area and recorded together as one change.
  TaggedEvents evts = impl_->pointer.DeliverTo(impl_->handlers, entry->area, e);
  e.Kind = pointer::kRelease;
  e.Buttons = {};
  TaggedEvents rel = impl_->pointer.DeliverTo(impl_->handlers, entry->area, e);
  evts.insert(evts.end(), rel.begin(), rel.end());
  impl_->ChangeState({}, std::move(st), std::move(evts));
}

std::pair<system::Action, bool> Router::ActionAt(f32::Point p) const {
  return impl_->pointer.ActionAt(p);
}

std::vector<SemanticNode> Router::AppendSemantics(std::vector<SemanticNode> nodes) const {
  const internal::PointerQueue& q = impl_->pointer;
  // New nodes go after any nodes passed in, so `first` offsets every index taken from `node_of`.
  const size_t first = nodes.size();
  // Area index -> index in `nodes` of its node; the root is always area 0.
  std::vector<int> node_of(q.areas.size(), -1);
  auto desc_of = [&q](int area) {
    const internal::SemanticContent& s = q.areas[area].semantic;
    return SemanticDesc{s.cls, s.description, s.label, s.selected, s.disabled, q.Bounds(area)};
  };
  if (q.areas.empty()) {
    // With no areas, the tree is a lone root with ID 1 and an empty description.
    nodes.push_back(SemanticNode{.ID = 1});
    return nodes;
  }
  nodes.push_back(
      SemanticNode{.ID = 1, .ParentID = 0, .Children = {}, .Desc = desc_of(0), .areaIdx = 0});
  node_of[0] = static_cast<int>(first);
  // Node IDs are the area index plus one. An area without semantic ops gets no node, and its
  // children attach to the nearest ancestor that has one, or to the root. If area 3 is valid, its
  // parent 2 is not and 2's parent 1 is, node 4 hangs under node 2.
  for (size_t a = 1; a < q.areas.size(); ++a) {
    if (!q.areas[a].semantic.valid) continue;
    int parent = q.areas[a].parent;
    while (parent > 0 && node_of[parent] < 0)
      parent = q.areas[parent].parent;
    const int pidx = node_of[parent < 0 ? 0 : parent];
    SemanticNode n{.ID = a + 1,
                   .ParentID = nodes[pidx].ID,
                   .Children = {},
                   .Desc = desc_of(static_cast<int>(a)),
                   .areaIdx = static_cast<int>(a)};
    // The parent keeps a copy of the node, whose own Children are still empty.
    nodes[pidx].Children.push_back(n);
    node_of[a] = static_cast<int>(nodes.size());
    nodes.push_back(std::move(n));
  }
  return nodes;
}

std::pair<SemanticID, bool> Router::SemanticAt(f32::Point p) const {
  if (impl_->pointer.areas.empty()) return {0, false};
  const std::optional<int> area = impl_->pointer.SemanticAreaAt(p);
  // A point outside every semantic area maps to the root, ID 1.
  return {static_cast<SemanticID>(area.value_or(0)) + 1, true};
}

std::optional<event::Event> Source::Event(std::span<const Filter> filters) const {
  // A disabled source, or one with no router, returns nothing without touching router state.
  if (!Enabled()) return std::nullopt;
  return r_->Event(filters);
}

void Source::Execute(const Command& c) const {
  if (Enabled()) r_->Execute(c);
}

bool Source::Focused(event::Tag tag) const {
  // Compares against State(), the focus handlers currently see, not focus changes still queued.
  return Enabled() && r_->State().key.focus == tag;
}

}  // namespace qelui::input
