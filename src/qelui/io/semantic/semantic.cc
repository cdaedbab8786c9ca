/*
 * Encodes the semantic ops: class, selected and enabled as a type byte plus one value byte, and
 * label and description as a type byte whose text is stored in the op list's references.
 * ClassOp::String maps the six class values to names.
 */
#include "qelui/io/semantic/semantic.h"

#include "base/check.h"
#include "qelui/internal/ops/ops.h"

namespace qelui::semantic {
namespace {

void WriteByte(op::Ops& o, ops::OpType t, uint8_t v) {
  std::span<uint8_t> d = ops::Write(o.Internal, 2);
  d[0] = static_cast<uint8_t>(t);
  d[1] = v;
}

}  // namespace

std::string_view ClassOp::String() const {
  static constexpr std::string_view kNames[] = {"Unknown", "Button",      "CheckBox",
                                                "Editor",  "RadioButton", "Switch"};
  // The signed value is checked at both ends, so negative values stop as well.
  PLOVIK_CHECK(value >= 0 && value < static_cast<int>(std::size(kNames)), "invalid ClassOp");
  return kNames[value];
}

void ClassOp::Add(op::Ops& o) const {
  // Only the low byte is written, so a class value of 256 would encode as 0.
  WriteByte(o, ops::OpType::kSemanticClass, static_cast<uint8_t>(value));
}

void LabelOp::Add(op::Ops& o) const {
  // Only the type byte goes into the data; the string itself is kept in the reference list.
  ops::Write1String(o.Internal, 1, Label)[0] = static_cast<uint8_t>(ops::OpType::kSemanticLabel);
}

void DescriptionOp::Add(op::Ops& o) const {
  ops::Write1String(o.Internal, 1, Description)[0] =
      static_cast<uint8_t>(ops::OpType::kSemanticDesc);
}

void SelectedOp::Add(op::Ops& o) const {
  WriteByte(o, ops::OpType::kSemanticSelected, Selected ? 1 : 0);
}

void EnabledOp::Add(op::Ops& o) const {
  WriteByte(o, ops::OpType::kSemanticEnabled, Enabled ? 1 : 0);
}

}  // namespace qelui::semantic
