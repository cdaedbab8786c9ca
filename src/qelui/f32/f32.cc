/*
 * Implements rounding and text output for Point, and composition, inversion and application for
 * Affine2D. An Affine2D keeps sx - 1 and sy - 1 in a_ and e_. Every formula therefore adds 1 to a_
 * and e_ to recover the real diagonal, and subtracts 1 again when storing the result. Scale,
 * Rotate and Shear about a nonzero origin move the origin to zero, apply the AtZero form and move
 * back. Each of these returns a new transform that runs after the receiver.
 */
#include "qelui/f32/f32.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace qelui::f32 {

image::Point Point::Round() const {
  // std::round sends halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
  return {static_cast<int>(std::round(X)), static_cast<int>(std::round(Y))};
}

namespace {

std::string PlainFloat(float v) {
  char buf[64];
  // Fixed notation with no precision gives the shortest digits that read back exactly, so 1e10f
  // prints as 10000000000 and not in exponent form.
  auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace

std::string Point::String() const {
  return "(" + PlainFloat(X) + "," + PlainFloat(Y) + ")";
}

Affine2D Affine2D::Offset(Point p) const {
  // A translation applied last only adds to the offsets and leaves the linear part alone.
  return Affine2D(a_, b_, c_ + p.X, d_, e_, f_ + p.Y);
}

Affine2D Affine2D::ScaleAtZero(Point k) const {
  // Scaling after the receiver multiplies each row by its factor. The stored diagonal becomes (a_
  // + 1) * k - 1, so the identity scaled by 2 stores 1.
  return Affine2D((a_ + 1) * k.X - 1, b_ * k.X, c_ * k.X, d_ * k.Y, (e_ + 1) * k.Y - 1, f_ * k.Y);
}

Affine2D Affine2D::Scale(Point origin, Point factor) const {
  // The zero-origin case skips the two extra offsets.
  if (origin == Point{}) return ScaleAtZero(factor);
  return Offset(Point{}.Sub(origin)).ScaleAtZero(factor).Offset(origin);
}

Affine2D Affine2D::RotateAtZero(float radians) const {
  const float s = static_cast<float>(std::sin(static_cast<double>(radians)));
  const float k = static_cast<float>(std::cos(static_cast<double>(radians)));
  // Multiplies by the rotation matrix [[cos, -sin], [sin, cos]] on the left. Sine and cosine are
  // computed in double, then narrowed to float.
  return Affine2D(k * (a_ + 1) - s * d_ - 1, k * b_ - s * (e_ + 1), k * c_ - s * f_,
                  s * (a_ + 1) + k * d_, s * b_ + k * (e_ + 1) - 1, s * c_ + k * f_);
}

Affine2D Affine2D::Rotate(Point origin, float radians) const {
  if (origin == Point{}) return RotateAtZero(radians);
  return Offset(Point{}.Sub(origin)).RotateAtZero(radians).Offset(origin);
}

Affine2D Affine2D::ShearAtZero(float rx, float ry) const {
  const float tx = static_cast<float>(std::tan(static_cast<double>(rx)));
  const float ty = static_cast<float>(std::tan(static_cast<double>(ry)));
  // Multiplies by [[1, tan rx], [tan ry, 1]] on the left, so rx moves x in proportion to y and ry
  // moves y in proportion to x.
  return Affine2D((a_ + 1) + d_ * tx - 1, b_ + (e_ + 1) * tx, c_ + f_ * tx, d_ + (a_ + 1) * ty,
                  (e_ + 1) + b_ * ty - 1, f_ + c_ * ty);
}

Affine2D Affine2D::Shear(Point origin, float rx, float ry) const {
  if (origin == Point{}) return ShearAtZero(rx, ry);
  return Offset(Point{}.Sub(origin)).ShearAtZero(rx, ry).Offset(origin);
}

Affine2D Affine2D::Mul(const Affine2D& B) const {
  // A 2x3 matrix product with an implicit row of 0 0 1. B's offsets pass through this matrix's
  // linear part before c_ and f_ are added.
  return Affine2D((a_ + 1) * (B.a_ + 1) + b_ * B.d_ - 1, (a_ + 1) * B.b_ + b_ * (B.e_ + 1),
                  (a_ + 1) * B.c_ + b_ * B.f_ + c_, d_ * (B.a_ + 1) + (e_ + 1) * B.d_,
                  d_ * B.b_ + (e_ + 1) * (B.e_ + 1) - 1, d_ * B.c_ + (e_ + 1) * B.f_ + f_);
}

Affine2D Affine2D::Invert() const {
  // A pure translation is inverted exactly, by negating its offsets without any division.
  if (a_ == 0 && b_ == 0 && d_ == 0 && e_ == 0) return Affine2D(0, 0, -c_, 0, 0, -f_);
  const float det = (a_ + 1) * (e_ + 1) - b_ * d_;
  const float A = (e_ + 1) / det, B = -b_ / det, D = -d_ / det, E = (a_ + 1) / det;
  // The inverse translation is minus the inverse linear part applied to the old offset (c_, f_).
  return Affine2D(A - 1, B, -A * c_ - B * f_, D, E - 1, -D * c_ - E * f_);
}

Point Affine2D::Transform(Point p) const {
  return {p.X * (a_ + 1) + p.Y * b_ + c_, p.X * d_ + p.Y * (e_ + 1) + f_};
}

std::pair<Affine2D, Point> Affine2D::Split() const {
  return {Affine2D(a_, b_, 0, d_, e_, 0), Point{c_, f_}};
}

std::string Affine2D::String() const {
  const ElemsT m = Elems();
  // {:g} keeps at most six significant digits and switches to exponent form for large values.
  return fmt::format("[[{:g} {:g} {:g}] [{:g} {:g} {:g}]]", m.sx, m.hx, m.ox, m.hy, m.sy, m.oy);
}

}  // namespace qelui::f32
