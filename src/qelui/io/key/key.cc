/*
 * Gives text forms for modifier sets and key states, and encodes the input hint op.
 */
#include "qelui/io/key/key.h"

#include "base/check.h"
#include "qelui/internal/ops/ops.h"

namespace qelui::key {

std::string Modifiers::String() const {
  static constexpr std::string_view kNames[] = {"Ctrl", "⌘", "Shift", "Alt", "Super"};
  std::string s;
  // Index i names bit 1 << i, matching kModCtrl through kModSuper; value 5 gives "Ctrl-Shift".
  for (int i = 0; i < 5; ++i) {
    if ((value & (1u << i)) == 0) continue;
    if (!s.empty()) s += "-";
    s += kNames[i];
  }
  return s;
}

std::string_view State::String() const {
  switch (value) {
    case 0:
      return "Press";
    case 1:
      return "Release";
  }
  PLOVIK_PANIC("invalid State");
}

void InputHintOp::Add(op::Ops& o) const {
  // Reserves two bytes and stores Tag as the op's reference.
  std::span<uint8_t> d = ops::Write1(o.Internal, 2, ops::Ref::Value(Tag));
  d[0] = static_cast<uint8_t>(ops::OpType::kKeyInputHint);
  d[1] = static_cast<uint8_t>(Hint);
}

}  // namespace qelui::key
