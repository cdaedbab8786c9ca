// Stroke tessellation: turns a stroked path (its 40-byte segment records) into the
// closed outline of the stroke as quadratic segments, with round joins and round caps.
// Also the cubic-to-quadratic splitter and the elliptical arc construction of paths.
#ifndef PLOVIK_QELUI_INTERNAL_STROKE_STROKE_H_
#define PLOVIK_QELUI_INTERNAL_STROKE_STROKE_H_

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qelui/f32/f32.h"

namespace qelui::stroke {

// A quadratic Bézier segment; a straight line has its control point at the midpoint.
struct QuadSegment {
  f32::Point From{}, Ctrl{}, To{};
  // The three points mapped by `t`.
  QuadSegment Transform(const f32::Affine2D& t) const {
    return {t.Transform(From), t.Transform(Ctrl), t.Transform(To)};
  }
  friend constexpr bool operator==(const QuadSegment&, const QuadSegment&) = default;
};

struct StrokeQuad {
  uint32_t Contour = 0;
  QuadSegment Quad{};
};

using StrokeQuads = std::vector<StrokeQuad>;

// The outline of the path `records` stroked with `width`: each open contour becomes one
// closed loop, each closed contour two loops of opposite direction. Stops with
// "unsupported scene command" on an unknown record.
StrokeQuads StrokePathCommands(std::span<const uint8_t> records, float width);

// The path's segments as quadratics (cubics split, gaps dropped), keeping contour numbers.
StrokeQuads DecodeToStrokeQuads(std::span<const uint8_t> records);

// Appends to `scratch` quadratics approximating the cubic (at most 33).
void SplitCubic(f32::Point from, f32::Point ctrl0, f32::Point ctrl1, f32::Point to,
                std::vector<QuadSegment>& scratch);

// The per-segment transform and segment count of an elliptical arc from `p` around the
// foci `f1`, `f2` through `angle` radians. Applying the transform twice to a point
// advances it by one segment along the ellipse.
std::pair<f32::Affine2D, int> ArcTransform(f32::Point p, f32::Point f1, f32::Point f2, float angle);

}  // namespace qelui::stroke

#endif  // PLOVIK_QELUI_INTERNAL_STROKE_STROKE_H_
