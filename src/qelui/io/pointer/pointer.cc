/*
 * Turns pointer kinds, sources, priorities, buttons and cursors into text, and encodes the cursor
 * and pass ops. Flag sets are named bit by bit, lowest first, joined by "|"; single values index a
 * fixed name table and stop outside it. Each Push must be matched by one Pop of the stack it
 * returned.
 */
#include "qelui/io/pointer/pointer.h"

#include "base/check.h"

namespace qelui::pointer {

std::string Kind::String() const {
  // Only the exact Cancel value takes this shortcut; Cancel joined with other kinds goes through
  // the loop, so kCancel|kScroll reads "Cancel|Scroll".
  if (value == kCancel.value) return "Cancel";
  static constexpr std::string_view kNames[] = {"Cancel", "Press", "Release", "Move",
                                                "Drag",   "Enter", "Leave",   "Scroll"};
  // Bits 0 to 7 each have a name, so 256 or more stops here.
  PLOVIK_CHECK(value <= 0xff, "unknown Type");
  std::string s;
  for (int i = 0; i < 8; ++i) {
    if ((value & (1u << i)) == 0) continue;
    if (!s.empty()) s += "|";
    s += kNames[i];
  }
  return s;
}

std::string_view Source::String() const {
  switch (value) {
    case 0:
      return "Mouse";
    case 1:
      return "Touch";
  }
  PLOVIK_PANIC("unknown source");
}

std::string_view Priority::String() const {
  switch (value) {
    case 0:
      return "Shared";
    case 1:
      return "Grabbed";
  }
  PLOVIK_PANIC("unknown priority");
}

std::string Buttons::String() const {
  static constexpr std::string_view kNames[] = {
      "ButtonPrimary", "ButtonSecondary", "ButtonTertiary", "ButtonQuaternary", "ButtonQuinary"};
  std::string s;
  // Only the low five bits have names; bits 5 to 7 are passed over without text.
  for (int i = 0; i < 5; ++i) {
    if ((value & (1u << i)) == 0) continue;
    if (!s.empty()) s += "|";
    s += kNames[i];
  }
  return s;
}

std::string_view Cursor::String() const {
  static constexpr std::string_view kNames[] = {
      "Default",
      "None",
      "Text",
      "VerticalText",
      "Pointer",
      "Crosshair",
      "AllScroll",
      "ColResize",
      "RowResize",
      "Grab",
      "Grabbing",
      "NotAllowed",
      "Wait",
      "Progress",
      "NorthWestResize",
      "NorthEastResize",
      "SouthWestResize",
      "SouthEastResize",
      "NorthSouthResize",
      "EastWestResize",
      "WestResize",
      "EastResize",
      "NorthResize",
      "SouthResize",
      "NorthEastSouthWestResize",
      "NorthWestSouthEastResize",
  };
  // There are 26 names, so only values 0 to 25 pass.
  PLOVIK_CHECK(value < std::size(kNames), "unknown Type");
  return kNames[value];
}

void Cursor::Add(op::Ops& o) const {
  std::span<uint8_t> d = ops::Write(o.Internal, 2);
  d[0] = static_cast<uint8_t>(ops::OpType::kCursor);
  d[1] = value;
}

PassStack PassOp::Push(op::Ops& o) const {
  // The stack entry is opened before the type byte is written, and Pop later checks it against the
  // same id and macro id.
  auto [id, macro_id] = ops::PushOp(o.Internal, ops::StackKind::kPass);
  ops::Write(o.Internal, 1)[0] = static_cast<uint8_t>(ops::OpType::kPass);
  return PassStack(&o.Internal, id, macro_id);
}

void PassStack::Pop() {
  // A second Pop of the same stack stops here with "unbalanced operation", before any byte is
  // written.
  ops::PopOp(*ops_, ops::StackKind::kPass, id_, macro_id_);
  ops::Write(*ops_, 1)[0] = static_cast<uint8_t>(ops::OpType::kPopPass);
}

}  // namespace qelui::pointer
