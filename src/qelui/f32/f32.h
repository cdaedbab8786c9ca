// Single-precision points and 2-D affine transforms. An `Affine2D` stores its
// diagonal minus one, so the zero value is the identity; every external form
// (`Elems`, `String`, the encoded transform op) carries the real diagonal.
#ifndef PLOVIK_QELUI_F32_F32_H_
#define PLOVIK_QELUI_F32_F32_H_

#include <string>
#include <utility>

#include "qelui/image/geom.h"

namespace qelui::f32 {

struct Point {
  float X = 0, Y = 0;

  constexpr Point Add(Point q) const { return {X + q.X, Y + q.Y}; }
  constexpr Point Sub(Point q) const { return {X - q.X, Y - q.Y}; }
  constexpr Point Mul(float s) const { return {X * s, Y * s}; }
  constexpr Point Div(float s) const { return {X / s, Y / s}; }
  // Each coordinate rounded to nearest, halves away from zero.
  image::Point Round() const;
  // "(x,y)" with the shortest plain decimals that read back as the same floats.
  std::string String() const;
  friend constexpr bool operator==(const Point&, const Point&) = default;
};

constexpr Point Pt(float x, float y) {
  return {x, y};
}

// Maps (x, y) to ((a+1)x + by + c, dx + (e+1)y + f). Composition methods return the
// receiver followed by the new transform (the new one applies last).
class Affine2D {
 public:
  constexpr Affine2D() = default;

  // The transform with the real elements sx, hx, ox, hy, sy, oy.
  static constexpr Affine2D New(float sx, float hx, float ox, float hy, float sy, float oy) {
    return Affine2D(sx - 1, hx, ox, hy, sy - 1, oy);
  }

  Affine2D Offset(Point p) const;
  Affine2D Scale(Point origin, Point factor) const;
  Affine2D Rotate(Point origin, float radians) const;
  Affine2D Shear(Point origin, float radians_x, float radians_y) const;
  // This transform times `b`: `b` applies first, then this one.
  Affine2D Mul(const Affine2D& b) const;
  // The inverse; a singular matrix gives infinities or NaN.
  Affine2D Invert() const;
  Point Transform(Point p) const;
  // The real elements sx, hx, ox, hy, sy, oy.
  struct ElemsT {
    float sx{}, hx{}, ox{}, hy{}, sy{}, oy{};
  };
  ElemsT Elems() const { return {a_ + 1, b_, c_, d_, e_ + 1, f_}; }
  // The linear part (translation cleared) and the translation.
  std::pair<Affine2D, Point> Split() const;
  // "[[sx hx ox] [hy sy oy]]", each value with at most 6 significant digits.
  std::string String() const;

  friend constexpr bool operator==(const Affine2D&, const Affine2D&) = default;

 private:
  constexpr Affine2D(float a, float b, float c, float d, float e, float f)
      : a_(a), b_(b), c_(c), d_(d), e_(e), f_(f) {}
  Affine2D ScaleAtZero(Point factor) const;
  Affine2D RotateAtZero(float radians) const;
  Affine2D ShearAtZero(float radians_x, float radians_y) const;

  float a_ = 0, b_ = 0, c_ = 0, d_ = 0, e_ = 0, f_ = 0;
};

// The transform with the real elements sx, hx, ox, hy, sy, oy.
constexpr Affine2D NewAffine2D(float sx, float hx, float ox, float hy, float sy, float oy) {
  return Affine2D::New(sx, hx, ox, hy, sy, oy);
}

// The identity.
constexpr Affine2D AffineId() {
  return Affine2D();
}

}  // namespace qelui::f32

#endif  // PLOVIK_QELUI_F32_F32_H_
