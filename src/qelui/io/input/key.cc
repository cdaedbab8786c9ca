// Key half of the router: focus, the Tab order, key filter matching, and the
// clipboard queue.
#include "base/check.h"
#include "qelui/io/input/router_impl.h"

namespace qelui::input::internal {

// An empty Focus or Name in the filter matches anything, except that a system key matches only a
// filter that names it exactly. Every Required modifier must be held, and any held modifier
// outside Required and Optional fails the match. For example, Required Ctrl rejects Ctrl+Shift
// unless Shift is Optional.
bool KeyFilterMatches(Tag focus, const key::Filter& f, const key::Event& e, bool system) {
  if (!f.Focus.empty() && f.Focus != focus) return false;
  if ((!f.Name.empty() || system) && f.Name != e.Name) return false;
  if (!e.Modifiers.Contain(f.Required)) return false;
  return (e.Modifiers & ~(f.Required | f.Optional)).value == 0;
}

void KeyQueue::InputOp(Tag tag, Handler& h, const f32::Affine2D& t, int area,
                       image::Rectangle bounds) {
  // A handler joins the Tab order once, on its first input area. order_plus_one is one past its
  // index, and 0 means not yet ordered.
  if (!h.filter.focusable) return;
  h.key.visible = true;
  if (h.key.order_plus_one == 0) {
    order.push_back(tag);
    h.key.order_plus_one = static_cast<int>(order.size());
    dir_order.push_back({tag, area, bounds});
  }
  // The transform is reassigned on every area, so the last area of the frame wins.
  h.key.trans = t;
}

KeyState KeyQueue::Frame(Handlers& hs, KeyState st) const {
  // Focus survives only while its handler exists, is focusable and had an area this frame.
  // Otherwise focus and text input state reset without a focus-loss event.
  if (!st.focus.empty()) {
    auto it = hs.find(st.focus);
    if (it == hs.end() || !it->second.filter.focusable || !it->second.key.visible) {
      // Dropped silently: the handler is gone and hears nothing.
      st.focus = {};
      st.state = kTextInputClose;
    }
  }
  // Stores each handler's dir_order index so EntryFor can find its entry without a search.
  for (size_t i = 0; i < dir_order.size(); ++i) {
    auto it = hs.find(dir_order[i].tag);
    if (it != hs.end()) it->second.key.dir_order = static_cast<int>(i);
  }
  return st;
}

Changed<KeyState> KeyQueue::Focus(KeyState st, Tag tag) const {
  TaggedEvents out;
  if (tag == st.focus) return {std::move(st), std::move(out)};
  st.content = {};
  if (!st.focus.empty()) out.push_back({key::FocusEvent{false}, st.focus});
  if (!tag.empty()) out.push_back({key::FocusEvent{true}, tag});
  st.focus = tag;
  // A Keep state is closed on any focus change, while an Open request carries over to the new
  // focus.
  if (tag.empty() || st.state == kTextInputKeep) st.state = kTextInputClose;
  return {std::move(st), std::move(out)};
}

Changed<KeyState> KeyQueue::MoveFocus(const Handlers& hs, key::FocusDirection dir,
                                      KeyState st) const {
  const bool forward = dir == key::FocusDirection::kFocusForward;
  if ((!forward && dir != key::FocusDirection::kFocusBackward) || order.empty()) {
    return {std::move(st), {}};
  }
  int idx = forward ? 0 : -1;
  if (!st.focus.empty()) {
    auto it = hs.find(st.focus);
    const int order_plus_one = it != hs.end() ? it->second.key.order_plus_one : 0;
    // Forward uses order_plus_one directly as the next index, and backward subtracts 2. A focus
    // missing from the handlers counts as 0.
    idx = forward ? order_plus_one : order_plus_one - 2;
  }
  const int n = static_cast<int>(order.size());
  // With 3 entries and the focus first (order_plus_one 1), backward gives -1, and (-1 + 3) % 3 =
  // 2, the last entry.
  idx = (idx + n) % n;
  if (idx < 0) idx += n;
  return Focus(std::move(st), order[idx]);
}

const DirFocusEntry* KeyQueue::EntryFor(const Handlers& hs, Tag focus) const {
  auto it = hs.find(focus);
  if (it == hs.end() || it->second.key.order_plus_one == 0) return nullptr;
  const size_t i = static_cast<size_t>(it->second.key.dir_order);
  // The tag check rejects an index stored for a different handler.
  if (i >= dir_order.size() || dir_order[i].tag != focus) return nullptr;
  return &dir_order[i];
}

void ClipboardQueue::Write(const clipboard::WriteCmd& c) {
  PLOVIK_CHECK(c.Data != nullptr, "clipboard: write command without data");
  // The reader is closed whether or not reading succeeded. A failed read leaves the previous
  // pending write untouched.
  plovik::Result<std::string> data = transfer::ReadAll(*c.Data);
  (void)c.Data->Close();
  if (!data) return;
  mime = c.Type;
  text = std::move(*data);
  sensitive = c.Sensitive;
}

}  // namespace qelui::input::internal
