// Clip areas: rectangles, rounded rectangles, ellipses and arbitrary paths, each
// either the filled outline of its path or a stroke of it. `Push` of an `Op` writes the
// area into a list and returns the `Stack` whose `Pop` ends it; `Path` builds paths.
#ifndef PLOVIK_QELUI_OP_CLIP_CLIP_H_
#define PLOVIK_QELUI_OP_CLIP_CLIP_H_

#include <cstdint>
#include <optional>

#include "qelui/f32/f32.h"
#include "qelui/image/geom.h"
#include "qelui/internal/f32/rect.h"
#include "qelui/internal/ops/ops.h"
#include "qelui/internal/scene/scene.h"
#include "qelui/op/op.h"

namespace qelui::clip {

// A finished path; valid, and pushable any number of times, until its list is reset.
class PathSpec {
 public:
  PathSpec() = default;
  // The call into the path's recorded segments; empty for shapes without segments.
  const op::CallOp& spec() const { return spec_; }
  bool has_segments() const { return has_segments_; }
  const image::Rectangle& bounds() const { return bounds_; }
  ops::Shape shape() const { return shape_; }
  // Hash of the segment commands; equal commands give equal hashes within one run.
  uint64_t hash() const { return hash_; }

 private:
  friend class Path;
  friend struct Rect;
  friend struct Ellipse;
  op::CallOp spec_{};
  bool has_segments_ = false;
  image::Rectangle bounds_{};
  ops::Shape shape_ = ops::Shape::kPath;
  uint64_t hash_ = 0;
};

// The handle of a pushed clip area.
class Stack {
 public:
  // Ends the area. Stops with "stack push and pop must not cross macro boundary" or
  // "unbalanced operation" on misuse, and with "cannot mix multi ops with single ones"
  // while a path is open.
  void Pop();

 private:
  friend class Op;
  Stack(ops::Ops* o, ops::StackID id, uint32_t macro_id) : ops_(o), id_(id), macro_id_(macro_id) {}
  ops::Ops* ops_{};
  ops::StackID id_{};
  uint32_t macro_id_{};
};

// A clip area ready to push.
class Op {
 public:
  Op() = default;
  Op(PathSpec path, bool outline, float width) : path_(path), outline_(outline), width_(width) {}
  // Pushes the area: later drawing and input areas are limited to it until `Pop`.
  // Stops with "cannot mix multi ops with single ones" while a path is open, and with
  // "invalid empty path for shape" for a stroke of an empty ellipse path.
  Stack Push(op::Ops& o) const;

  const PathSpec& path() const { return path_; }
  bool outline() const { return outline_; }
  float width() const { return width_; }

 private:
  PathSpec path_{};
  bool outline_ = false;
  float width_ = 0;
};

// The path builder. A path is open from `Begin` to `End`; meanwhile its list takes no
// other op. Points are pixels; the relative forms add the pen to each point.
class Path {
 public:
  // Starts a path in `o`.
  void Begin(op::Ops& o);
  // Closes the current contour with a gap and starts a new one at `to`.
  void MoveTo(f32::Point to);
  void Move(f32::Point delta) { MoveTo(pen_.Add(delta)); }
  void LineTo(f32::Point to);
  void Line(f32::Point delta) { LineTo(pen_.Add(delta)); }
  void QuadTo(f32::Point ctrl, f32::Point to);
  void Quad(f32::Point ctrl, f32::Point to) { QuadTo(pen_.Add(ctrl), pen_.Add(to)); }
  void CubeTo(f32::Point ctrl0, f32::Point ctrl1, f32::Point to);
  void Cube(f32::Point ctrl0, f32::Point ctrl1, f32::Point to) {
    CubeTo(pen_.Add(ctrl0), pen_.Add(ctrl1), pen_.Add(to));
  }
  // An elliptical arc from the pen around the foci `f1`, `f2` through `angle` radians
  // (positive turns clockwise on screen, with y growing down).
  void ArcTo(f32::Point f1, f32::Point f2, float angle);
  // Joins the pen to the contour's start and ends the contour.
  void Close();
  // Finishes the path; stops with "cannot end non multi ops" when none is open.
  PathSpec End();
  // The pen.
  f32::Point Pos() const { return pen_; }

 private:
  void Cmd(const scene::Command& c);
  void Gap();
  void Expand(f32::Point p);

  ops::Ops* ops_ = nullptr;
  uint32_t contour_ = 0;
  f32::Point pen_{};
  std::optional<op::MacroOp> macro_{};
  f32::Point start_{};
  bool has_segments_ = false;
  f32::Rectangle bounds_{};
  uint64_t hash_ = 0;
};

// A filled rectangle.
struct Rect {
  image::Point Min{}, Max{};

  Rect() = default;
  Rect(const image::Rectangle& r) : Min(r.Min), Max(r.Max) {}  // NOLINT: a clip of `r`
  clip::Op Op() const;
  clip::PathSpec Path() const;
  Stack Push(op::Ops& o) const { return Op().Push(o); }
};

// A rectangle with rounded corners (radii in pixels; not limited to half the sides).
struct RRect {
  image::Rectangle Rect{};
  int SE = 0, SW = 0, NW = 0, NE = 0;

  // A plain rectangle clip when every radius is 0.
  clip::Op Op(op::Ops& o) const;
  clip::PathSpec Path(op::Ops& o) const;
  Stack Push(op::Ops& o) const { return Op(o).Push(o); }
};

// An `RRect` with four equal radii (not clamped).
RRect UniformRRect(const image::Rectangle& r, int radius);

// The ellipse inscribed in a rectangle.
struct Ellipse {
  image::Point Min{}, Max{};

  Ellipse() = default;
  Ellipse(const image::Rectangle& r) : Min(r.Min), Max(r.Max) {}  // NOLINT
  clip::Op Op(op::Ops& o) const;
  clip::PathSpec Path(op::Ops& o) const;
  Stack Push(op::Ops& o) const { return Op(o).Push(o); }
};

// The area inside a path.
struct Outline {
  PathSpec Path{};
  clip::Op Op() const { return clip::Op(Path, true, 0); }
};

// A stroke of `Width` pixels along a path.
struct Stroke {
  PathSpec Path{};
  float Width = 0;
  clip::Op Op() const { return clip::Op(Path, false, Width); }
};

}  // namespace qelui::clip

#endif  // PLOVIK_QELUI_OP_CLIP_CLIP_H_
