/*
 * Checks that Affine2D's zero value is the identity, that composition applies the newest step last
 * while Mul applies its argument first, and how scaling, rotation and shear behave about an
 * origin. It also checks that inversion undoes a transform, along with the text forms of points
 * and transforms. Rectangle intersection, union, canonical form and rounding are checked on small
 * hand-made cases.
 */
#include "qelui/f32/f32.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "qelui/internal/f32/rect.h"

namespace qelui::f32 {
namespace {

void ExpectNear(Point got, Point want) {
  // Allows an absolute error of 1e-5 on each coordinate and prints the point when a check fails.
  EXPECT_NEAR(got.X, want.X, 1e-5) << got.String();
  EXPECT_NEAR(got.Y, want.Y, 1e-5) << got.String();
}

TEST(Affine2D, ZeroValueIsTheIdentity) {
  const Affine2D id;
  EXPECT_EQ(id.Transform({3.5f, -2}), Pt(3.5f, -2));
  EXPECT_EQ(id.String(), "[[1 0 0] [0 1 0]]");
  EXPECT_EQ(AffineId(), NewAffine2D(1, 0, 0, 0, 1, 0));
  const auto e = NewAffine2D(2, 3, 4, 5, 6, 7).Elems();
  EXPECT_EQ(e.sx, 2);
  EXPECT_EQ(e.sy, 6);
  // {:g} prints 1e7 as 1e+07.
  EXPECT_EQ(NewAffine2D(2, 0, 1e7f, 0, 0.5f, 0.125f).String(), "[[2 0 1e+07] [0 0.5 0.125]]");
}

TEST(Affine2D, ComposesInApplicationOrder) {
  const Affine2D t = AffineId().Scale({}, {2, 3}).Offset({10, 20});
  // (1, 1) scales to (2, 3), then moves to (12, 23). In the other order it moves to (11, 21), then
  // scales to (22, 63).
  EXPECT_EQ(t.Transform({1, 1}), Pt(12, 23)) << "scale first, then offset";
  const Affine2D u = AffineId().Offset({10, 20}).Scale({}, {2, 3});
  EXPECT_EQ(u.Transform({1, 1}), Pt(22, 63));
  // Mul applies its argument first.
  const Affine2D a = AffineId().Offset({1, 0}), b = AffineId().Scale({}, {2, 2});
  // a.Mul(b) scales (1, 1) to (2, 2) and then offsets it to (3, 2). b.Mul(a) offsets it to (2, 1)
  // and then scales it to (4, 2).
  EXPECT_EQ(a.Mul(b).Transform({1, 1}), Pt(3, 2));
  EXPECT_EQ(b.Mul(a).Transform({1, 1}), Pt(4, 2));
  // The offset of u has already passed through the scale: (10 * 2, 20 * 3) gives (20, 60).
  EXPECT_EQ(u.Split().second, Pt(20, 60));
  EXPECT_EQ(u.Split().first.Transform({1, 1}), Pt(2, 3));
}

TEST(Affine2D, RotatesShearsAndScalesAboutOrigins) {
  const Point o{5, 5};
  // The origin is a fixed point. (6, 6) lies one unit away on each axis, so it maps to (5 + 3, 5 +
  // 4), which is (8, 9).
  EXPECT_EQ(AffineId().Scale(o, {3, 4}).Transform(o), o);
  ExpectNear(AffineId().Scale(o, {3, 4}).Transform({6, 6}), {8, 9});
  // A positive angle turns +x toward +y (clockwise on a y-down screen).
  ExpectNear(AffineId().Rotate({}, std::numbers::pi_v<float> / 2).Transform({1, 0}), {0, 1});
  // A half turn about (5, 5) reflects (6, 5) to (4, 5).
  ExpectNear(AffineId().Rotate(o, std::numbers::pi_v<float>).Transform({6, 5}), {4, 5});
  // tan(pi/4) is 1, so an x shear adds y to x: (0, 2) becomes (2, 2).
  ExpectNear(AffineId().Shear({}, std::numbers::pi_v<float> / 4, 0).Transform({0, 2}), {2, 2});
  ExpectNear(AffineId().Shear({}, 0, std::numbers::pi_v<float> / 4).Transform({2, 0}), {2, 2});
}

TEST(Affine2D, InvertsTransforms) {
  const Affine2D tr = AffineId().Offset({3, 4});
  // Exact equality works here because a pure translation is inverted without division.
  EXPECT_EQ(tr.Invert(), AffineId().Offset({-3, -4})) << "pure translation, no division";
  const Affine2D t = AffineId().Scale({}, {2, 0.5f}).Rotate({1, 2}, 0.7f).Offset({-3, 9});
  for (Point p : {Pt(0, 0), Pt(10, -4), Pt(0.25f, 7)}) {
    // Checks both orders: the inverse after the transform, and the transform times its inverse.
    ExpectNear(t.Invert().Transform(t.Transform(p)), p);
    ExpectNear(t.Mul(t.Invert()).Transform(p), p);
  }
}

TEST(Point, FormsText) {
  EXPECT_EQ(Pt(1, -0.5f).String(), "(1,-0.5)");
  // The float nearest to 0.1 still prints as 0.1, and 1e10 prints in full rather than in exponent
  // form.
  EXPECT_EQ(Pt(0.1f, 1e10f).String(), "(0.1,10000000000)");
  EXPECT_EQ(Pt(2.5f, -2.5f).Round(), image::Pt(3, -3));
  EXPECT_EQ(Pt(2.49f, -0.2f).Round(), image::Pt(2, 0));
  // (1, 2) plus (1, 1) is (2, 3). Times 2 gives (4, 6), and divided by 4 gives (1, 1.5).
  EXPECT_EQ(Pt(1, 2).Add({1, 1}).Mul(2).Div(4), Pt(1, 1.5f));
}

TEST(Rectangle, IntersectsUnitesAndRounds) {
  const Rectangle a{{0, 0}, {10, 10}}, touching{{10, 0}, {20, 10}};
  // Rectangles that share only an edge intersect to the zero Rectangle.
  EXPECT_EQ(a.Intersect(touching), Rectangle{}) << "touching rectangles do not overlap";
  EXPECT_EQ(a.Intersect({{5, 5}, {15, 8}}), (Rectangle{{5, 5}, {10, 8}}));
  // Max.X is less than Min.X, so this rectangle is empty, and a union with it on either side
  // leaves the other rectangle unchanged.
  const Rectangle empty_far{{500, 500}, {400, 600}};
  EXPECT_EQ(a.Union(empty_far), a);
  EXPECT_EQ(empty_far.Union(a), a);
  EXPECT_EQ(a.Union(touching), (Rectangle{{0, 0}, {20, 10}}));
  // Canon swaps the corners so that Min is less than or equal to Max on each axis.
  EXPECT_EQ((Rectangle{{3, 4}, {1, 2}}).Canon(), (Rectangle{{1, 2}, {3, 4}}));
  // Rounding moves outward: the minimum is floored and the maximum ceiled, so -0.5 becomes -1 and
  // 0.5 becomes 0.
  EXPECT_EQ((Rectangle{{-0.5f, 0.5f}, {1.2f, 2}}).Round(), (image::Rectangle{{-1, 0}, {2, 2}}));
  EXPECT_EQ((Rectangle{{0, 0}, {1, 2}}).String(), "(0,0)-(1,2)");
  // Zero width makes the rectangle empty even though its height is 4.
  EXPECT_TRUE((Rectangle{{1, 1}, {1, 5}}).Empty());
  EXPECT_EQ(FRect(image::Rect(1, 2, 3, 4)), (Rectangle{{1, 2}, {3, 4}}));
}

}  // namespace
}  // namespace qelui::f32
