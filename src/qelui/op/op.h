// The public operation list: `Ops`, macro recording (`Record` / `MacroOp::Stop`) and
// replay (`CallOp::Add`), transform ops with their push/pop stack, and the
// `InvalidateCmd` command that asks the window for a frame.
#ifndef PLOVIK_QELUI_OP_OP_H_
#define PLOVIK_QELUI_OP_OP_H_

#include <chrono>

#include "qelui/f32/f32.h"
#include "qelui/image/geom.h"
#include "qelui/internal/ops/ops.h"

namespace qelui::op {

// A frame's operation list. Not copyable; recorded calls refer to it by address, so it
// must stay in place while they are in use.
struct Ops {
  ops::Ops Internal{};

  // Drops every op and reference and advances the version.
  void Reset() { ops::Reset(Internal); }
};

// A recorded range of a list; the zero value records nothing.
class CallOp {
 public:
  CallOp() = default;
  // Appends a Call op playing the range; nothing for the zero value. The recorded list
  // must not be reset while `o` is read.
  void Add(Ops& o) const;
  bool empty() const { return ops_ == nullptr; }

 private:
  friend class MacroOp;
  CallOp(const ops::Ops* o, ops::PC start, ops::PC end) : ops_(o), start_(start), end_(end) {}
  const ops::Ops* ops_ = nullptr;
  ops::PC start_{}, end_{};
};

// A recording in progress.
class MacroOp {
 public:
  // Ends the recording; stops with "unbalanced operation" unless it is the innermost.
  CallOp Stop();

 private:
  friend MacroOp Record(Ops& o);
  MacroOp(ops::Ops* o, ops::StackID id, ops::PC pc) : ops_(o), id_(id), pc_(pc) {}
  ops::Ops* ops_{};
  ops::StackID id_{};
  ops::PC pc_{};
};

// Starts recording: the ops written until `Stop` are played only through calls.
// Stops with "cannot mix multi ops with single ones" while a path is open.
MacroOp Record(Ops& o);

class TransformStack;

// One transform op.
class TransformOp {
 public:
  TransformOp() = default;
  explicit TransformOp(const f32::Affine2D& t) : t_(t) {}
  // Applies the transform to the ops that follow, without a stack entry.
  void Add(Ops& o) const;
  // Applies it until the returned stack entry is popped.
  TransformStack Push(Ops& o) const;
  const f32::Affine2D& transform() const { return t_; }

 private:
  void Write(Ops& o, bool push) const;
  f32::Affine2D t_{};
};

class TransformStack {
 public:
  // Restores the transform before the push. Stops with "stack push and pop must not
  // cross macro boundary" or "unbalanced operation" on misuse.
  void Pop();

 private:
  friend class TransformOp;
  TransformStack(ops::Ops* o, ops::StackID id, uint32_t macro_id)
      : ops_(o), id_(id), macro_id_(macro_id) {}
  ops::Ops* ops_{};
  ops::StackID id_{};
  uint32_t macro_id_{};
};

// A translation by the integer point `p`.
TransformOp Offset(image::Point p);
TransformOp Affine(const f32::Affine2D& a);

// Asks the window for a frame no later than `At`; the zero time asks for one at once.
struct InvalidateCmd {
  std::chrono::steady_clock::time_point At{};
  void ImplementsCommand() const {}
};

}  // namespace qelui::op

#endif  // PLOVIK_QELUI_OP_OP_H_
