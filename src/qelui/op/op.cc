/*
 * Writes the public ops into the internal list. Recording brackets a range with a macro op whose
 * length is filled in when recording stops, and a CallOp replays that range into any list.
 * Transforms are written as a push flag and six floats, optionally paired with a stack entry that
 * Pop checks and closes.
 */
#include "qelui/op/op.h"

namespace qelui::op {

void CallOp::Add(Ops& o) const {
  if (ops_ == nullptr) return;
  ops::AddCall(o.Internal, ops_, start_, end_);
}

MacroOp Record(Ops& o) {
  const ops::StackID id = ops::PushMacro(o.Internal);
  const ops::PC pc = ops::PCFor(o.Internal);
  ops::Write(o.Internal, ops::kTypeMacroLen)[0] = static_cast<uint8_t>(ops::OpType::kMacro);
  return MacroOp(&o.Internal, id, pc);
}

CallOp MacroOp::Stop() {
  ops::PopMacro(*ops_, id_);
  // The call starts after the macro op itself, so playing it never meets the macro op again, and
  // it ends at the current position.
  ops::FillMacro(*ops_, pc_);
  return CallOp(ops_, pc_.Add(ops::OpType::kMacro), ops::PCFor(*ops_));
}

void TransformOp::Write(Ops& o, bool push) const {
  std::span<uint8_t> d = ops::Write(o.Internal, ops::kTypeTransformLen);
  d[0] = static_cast<uint8_t>(ops::OpType::kTransform);
  d[1] = push ? 1 : 0;
  const f32::Affine2D::ElemsT m = t_.Elems();
  const float v[6] = {m.sx, m.hx, m.ox, m.hy, m.sy, m.oy};
  for (int i = 0; i < 6; ++i)
    ops::PutFloat32(&d[2 + 4 * i], v[i]);
}

void TransformOp::Add(Ops& o) const {
  Write(o, false);
}

TransformStack TransformOp::Push(Ops& o) const {
  auto [id, macro_id] = ops::PushOp(o.Internal, ops::StackKind::kTransform);
  Write(o, true);
  return TransformStack(&o.Internal, id, macro_id);
}

void TransformStack::Pop() {
  ops::PopOp(*ops_, ops::StackKind::kTransform, id_, macro_id_);
  ops::Write(*ops_, 1)[0] = static_cast<uint8_t>(ops::OpType::kPopTransform);
}

TransformOp Offset(image::Point p) {
  return TransformOp(f32::AffineId().Offset({static_cast<float>(p.X), static_cast<float>(p.Y)}));
}

TransformOp Affine(const f32::Affine2D& a) {
  return TransformOp(a);
}

}  // namespace qelui::op
