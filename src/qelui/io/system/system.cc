/*
 * Names the set bits of a window action and encodes the action input op as a type byte followed by
 * the low byte of the action.
 */
#include "qelui/io/system/system.h"

#include "qelui/internal/ops/ops.h"

namespace qelui::system {

std::string Action::String() const {
  std::string s;
  for (int i = 0; i < 32; ++i) {
    if ((value & (1u << i)) == 0) continue;
    if (!s.empty()) s += "|";
    // The separator is added before the name is chosen, so an unnamed bit after a named one leaves
    // a trailing "|".
    switch (i) {
      case 0:
        s += "ActionMinimize";
        break;
      case 1:
        s += "ActionMaximize";
        break;
      case 2:
        s += "ActionUnmaximize";
        break;
      case 6:
        s += "ActionClose";
        break;
      case 7:
        s += "ActionMove";
        break;
      default:
        break;
    }
  }
  return s;
}

void ActionInputOp::Add(op::Ops& o) const {
  std::span<uint8_t> d = ops::Write(o.Internal, 2);
  d[0] = static_cast<uint8_t>(ops::OpType::kActionInput);
  // Bits above 7 are dropped from the encoding.
  d[1] = static_cast<uint8_t>(Action.value);
}

}  // namespace qelui::system
