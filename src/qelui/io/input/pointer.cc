// Pointer half of the router: hit areas built from the operation list, hit testing
// with pass-through, enter/leave tracking, grabs and scroll splitting.
#include <algorithm>
#include <cmath>

#include "base/check.h"
#include "qelui/internal/f32/rect.h"
#include "qelui/io/input/router_impl.h"

namespace qelui::input::internal {
namespace {

// Turns recorded area and handler operations into a flat hit list and routes pointer events
// through it. PointerCollector appends area nodes and handler nodes to that list, keeping a stack
// so each node's next index skips subtrees already closed, and stores each area's transform,
// shape, cursor, action and semantic content. PointerQueue walks the list from the newest node
// down to find what lies under a point, honouring pass-through. From that it derives each
// pointer's handlers and entered set, emits Enter and Leave, delivers or shares events, and
// answers action and semantic queries. Push, Frame and Grab take the pointer state by value and
// return it updated, together with the events produced.
bool Contains(const std::vector<Tag>& tags, const Tag& t) {
  return std::find(tags.begin(), tags.end(), t) != tags.end();
}

// Cancel carries no position or pointer ID; it is sent as is to each handler being dropped.
pointer::Event CancelEvent() {
  return pointer::Event{.Kind = pointer::kCancel};
}

// The part of `v` within `r`, and the rest.
std::pair<float, float> SplitAxis(pointer::ScrollRange r, float v) {
  // Clamps v into [Min, Max]: the clamped part is the handler's share and the overshoot passes on
  // with its sign. With range 0..10, v=30 gives (10, 20) and v=-4 gives (0, -4).
  const auto mx = static_cast<float>(r.Max), mn = static_cast<float>(r.Min);
  if (v > mx) return {mx, v - mx};
  if (v < mn) return {mn, v - mn};
  return {v, 0};
}

// Splits `remaining` by the handler's ranges: returns its share, leaves the rest.
f32::Point SplitScroll(const PointerFilter& f, f32::Point& remaining) {
  // Each axis is clamped on its own, so with range 0..0 on an axis a handler takes nothing of that
  // axis and passes all of it on.
  auto [x, rx] = SplitAxis(f.scroll_x, remaining.X);
  auto [y, ry] = SplitAxis(f.scroll_y, remaining.Y);
  remaining = {rx, ry};
  return {x, y};
}

}  // namespace

void PointerFilter::Add(const pointer::Filter& f) {
  // Adding only widens the filter: kind bits are ORed and each scroll range grows to cover both.
  kinds = kinds | f.Kinds;
  scroll_x = scroll_x.Union(f.ScrollX);
  scroll_y = scroll_y.Union(f.ScrollY);
}

void PointerFilter::Add(const transfer::TargetFilter& f) {
  // Each mime type is stored at most once by this overload.
  if (std::find(target_mimes.begin(), target_mimes.end(), f.Type) == target_mimes.end()) {
    target_mimes.push_back(f.Type);
  }
}

void PointerFilter::Merge(const PointerFilter& o) {
  kinds = kinds | o.kinds;
  scroll_x = scroll_x.Union(o.scroll_x);
  scroll_y = scroll_y.Union(o.scroll_y);
  target_mimes.insert(target_mimes.end(), o.target_mimes.begin(), o.target_mimes.end());
}

bool PointerFilter::Matches(const event::Event& e) const {
  // A pointer event matches only if every bit of its kind is among the accepted kinds; a data
  // event matches on its mime type, and any other event type never matches.
  if (const auto* p = e.As<pointer::Event>()) return (p->Kind.value & ~kinds.value) == 0;
  if (const auto* d = e.As<transfer::DataEvent>()) {
    return std::find(target_mimes.begin(), target_mimes.end(), d->Type) != target_mimes.end();
  }
  return false;
}

void PointerFilter::Reset() {
  kinds = {};
  scroll_x = scroll_y = {};
  target_mimes.clear();
}

void PointerCollector::Reset() {
  // Rebuilding starts from empty lists and a root area of kind 0 spanning ±1000000, so every later
  // area and handler has a parent and CurrentArea is not -1 after Reset.
  q_->hit_tree.clear();
  q_->areas.clear();
  state_ = {};
  node_stack_.clear();
  PushArea(0, {{-1000000, -1000000}, {1000000, 1000000}});
}

int PointerCollector::CurrentArea() const {
  // node_plus_one holds the current node index plus one, so its zero state means no node yet and
  // hence no area.
  if (state_.node_plus_one == 0) return -1;
  return q_->hit_tree[state_.node_plus_one - 1].area;
}

void PointerCollector::PushArea(uint8_t kind, image::Rectangle r) {
  // The new area's parent is the area current before the push; AreaTest and ClipFor follow this
  // link upward.
  const int parent = CurrentArea();
  q_->areas.push_back({.trans = state_.t,
                       .inv = state_.t.Invert(),
                       .kind = kind,
                       .rect = r,
                       .cursor = {},
                       .parent = parent,
                       .action = {},
                       .semantic = {}});
  const int area = static_cast<int>(q_->areas.size()) - 1;
  // Saves the node to restore on PopArea; the area's own node links back to it, so walks from
  // inside the area continue into the enclosing level.
  node_stack_.push_back(state_.node_plus_one - 1);
  // Area nodes carry no tag and always pass, so on their own they never stop a hit walk.
  q_->hit_tree.push_back({.next = state_.node_plus_one - 1, .area = area, .tag = {}, .pass = true});
  state_.node_plus_one = static_cast<int>(q_->hit_tree.size());
}

void PointerCollector::PopArea() {
  PLOVIK_CHECK(!node_stack_.empty(), "invalid op");
  // Restoring the saved node makes the next links of later nodes skip everything pushed inside the
  // popped area.
  state_.node_plus_one = node_stack_.back() + 1;
  node_stack_.pop_back();
}

void PointerCollector::InputOp(Tag tag, PointerHandler& h) {
  const int area = CurrentArea();
  PLOVIK_CHECK(area >= 0, "no root area");
  // The handler node's pass flag follows the pass depth at this point. The handler keeps its area
  // plus one so ToHandler can map positions into that area's coordinates.
  q_->hit_tree.push_back(
      {.next = state_.node_plus_one - 1, .area = area, .tag = tag, .pass = state_.pass > 0});
  state_.node_plus_one = static_cast<int>(q_->hit_tree.size());
  h.area_plus_one = area + 1;
}

void PointerCollector::Cursor(pointer::Cursor c) {
  const int area = CurrentArea();
  PLOVIK_CHECK(area >= 0, "no root area");
  // A later cursor op in the same area overwrites an earlier one.
  q_->areas[area].cursor = c;
}

void PointerCollector::ActionInputOp(system::Action a) {
  const int area = CurrentArea();
  PLOVIK_CHECK(area >= 0, "no root area");
  q_->areas[area].action = a;
}

SemanticContent& PointerCollector::CurrentSemantic() {
  const int area = CurrentArea();
  PLOVIK_CHECK(area >= 0, "no root area");
  return q_->areas[area].semantic;
}

void PointerCollector::ResetState() {
  state_ = {};
  node_stack_.clear();
  // Keeps the built lists but points back at node 0, the root, so later ops attach under the root
  // area.
  if (!q_->hit_tree.empty()) state_.node_plus_one = 1;
}

image::Rectangle PointerCollector::CurrentAreaBounds() const {
  const int area = CurrentArea();
  PLOVIK_CHECK(area >= 0, "no root area");
  return q_->Bounds(area);
}

image::Rectangle PointerQueue::Bounds(int area) const {
  const AreaNode& a = areas[area];
  // Only the two corners are mapped, then rounded outward: min down, max up. A rect (0,0)-(10,10)
  // under offset (100,0) gives (100,0)-(110,10).
  const f32::Point mn = a.trans.Transform(f32::FPt(a.rect.Min));
  const f32::Point mx = a.trans.Transform(f32::FPt(a.rect.Max));
  return {{static_cast<int>(std::floor(mn.X)), static_cast<int>(std::floor(mn.Y))},
          {static_cast<int>(std::ceil(mx.X)), static_cast<int>(std::ceil(mx.Y))}};
}

PointerQueue::Hit PointerQueue::AreaTest(f32::Point p, int area) const {
  pointer::Cursor cursor;
  // The point must lie inside the area and every ancestor, so parents act as clips. The cursor is
  // the first non-default one met from the innermost area outward.
  for (int i = area; i != -1; i = areas[i].parent) {
    const AreaNode& a = areas[i];
    if (cursor == pointer::kCursorDefault) cursor = a.cursor;
    // Local coordinates relative to the rect's top-left corner, obtained through the stored
    // inverse transform.
    const f32::Point l = a.inv.Transform(p).Sub(f32::FPt(a.rect.Min));
    const auto w = static_cast<float>(a.rect.Dx()), h = static_cast<float>(a.rect.Dy());
    bool inside;
    switch (a.kind) {
      case 0:
        // Half-open test: left and top edges are inside, right and bottom are outside. In a 10x10
        // rect, x=9.9 is inside and x=10 is not.
        inside = 0 <= l.X && l.X < w && 0 <= l.Y && l.Y < h;
        break;
      case 1: {
        const float rx = w / 2, ry = h / 2;
        const float dx = l.X - rx, dy = l.Y - ry;
        // The ellipse is inscribed in the rect. For (0,20)-(40,40), rx=20 and ry=10; point (2,22)
        // gives l=(2,2) and 0.81+0.64=1.45 > 1, so it is outside, while (0.5,30) gives 0.95 and is
        // inside.
        inside = dx * dx / (rx * rx) + dy * dy / (ry * ry) <= 1;
        break;
      }
      default:
        PLOVIK_PANIC("invalid area kind");
    }
    if (!inside) return {false, cursor};
  }
  return {true, cursor};
}

pointer::Cursor PointerQueue::HitTest(f32::Point p,
                                      const std::function<bool(const HitNode&)>& visit) const {
  pointer::Cursor cursor;
  bool through = true;
  // Area results are cached per call under an epoch bumped on each call, so many nodes sharing an
  // area cost one AreaTest. When the epoch wraps to 0, every memo is reset so stale entries cannot
  // match.
  if (memo_.size() < areas.size()) memo_.resize(areas.size());
  if (++epoch_ == 0) {
    for (Memo& m : memo_)
      m.epoch = 0;
    epoch_ = 1;
  }
  // Walks from the last node emitted, the topmost, downward. A node whose area misses the point
  // just steps to the previous index.
  for (int idx = static_cast<int>(hit_tree.size()) - 1; idx >= 0;) {
    const HitNode& n = hit_tree[idx];
    Memo& m = memo_[n.area];
    if (m.epoch != epoch_) m = {epoch_, AreaTest(p, n.area)};
    const Hit hit = m.hit;
    if (!hit.inside) {
      --idx;
      continue;
    }
    if (cursor == pointer::kCursorDefault) cursor = hit.cursor;
    // Once any node without pass-through is hit, through stays false for the rest of the walk.
    through = through && n.pass;
    // Past a handler without pass-through only its own area's earlier nodes and the
    // enclosing areas remain reachable.
    idx = through ? idx - 1 : n.next;
    // Visit sees every node whose area contains the point, untagged area nodes included; returning
    // false ends the walk.
    if (!visit(n)) break;
  }
  return cursor;
}

std::vector<Tag> PointerQueue::Hits(const Handlers& hs, f32::Point p, const PointerInfo* pressed,
                                    pointer::Cursor* cursor) const {
  std::vector<Tag> hits;
  const pointer::Cursor c = HitTest(p, [&](const HitNode& n) {
    // Only registered tags count, each at most once, in topmost-first order; untagged area nodes
    // are skipped.
    if (n.tag.empty() || !hs.contains(n.tag) || Contains(hits, n.tag)) return true;
    // While pressed, the result can only be a subset of the press's handlers, so a drag never
    // picks up new handlers.
    if (pressed != nullptr && !Contains(pressed->handlers, n.tag)) return true;
    hits.push_back(n.tag);
    return true;
  });
  if (cursor != nullptr) *cursor = c;
  return hits;
}

f32::Point PointerQueue::ToHandler(const Handler& h, f32::Point window) const {
  const int area = h.pointer.area_plus_one - 1;
  // A handler whose area index is unset (0) or beyond the current areas gets window coordinates
  // unchanged.
  if (area < 0 || area >= static_cast<int>(areas.size())) return window;
  return areas[area].inv.Transform(window);
}

void PointerQueue::DeliverEvent(const Handlers& hs, const PointerInfo& p, pointer::Event e,
                                TaggedEvents& out) const {
  // A pressed pointer with exactly one handler, whether by hit or after Grab, is marked grabbed.
  if (p.pressed && p.handlers.size() == 1) e.Priority = pointer::kGrabbed;
  f32::Point remaining = e.Scroll;
  // Handlers are in hit order, so scroll is offered topmost first.
  for (const Tag& tag : p.handlers) {
    auto it = hs.find(tag);
    if (it == hs.end() || !it->second.filter.pointer.Matches(e)) continue;
    pointer::Event ev = e;
    if (e.Kind == pointer::kScroll) {
      // Once the scroll is used up, delivery stops for all remaining handlers, so a zero scroll
      // reaches nobody.
      if (remaining == f32::Point{}) return;
      // With ranges 0..10 and then 0..100, a vertical 30 gives the first handler 10 and the second
      // 20.
      ev.Scroll = SplitScroll(it->second.filter.pointer, remaining);
    }
    ev.Position = ToHandler(it->second, e.Position);
    out.push_back({ev, tag});
  }
}

bool PointerQueue::EnterLeave(const Handlers& hs, PointerInfo& p, pointer::Cursor& cursor,
                              const pointer::Event& e, TaggedEvents& out) const {
  std::vector<Tag> hits;
  bool changed = false;
  // There is no hit test on Leave, or for a non-mouse pointer that is neither pressed nor
  // pressing. hits then stays empty, so every entered handler gets Leave.
  const bool skip = e.Kind == pointer::kLeave ||
                    (e.Source != pointer::kMouse && !p.pressed && e.Kind != pointer::kPress);
  if (!skip) {
    hits = Hits(hs, e.Position, p.pressed ? &p : nullptr, &cursor);
    // While pressed, the handler list stays that of the press; only entered follows the hits.
    if (!p.pressed) {
      p.handlers = hits;
      changed = true;
    }
  }
  auto queue = [&](const Tag& tag, pointer::Kind kind) {
    auto it = hs.find(tag);
    if (it == hs.end()) return;
    // changed is set even when the filter rejects Enter or Leave, and entered is still updated for
    // handlers that do not want those kinds.
    changed = true;
    pointer::Event ev = e;
    ev.Kind = kind;
    if (!it->second.filter.pointer.Matches(ev)) return;
    ev.Position = ToHandler(it->second, e.Position);
    out.push_back({ev, tag});
  };
  // Leaves are queued before Enters.
  for (const Tag& t : p.entered) {
    if (!Contains(hits, t)) queue(t, pointer::kLeave);
  }
  for (const Tag& t : hits) {
    if (!Contains(p.entered, t)) queue(t, pointer::kEnter);
  }
  p.entered = std::move(hits);
  return changed;
}

Changed<PointerState> PointerQueue::Push(const Handlers& hs, PointerState st,
                                         pointer::Event e) const {
  TaggedEvents out;
  if (e.Kind == pointer::kCancel) {
    // Cancel goes to every registered handler, not only those under a pointer, and all pointer
    // records are forgotten.
    for (const auto& [tag, h] : hs)
      out.push_back({CancelEvent(), tag});
    st.pointers.clear();
    return {std::move(st), std::move(out)};
  }
  if (e.Kind == pointer::kScroll) {
    // Scroll is routed from a fresh unpressed record. It follows the current hits, ignores presses
    // and grabs, and leaves the state untouched.
    PointerInfo p;
    p.handlers = Hits(hs, e.Position, nullptr, nullptr);
    DeliverEvent(hs, p, e, out);
    return {std::move(st), std::move(out)};
  }
  // Only these kinds may come in; Drag is made here from Move, and any other kind panics.
  const bool known = e.Kind == pointer::kPress || e.Kind == pointer::kRelease ||
                     e.Kind == pointer::kMove || e.Kind == pointer::kLeave;
  PLOVIK_CHECK(known, "unsupported pointer event type");
  auto it = std::find_if(st.pointers.begin(), st.pointers.end(),
                         [&](const PointerInfo& p) { return p.id == e.PointerID; });
  // A pointer without a record starts unpressed with no handlers.
  PointerInfo p = it != st.pointers.end() ? *it : PointerInfo{.id = e.PointerID};
  pointer::Cursor cursor = st.cursor;
  if (e.Kind == pointer::kPress) {
    // Press: the hit test runs while still unpressed, so the handlers are taken from what is under
    // the pointer; then the pointer is marked pressed and the event delivered.
    EnterLeave(hs, p, cursor, e, out);
    p.pressed = true;
    DeliverEvent(hs, p, e, out);
  } else if (e.Kind == pointer::kRelease) {
    // Release: the event goes to the press's handlers first; then the pointer is unpressed and
    // hits are recomputed, which may enter handlers passed over during the drag.
    DeliverEvent(hs, p, e, out);
    p.pressed = false;
    EnterLeave(hs, p, cursor, e, out);
  } else if (e.Kind == pointer::kMove) {
    // Moving while pressed becomes Drag, and EnterLeave then limits hits to the press's handlers.
    if (p.pressed) e.Kind = pointer::kDrag;
    EnterLeave(hs, p, cursor, e, out);
    DeliverEvent(hs, p, e, out);
  } else {
    EnterLeave(hs, p, cursor, e, out);
  }
  // Frame replays this last event after a layout change.
  p.last = e;
  // A record is dropped once it is unpressed and under no handler.
  const bool keep = p.pressed || !p.entered.empty();
  if (it != st.pointers.end()) {
    if (keep) {
      *it = std::move(p);
    } else {
      st.pointers.erase(it);
    }
  } else if (keep) {
    st.pointers.push_back(std::move(p));
  }
  st.cursor = cursor;
  return {std::move(st), std::move(out)};
}

Changed<PointerState> PointerQueue::Frame(const Handlers& hs, PointerState st) const {
  TaggedEvents out;
  pointer::Cursor cursor = st.cursor;
  for (PointerInfo& rec : st.pointers) {
    PointerInfo p = rec;
    // Replays the last event against the new hit list so a resting pointer gets Enter and Leave.
    // The record is written back only when EnterLeave reports a change.
    if (EnterLeave(hs, p, cursor, p.last, out)) rec = std::move(p);
  }
  st.cursor = cursor;
  return {std::move(st), std::move(out)};
}

Changed<PointerState> PointerQueue::Grab(PointerState st, Tag tag, pointer::ID id) const {
  TaggedEvents out;
  for (const PointerInfo& p : st.pointers) {
    // Only the first pressed pointer with this ID that holds the tag is used; otherwise nothing
    // happens.
    if (!p.pressed || p.id != id || !Contains(p.handlers, tag)) continue;
    // This is a copy because the loop below erases from p's own lists.
    const std::vector<Tag> others = p.handlers;
    // The others are cancelled from the end of the hit order backward and removed from every
    // pointer's handlers and entered lists, so they never get a Leave later.
    for (auto h = others.rbegin(); h != others.rend(); ++h) {
      if (*h == tag) continue;
      out.push_back({CancelEvent(), *h});
      for (PointerInfo& q : st.pointers) {
        std::erase(q.handlers, *h);
        std::erase(q.entered, *h);
      }
    }
    break;
  }
  return {std::move(st), std::move(out)};
}

TaggedEvents PointerQueue::Deliver(const Handlers& hs, int area, const pointer::Event& e) const {
  TaggedEvents out;
  // Starts at the area's topmost node and follows next, reaching that area's earlier handlers and
  // then those of enclosing areas; an unknown area yields nothing.
  int idx = static_cast<int>(hit_tree.size()) - 1;
  while (idx >= 0 && hit_tree[idx].area != area)
    --idx;
  f32::Point remaining = e.Scroll;
  for (; idx >= 0; idx = hit_tree[idx].next) {
    const HitNode& n = hit_tree[idx];
    auto it = n.tag.empty() ? hs.end() : hs.find(n.tag);
    if (it == hs.end() || !it->second.filter.pointer.Matches(e)) continue;
    // Scroll is shared as in DeliverEvent, and the walk stops once nothing remains.
    if (remaining == f32::Point{}) break;
    pointer::Event ev = e;
    ev.Scroll = SplitScroll(it->second.filter.pointer, remaining);
    ev.Position = ToHandler(it->second, e.Position);
    out.push_back({ev, n.tag});
  }
  return out;
}

TaggedEvents PointerQueue::DeliverTo(const Handlers& hs, int area, const pointer::Event& e) const {
  TaggedEvents out;
  int idx = static_cast<int>(hit_tree.size()) - 1;
  while (idx >= 0 && hit_tree[idx].area != area)
    --idx;
  // Same walk as Deliver without scroll sharing: every matching handler along the chain gets the
  // event.
  for (; idx >= 0; idx = hit_tree[idx].next) {
    const HitNode& n = hit_tree[idx];
    auto it = n.tag.empty() ? hs.end() : hs.find(n.tag);
    if (it == hs.end() || !it->second.filter.pointer.Matches(e)) continue;
    pointer::Event ev = e;
    ev.Position = ToHandler(it->second, e.Position);
    out.push_back({ev, n.tag});
  }
  return out;
}

std::pair<system::Action, bool> PointerQueue::ActionAt(f32::Point p) const {
  std::pair<system::Action, bool> res{};
  HitTest(p, [&](const HitNode& n) {
    const system::Action a = areas[n.area].action;
    // An action value of 0 means none. The first visited node whose area has an action wins, so
    // nested areas drawn later beat their containers.
    if (a.value == 0) return true;
    res = {a, true};
    return false;
  });
  return res;
}

image::Rectangle PointerQueue::ClipFor(int area, image::Rectangle r) const {
  // Intersects with the window bounds of each ancestor, not of the area itself.
  for (int a = areas[area].parent; a != -1; a = areas[a].parent)
    r = r.Intersect(Bounds(a));
  return r;
}

std::optional<int> PointerQueue::SemanticAreaAt(f32::Point p) const {
  std::optional<int> found;
  HitTest(p, [&](const HitNode& n) {
    // a > 0 skips the root area made by Reset; the innermost area with valid semantic content
    // wins.
    for (int a = n.area; a > 0; a = areas[a].parent) {
      if (areas[a].semantic.valid) {
        found = a;
        return false;
      }
    }
    return true;
  });
  return found;
}

}  // namespace qelui::input::internal
