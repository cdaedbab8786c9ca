/*
 * Tests the clip ops by decoding the bytes they write. Rectangles, rounded rectangles and ellipses
 * become either a single clip op or a path followed by its clip. Paths built with `Path` are
 * checked for their segment records, contour numbers, hash and bounds. Helpers rebuild an expected
 * clip op byte by byte and split an aux op into (contour, command) records. The death tests pin
 * the messages printed when paths, pushes and pops are misused.
 */
#include "qelui/op/clip/clip.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "qelui/internal/ops/testing/decode.h"

namespace qelui::clip {
namespace {

using ops::OpType;
using ops::testing::Bytes;
using ops::testing::Play;
using ops::testing::PlayedOp;
using ops::testing::Types;

// The expected 19 bytes of a clip op: a tag byte, the four bound coordinates as uint32, the
// outline flag and the shape. Negative coordinates keep their two's-complement bits, so -5 is
// stored as 0xFFFFFFFB.
std::vector<uint8_t> ClipBytes(image::Rectangle b, bool outline, ops::Shape shape) {
  std::vector<uint8_t> d(19);
  d[0] = 218;
  ops::PutUint32(&d[1], static_cast<uint32_t>(b.Min.X));
  ops::PutUint32(&d[5], static_cast<uint32_t>(b.Min.Y));
  ops::PutUint32(&d[9], static_cast<uint32_t>(b.Max.X));
  ops::PutUint32(&d[13], static_cast<uint32_t>(b.Max.Y));
  d[17] = outline;
  d[18] = static_cast<uint8_t>(shape);
  return d;
}

struct Record {
  uint32_t contour;
  scene::Command cmd;
};

// Splits an aux op's data, after its one-byte tag, into records of a uint32 contour number
// followed by one command; a trailing partial record is ignored.
std::vector<Record> Records(const PlayedOp& aux) {
  EXPECT_EQ(aux.type(), OpType::kAux);
  std::vector<Record> out;
  for (size_t at = 1; at + scene::kRecordSize <= aux.Data.size(); at += scene::kRecordSize) {
    out.push_back({ops::Uint32(&aux.Data[at]),
                   ops::DecodeCommand(std::span(aux.Data).subspan(at + 4, scene::kCommandSize))});
  }
  return out;
}

// The first word of each command, which names its kind.
std::vector<uint32_t> Tags(const std::vector<Record>& rs) {
  std::vector<uint32_t> t;
  for (const Record& r : rs)
    t.push_back(r.cmd[0]);
  return t;
}

TEST(Rect, PushWritesOneClipOp) {
  op::Ops o;
  Stack s = Rect(image::Rect(-5, 2, 30, 40)).Push(o);
  s.Pop();
  // A rectangle needs no path: the list holds only the clip op and the byte that Pop appends.
  std::vector<uint8_t> want = ClipBytes(image::Rect(-5, 2, 30, 40), true, ops::Shape::kRect);
  want.push_back(219);
  EXPECT_EQ(Bytes(o.Internal), want);
  auto c = ops::ClipOp::Decode(Play(o.Internal)[0].Data);
  EXPECT_EQ(c.Bounds, image::Rect(-5, 2, 30, 40));
}

TEST(Path, RecordsSegmentsAndBounds) {
  op::Ops o;
  Path p;
  p.Begin(o);
  // The first move starts contour 2 and, with nothing drawn yet, writes no gap.
  p.MoveTo({10, 10});
  p.LineTo({20, 10});
  p.LineTo({20, 10});  // at the pen: nothing
  // Relative to the pen at (20, 10): the control point becomes (20, 20) and the end (10, 20).
  p.Quad({0, 10}, {-10, 10});
  p.CubeTo({10, 25}, {15, 25}, {10, 10});
  // The pen is already at the contour start (10, 10), so Close adds no line.
  p.Close();
  PathSpec spec = p.End();
  EXPECT_TRUE(spec.has_segments());
  EXPECT_EQ(spec.shape(), ops::Shape::kPath);
  // Bounds include control points: the cubic's controls at y 25 set Max.Y.
  EXPECT_EQ(spec.bounds(), image::Rect(10, 10, 20, 25));

  Stroke{spec, 3}.Op().Push(o).Pop();
  const std::vector<PlayedOp> played = Play(o.Internal);
  ASSERT_EQ(Types(o.Internal), (std::vector<OpType>{OpType::kPath, OpType::kAux, OpType::kStroke,
                                                    OpType::kClip, OpType::kPopClip}));
  EXPECT_EQ(ops::Uint64(&played[0].Data[1]), spec.hash());
  const std::vector<Record> rs = Records(played[1]);
  EXPECT_EQ(Tags(rs), (std::vector<uint32_t>{scene::kOpLine, scene::kOpQuad, scene::kOpCubic}));
  for (const Record& r : rs)
    EXPECT_EQ(r.contour, 2u) << "the move started contour 2";
  EXPECT_EQ(scene::DecodeQuad(rs[1].cmd).to, f32::Pt(10, 20)) << "relative to the pen";
  EXPECT_EQ(ops::Float32(&played[2].Data[1]), 3.f);
  // Width 3 grows the bounds by 2 on each side, from (10, 10, 20, 25) to (8, 8, 22, 27).
  EXPECT_EQ(played[3].Data, ClipBytes(image::Rect(8, 8, 22, 27), false, ops::Shape::kPath));
}

TEST(Path, ClosesContoursWithGaps) {
  op::Ops o;
  Path p;
  p.Begin(o);
  // There is no MoveTo, so the first contour starts at the pen, (0, 0).
  p.LineTo({10, 0});
  p.LineTo({10, 10});
  // Ends contour 1 with a gap back to (0, 0) rather than a line.
  p.MoveTo({20, 20});
  p.LineTo({30, 20});
  // End closes the last contour with a second gap, back to (20, 20).
  PathSpec spec = p.End();
  std::vector<PlayedOp> played;
  Outline{spec}.Op().Push(o);
  played = Play(o.Internal);
  const std::vector<Record> rs = Records(played[1]);
  EXPECT_EQ(Tags(rs), (std::vector<uint32_t>{scene::kOpLine, scene::kOpLine, scene::kOpGap,
                                             scene::kOpLine, scene::kOpGap}));
  EXPECT_EQ(scene::DecodeGap(rs[2].cmd).to, f32::Pt(0, 0)) << "back to the contour start";
  EXPECT_EQ(rs[3].contour, 2u);
  EXPECT_EQ(spec.bounds(), image::Rect(0, 0, 30, 20)) << "gaps do not widen the bounds";
  EXPECT_EQ(played.back().Data, ClipBytes(image::Rect(0, 0, 30, 20), true, ops::Shape::kPath));
}

TEST(Path, HashesCommandsNotContours) {
  op::Ops o;
  // Both paths start from the same pen; the extra Close before the move shifts only the contour
  // numbers.
  auto make = [&o](bool extra_contour, float x) {
    Path p;
    p.Begin(o);
    if (extra_contour) p.Close();
    p.MoveTo({5, 5});
    p.LineTo({x, 5});
    return p.End().hash();
  };
  EXPECT_EQ(make(false, 10), make(true, 10));
  EXPECT_NE(make(false, 10), make(false, 11));
}

TEST(Path, EmptyPathsWriteOnlyTheClip) {
  op::Ops o;
  Path p;
  p.Begin(o);
  // A line to the pen and a quad whose points all equal the pen write nothing, so the path stays
  // empty.
  p.LineTo({0, 0});
  p.QuadTo({0, 0}, {0, 0});
  PathSpec spec = p.End();
  EXPECT_FALSE(spec.has_segments());
  EXPECT_EQ(spec.bounds(), image::Rectangle{});
  // Drops what Begin and End wrote before pushing again.
  o.Reset();
  Stroke{spec, 4}.Op().Push(o);
  EXPECT_EQ(Types(o.Internal), std::vector<OpType>{OpType::kClip});

  o.Reset();
  // A zero-width ellipse becomes a rectangle clip with empty bounds and the outline flag set.
  Ellipse(image::Rect(5, 5, 5, 20)).Push(o);
  EXPECT_EQ(Bytes(o.Internal), ClipBytes({}, true, ops::Shape::kRect));
}

TEST(Stroke, GrowsBoundsByHalfTheWidthRounded) {
  op::Ops o;
  // Growth is half the width rounded to the nearest pixel, with 0.5 going up. For example 0.45
  // gives 0, 0.5 gives 1, 1.5 gives 2 and 2 gives 2.
  for (auto [width, grow] : {std::pair{3.f, 2}, {0.9f, 0}, {1.f, 1}, {4.f, 2}}) {
    SCOPED_TRACE(width);
    o.Reset();
    Path p;
    p.Begin(o);
    p.MoveTo({10, 10});
    p.LineTo({20, 20});
    Stroke{p.End(), width}.Op().Push(o);
    const image::Rectangle b = ops::ClipOp::Decode(Play(o.Internal).back().Data).Bounds;
    EXPECT_EQ(b, image::Rect(10 - grow, 10 - grow, 20 + grow, 20 + grow));
  }
}

TEST(Rect, StrokeBecomesAPath) {
  op::Ops o;
  // Stroking the rectangle's path writes path, aux, stroke and clip ops; the path is four lines
  // ending back at (0, 0).
  Stroke{Rect(image::Rect(0, 0, 10, 5)).Path(), 2}.Op().Push(o);
  const std::vector<PlayedOp> played = Play(o.Internal);
  ASSERT_EQ(played.size(), 4u);
  const std::vector<Record> rs = Records(played[1]);
  EXPECT_EQ(rs.size(), 4u);
  EXPECT_EQ(scene::DecodeLine(rs[3].cmd).to, f32::Pt(0, 0));
  // Width 2 grows the bounds by 1, so (0, 0, 10, 5) becomes (-1, -1, 11, 6).
  EXPECT_EQ(played[3].Data, ClipBytes(image::Rect(-1, -1, 11, 6), false, ops::Shape::kPath));
}

TEST(RRect, WritesLinesAndCubics) {
  op::Ops o;
  // All four radii are 0, so this is a plain rectangle clip.
  RRect{image::Rect(0, 0, 100, 50)}.Push(o);
  EXPECT_EQ(Types(o.Internal), std::vector<OpType>{OpType::kClip}) << "no radius, no path";
  o.Reset();
  // Radius 10: each corner is a cubic between lines along the sides, starting with the top edge up
  // to (90, 0).
  UniformRRect(image::Rect(0, 0, 100, 50), 10).Push(o);
  const std::vector<PlayedOp> played = Play(o.Internal);
  ASSERT_EQ(played.size(), 3u);
  const std::vector<Record> rs = Records(played[1]);
  const uint32_t L = scene::kOpLine, C = scene::kOpCubic;
  EXPECT_EQ(Tags(rs), (std::vector<uint32_t>{L, C, L, C, L, C, L, C}));
  const scene::CubicPts ne = scene::DecodeCubic(rs[1].cmd);
  EXPECT_EQ(ne.from, f32::Pt(90, 0));
  // The first control point lies 4.4771525 pixels left of the right edge, the fraction 0.44771525
  // of the radius.
  EXPECT_FLOAT_EQ(ne.ctrl0.X, 100 - 0.44771525f * 10);
  EXPECT_EQ(ne.to, f32::Pt(100, 10));
  EXPECT_EQ(played[2].Data, ClipBytes(image::Rect(0, 0, 100, 50), true, ops::Shape::kPath));
}

TEST(Ellipse, IsFourCubicsWithEllipseShape) {
  op::Ops o;
  // A 40 by 20 ellipse is four cubics, clockwise from the top middle (20, 0) through (40, 10) and
  // (20, 20) back to the start, so it needs no closing gap.
  Ellipse(image::Rect(0, 0, 40, 20)).Push(o);
  const std::vector<PlayedOp> played = Play(o.Internal);
  const std::vector<Record> rs = Records(played[1]);
  ASSERT_EQ(rs.size(), 4u);
  EXPECT_EQ(scene::DecodeCubic(rs[0].cmd).from, f32::Pt(20, 0));
  EXPECT_EQ(scene::DecodeCubic(rs[0].cmd).to, f32::Pt(40, 10));
  EXPECT_EQ(scene::DecodeCubic(rs[1].cmd).to, f32::Pt(20, 20));
  EXPECT_EQ(scene::DecodeCubic(rs[3].cmd).to, f32::Pt(20, 0));
  EXPECT_EQ(played[2].Data, ClipBytes(image::Rect(0, 0, 40, 20), true, ops::Shape::kEllipse));
}

TEST(Path, ArcToFollowsTheCircle) {
  op::Ops o;
  Path p;
  p.Begin(o);
  p.MoveTo({10, 0});
  // Both foci at the origin make a circle of radius 10; a quarter turn from (10, 0) ends at (0,
  // 10).
  p.ArcTo({0, 0}, {0, 0}, std::numbers::pi_v<float> / 2);
  EXPECT_NEAR(p.Pos().X, 0, 1e-4);
  EXPECT_NEAR(p.Pos().Y, 10, 1e-4);
  PathSpec spec = p.End();
  EXPECT_EQ(spec.bounds().Min, image::Pt(0, 0));
  // The bounds take in the quadratics' control points, which lie outside the arc, so Max reaches
  // 10 but stays within a pixel of it.
  EXPECT_GE(spec.bounds().Max.X, 10);
  EXPECT_LE(spec.bounds().Max.Y, 11);
  Outline{spec}.Op().Push(o);
  const std::vector<Record> rs = Records(Play(o.Internal)[1]);
  ASSERT_EQ(rs.size(), 5u) << "four quadratics and the closing gap";
  for (int i = 0; i < 4; ++i) {
    const scene::QuadPts q = scene::DecodeQuad(rs[i].cmd);
    // A quadratic's point at t = 0.5 is from/4 + ctrl/2 + to/4.
    const f32::Point mid = q.from.Mul(0.25f).Add(q.ctrl.Mul(0.5f)).Add(q.to.Mul(0.25f));
    EXPECT_NEAR(std::hypot(mid.X, mid.Y), 10, 1e-3) << "the middle point lies on the arc";
  }
}

// An open path in `o` makes any clip push fail.
void PushWhilePathOpen() {
  op::Ops o;
  Path p;
  p.Begin(o);
  Rect(image::Rect(0, 0, 1, 1)).Push(o);
}

// After End the path is no longer open, so a further segment fails.
void SegmentOutsidePath() {
  op::Ops o;
  Path p;
  p.Begin(o);
  p.End();
  p.LineTo({1, 1});
}

// Two builders cannot have paths open in one list at the same time.
void BeginTwice() {
  op::Ops o;
  Path p, q;
  p.Begin(o);
  q.Begin(o);
}

void EndWithoutBegin() {
  Path p;
  p.End();
}

// The clip is pushed inside the recording but popped after it stops.
void PopAcrossMacro() {
  op::Ops o;
  op::MacroOp m = op::Record(o);
  Stack s = Rect(image::Rect(0, 0, 1, 1)).Push(o);
  m.Stop();
  s.Pop();
}

// The second pop has no matching push.
void PopClipTwice() {
  op::Ops o;
  Stack s = Rect(image::Rect(0, 0, 1, 1)).Push(o);
  s.Pop();
  s.Pop();
}

TEST(ClipDeathTest, StopsOnMisuse) {
  EXPECT_DEATH(PushWhilePathOpen(), "cannot mix multi ops with single ones");
  EXPECT_DEATH(SegmentOutsidePath(), "cannot use multi ops in single ops");
  EXPECT_DEATH(BeginTwice(), "cannot mix multi ops with single ones");
  EXPECT_DEATH(EndWithoutBegin(), "cannot end non multi ops");
  EXPECT_DEATH(PopAcrossMacro(), "stack push and pop must not cross macro boundary");
  EXPECT_DEATH(PopClipTwice(), "unbalanced operation");
}

}  // namespace
}  // namespace qelui::clip
