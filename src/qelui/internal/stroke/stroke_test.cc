/*
 * Checks the stroke tessellator through the geometry of its output: loop count, closure, signed
 * area, area covered under nonzero winding, and bounds, each compared with the exact shape of a
 * stroked line, square or curve. Records builds path bytes in the layout the stroker decodes. The
 * helper functions reduce quadratic outlines to numbers the tests can compare. The cubic
 * splitter's piece limit and continuity, the arc transform's steps on circles and ellipses, and
 * QuadSegment::Transform are checked directly.
 */
#include "qelui/internal/stroke/stroke.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "qelui/internal/f32/rect.h"
#include "qelui/internal/ops/ops.h"
#include "qelui/internal/scene/scene.h"

namespace qelui::stroke {
namespace {

using f32::Point;
using f32::Pt;
constexpr float kPi = std::numbers::pi_v<float>;

// Path records as a path builder writes them.
class Records {
 public:
  // Returns *this so records chain. Records from one Add chain share nothing but the byte buffer,
  // in call order.
  Records& Add(uint32_t contour, const scene::Command& c) {
    const size_t at = bytes_.size();
    bytes_.resize(at + scene::kRecordSize);
    ops::PutUint32(&bytes_[at], contour);
    ops::EncodeCommand(std::span<uint8_t>(&bytes_[at + 4], scene::kCommandSize), c);
    return *this;
  }
  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Signed area enclosed by the segments: the chords' shoelace sum plus, for each
// quadratic, two thirds of its control triangle.
double SignedArea(const StrokeQuads& qs) {
  // The result is exact for quadratics, because the region between a curve and its chord is two
  // thirds of its control triangle. The cross product halved is that triangle's signed area. A
  // straight segment has its control point at the midpoint and adds no triangle term.
  double a = 0;
  for (const StrokeQuad& s : qs) {
    const Point p0 = s.Quad.From, p1 = s.Quad.Ctrl, p2 = s.Quad.To;
    a += (double{p0.X} * p2.Y - double{p2.X} * p0.Y) / 2;
    a += 2.0 / 3 *
         ((double{p1.X} - p0.X) * (double{p2.Y} - p0.Y) -
          (double{p2.X} - p0.X) * (double{p1.Y} - p0.Y)) /
         2;
  }
  return a;
}

// The area covered under the nonzero winding rule, sampled on a grid of `step`.
double CoveredArea(const StrokeQuads& qs, f32::Rectangle within, float step) {
  // Each quadratic is flattened into 8 chords. The error this adds is why the coverage checks use
  // loose tolerances.
  std::vector<std::pair<Point, Point>> edges;
  for (const StrokeQuad& s : qs) {
    Point prev = s.Quad.From;
    for (int i = 1; i <= 8; ++i) {
      const float t = i / 8.f, u = 1 - t;
      const Point p =
          s.Quad.From.Mul(u * u).Add(s.Quad.Ctrl.Mul(2 * t * u)).Add(s.Quad.To.Mul(t * t));
      edges.emplace_back(prev, p);
      prev = p;
    }
  }
  int covered = 0;
  // Samples sit at cell centres, so each cell counts wholly or not at all. The result is the count
  // of covered cells times step squared.
  for (float y = within.Min.Y + step / 2; y < within.Max.Y; y += step) {
    for (float x = within.Min.X + step / 2; x < within.Max.X; x += step) {
      int winding = 0;
      for (const auto& [a, b] : edges) {
        // An edge crosses the sample row only when exactly one end lies at or below y. A vertex
        // shared by two edges is therefore counted once.
        if ((a.Y <= y) == (b.Y <= y)) continue;
        const float cx = a.X + (y - a.Y) / (b.Y - a.Y) * (b.X - a.X);
        // Crossings to the right of the sample add 1 for edges going up in y and subtract 1 for
        // edges going down. A nonzero sum means the sample is inside.
        if (cx > x) winding += b.Y > a.Y ? 1 : -1;
      }
      covered += winding != 0;
    }
  }
  return covered * double{step} * step;
}

f32::Rectangle Bounds(const StrokeQuads& qs) {
  // Only end points are taken, not control points. qs must be non-empty.
  f32::Rectangle b{qs[0].Quad.From, qs[0].Quad.From};
  for (const StrokeQuad& s : qs) {
    for (Point p : {s.Quad.From, s.Quad.To}) {
      b.Min = {std::min(b.Min.X, p.X), std::min(b.Min.Y, p.Y)};
      b.Max = {std::max(b.Max.X, p.X), std::max(b.Max.Y, p.Y)};
    }
  }
  return b;
}

// Number of separate loops: places where a segment does not start at the previous end.
int Loops(const StrokeQuads& qs) {
  int n = qs.empty() ? 0 : 1;
  for (size_t i = 1; i < qs.size(); ++i)
    n += qs[i].Quad.From != qs[i - 1].Quad.To;
  return n;
}

TEST(StrokePathCommands, StrokesALineWithRoundCaps) {
  Records r;
  r.Add(1, scene::Line({0, 0}, {10, 0}));
  const StrokeQuads out = StrokePathCommands(r.bytes(), 2);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(Loops(out), 1);
  EXPECT_EQ(out.back().Quad.To, out.front().Quad.From) << "closed outline";
  // Two offset lines, two half circles of 8 segments, and the closing joints.
  int curved = 0;
  for (const StrokeQuad& q : out) {
    const Point mid = q.Quad.From.Add(q.Quad.To).Mul(0.5f);
    curved += std::hypot(q.Quad.Ctrl.X - mid.X, q.Quad.Ctrl.Y - mid.Y) > 1e-4;
  }
  EXPECT_EQ(curved, 16);
  // Width 2 gives a 10x2 rectangle plus two half circles of radius 1, so 20 + pi, about 23.14. The
  // absolute value is taken so the loop's direction does not matter.
  EXPECT_NEAR(std::abs(SignedArea(out)), 20 + std::numbers::pi, 0.02);
  EXPECT_NEAR(CoveredArea(out, {{-2, -2}, {12, 2}}, 0.02f), 20 + std::numbers::pi, 0.05);
  const f32::Rectangle b = Bounds(out);
  EXPECT_NEAR(b.Min.X, -1, 1e-3);
  EXPECT_NEAR(b.Max.X, 11, 1e-3);
  EXPECT_NEAR(b.Min.Y, -1, 1e-3);
  EXPECT_NEAR(b.Max.Y, 1, 1e-3);
  // The input's contour 1 comes out numbered 0.
  for (const StrokeQuad& q : out)
    EXPECT_EQ(q.Contour, 0u);
}

TEST(StrokePathCommands, StrokesAClosedSquareAsABand) {
  Records r;
  r.Add(1, scene::Line({0, 0}, {10, 0}))
      .Add(1, scene::Line({10, 0}, {10, 10}))
      .Add(1, scene::Line({10, 10}, {0, 10}))
      .Add(1, scene::Line({0, 10}, {0, 0}));
  const StrokeQuads out = StrokePathCommands(r.bytes(), 2);
  EXPECT_EQ(Loops(out), 2);
  // Outer loop: a 12x12 square with corners rounded by radius 1; inner: 8x8. The
  // inner loop overshoots at the corners, inside the band, so only coverage counts.
  const double band = (144 - 4 + std::numbers::pi) - 64;
  // The band is (144 - 4 + pi) - 64, about 79.14. The 4 is the corner squares of radius 1, each
  // replaced by a quarter circle.
  EXPECT_NEAR(CoveredArea(out, {{-2, -2}, {12, 12}}, 0.02f), band, 0.2);
  const f32::Rectangle b = Bounds(out);
  EXPECT_NEAR(b.Min.X, -1, 1e-3);
  EXPECT_NEAR(b.Max.Y, 11, 1e-3);
}

TEST(StrokePathCommands, SplitsContoursAndIgnoresGaps) {
  Records gap_only;
  gap_only.Add(1, scene::Gap({0, 0}, {5, 5}));
  // A contour made only of a gap produces no outline.
  EXPECT_TRUE(StrokePathCommands(gap_only.bytes(), 3).empty());

  Records two;
  // The second line is in contour 3, so each line gets its own loop and its own caps. The expected
  // area is twice the single line's.
  two.Add(1, scene::Line({0, 0}, {10, 0}))
      .Add(1, scene::Gap({10, 0}, {0, 0}))
      .Add(3, scene::Line({0, 20}, {10, 20}));
  const StrokeQuads out = StrokePathCommands(two.bytes(), 2);
  EXPECT_EQ(Loops(out), 2);
  EXPECT_NEAR(std::abs(SignedArea(out)), 2 * (20 + std::numbers::pi), 0.05);
}

TEST(StrokePathCommands, FollowsCurves) {
  Records r;
  r.Add(1, scene::Quad({0, 0}, {10, 20}, {20, 0}));
  const StrokeQuads out = StrokePathCommands(r.bytes(), 1);
  // The offset curves stay half the width away from the curve's apex at (10, 10).
  const f32::Rectangle b = Bounds(out);
  // The curve's midpoint is 0.25*0 + 0.5*20 + 0.25*0 = 10 high. Half of width 1 puts the outline's
  // top at 10.5, and the start cap reaches 0.5 left of (0, 0).
  EXPECT_NEAR(b.Max.Y, 10.5f, 0.02);
  EXPECT_NEAR(b.Min.X, -0.5f, 0.05);
}

TEST(StrokePathCommandsDeathTest, RejectsUnknownCommands) {
  Records r;
  scene::Command bad{};
  // The first byte selects the command kind, and this value is not one the stroker handles.
  bad[0] = 7;
  r.Add(1, bad);
  EXPECT_DEATH(StrokePathCommands(r.bytes(), 1), "unsupported scene command");
}

TEST(SplitCubic, ApproximatesWithQuadratics) {
  std::vector<QuadSegment> out;
  // With its controls on the chord thirds, the cubic is the straight segment traced at uniform
  // speed, which one quadratic reproduces exactly.
  SplitCubic({0, 0}, {10, 0}, {20, 0}, {30, 0}, out);
  ASSERT_EQ(out.size(), 1u) << "a cubic with controls on its chord thirds is one quadratic";
  EXPECT_EQ(out[0].From, Pt(0, 0));
  EXPECT_EQ(out[0].To, Pt(30, 0));

  out.clear();
  // Controls far off the chord force repeated subdivision. The piece count must still stay within
  // the header's limit of 33.
  SplitCubic({0, 0}, {1000, 5000}, {-4000, -3000}, {10, 10}, out);
  EXPECT_GT(out.size(), 1u);
  EXPECT_LE(out.size(), 33u) << "at most 32 splits over the whole recursion";
  EXPECT_EQ(out.front().From, Pt(0, 0));
  EXPECT_EQ(out.back().To, Pt(10, 10));
  // Adjacent pieces share end points exactly, so the approximation leaves no cracks.
  for (size_t i = 1; i < out.size(); ++i)
    EXPECT_EQ(out[i].From, out[i - 1].To);

  out.clear();
  // A quarter circle: every quadratic's middle point lies close to the circle.
  constexpr float k = 0.5522848f;
  // k is the usual control distance for a quarter circle of radius 1, scaled here to radius 100.
  SplitCubic({100, 0}, {100, 100 * k}, {100 * k, 100}, {0, 100}, out);
  for (const QuadSegment& q : out) {
    // The quadratic's point at t = 0.5 is From/4 + Ctrl/2 + To/4.
    const Point m = q.From.Mul(0.25f).Add(q.Ctrl.Mul(0.5f)).Add(q.To.Mul(0.25f));
    EXPECT_NEAR(std::hypot(m.X, m.Y), 100, 0.05);
  }
}

TEST(ArcTransform, StepsAlongCirclesAndEllipses) {
  // Angle 0 yields one segment and a transform that leaves points where they are.
  auto [id, n0] = ArcTransform({5, 5}, {0, 0}, {0, 0}, 0);
  EXPECT_EQ(n0, 1);
  EXPECT_NEAR(id.Transform({3, 4}).X, 3, 1e-5);
  EXPECT_NEAR(id.Transform({3, 4}).Y, 4, 1e-5);

  // Equal foci make the ellipse a circle about them. A quarter turn takes 4 segments and a full
  // turn 16, so each segment spans pi/8. Each application of the transform covers half a segment,
  // hence 2n applications.
  auto [m, n] = ArcTransform({10, 0}, {0, 0}, {0, 0}, kPi / 2);
  EXPECT_EQ(n, 4);
  Point p{10, 0};
  for (int i = 0; i < 2 * n; ++i)
    p = m.Transform(p);
  EXPECT_NEAR(p.X, 0, 1e-4);
  EXPECT_NEAR(p.Y, 10, 1e-4);
  EXPECT_EQ(ArcTransform({1, 0}, {}, {}, 2 * kPi).second, 16);

  // Foci at (+-3, 0) through (5, 0): semi-axes 5 and 4; every step stays on the ellipse.
  for (auto foci : {std::pair{Pt(-3, 0), Pt(3, 0)}, std::pair{Pt(0, -3), Pt(0, 3)}}) {
    // Each start lies at the end of the major axis, 5 from the centre. Its distances to the foci
    // are 2 and 8, whose sum of 10 every step must keep.
    const Point start = foci.first.X == 0 ? Pt(0, 5) : Pt(5, 0);
    auto [e, ne] = ArcTransform(start, foci.first, foci.second, -kPi);
    Point q = start;
    for (int i = 0; i < 2 * ne; ++i) {
      q = e.Transform(q);
      const double d = std::hypot(q.X - foci.first.X, q.Y - foci.first.Y) +
                       std::hypot(q.X - foci.second.X, q.Y - foci.second.Y);
      EXPECT_NEAR(d, 10, 1e-3);
    }
    EXPECT_NEAR(q.X, -start.X, 1e-3) << "half a turn ends opposite the start";
    EXPECT_NEAR(q.Y, -start.Y, 1e-3);
  }
}

TEST(QuadSegment, Transforms) {
  const QuadSegment q{{0, 0}, {1, 1}, {2, 0}};
  // Offset (1, 2) moves all three points, the control point included.
  EXPECT_EQ(q.Transform(f32::AffineId().Offset({1, 2})), (QuadSegment{{1, 2}, {2, 3}, {3, 2}}));
}

}  // namespace
}  // namespace qelui::stroke
