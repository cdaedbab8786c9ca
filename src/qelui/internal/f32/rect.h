// Single-precision rectangles for the toolkit's internals: intersection, union,
// canonical corners and rounding outward to an integer rectangle.
#ifndef PLOVIK_QELUI_INTERNAL_F32_RECT_H_
#define PLOVIK_QELUI_INTERNAL_F32_RECT_H_

#include <string>

#include "qelui/f32/f32.h"
#include "qelui/image/geom.h"

namespace qelui::f32 {

// Empty when Min.X >= Max.X or Min.Y >= Max.Y.
struct Rectangle {
  Point Min{}, Max{};

  // Min's text, "-", Max's text.
  std::string String() const;
  constexpr Point Size() const { return {Max.X - Min.X, Max.Y - Min.Y}; }
  constexpr float Dx() const { return Max.X - Min.X; }
  constexpr float Dy() const { return Max.Y - Min.Y; }
  // The overlap; the zero rectangle when it is empty.
  Rectangle Intersect(const Rectangle& s) const;
  // `s` when this one is empty, this one when `s` is empty, else the bounding box.
  Rectangle Union(const Rectangle& s) const;
  Rectangle Canon() const;
  constexpr bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
  constexpr Rectangle Add(Point p) const { return {Min.Add(p), Max.Add(p)}; }
  constexpr Rectangle Sub(Point p) const { return {Min.Sub(p), Max.Sub(p)}; }
  // Min floored, Max ceiled.
  image::Rectangle Round() const;
  friend constexpr bool operator==(const Rectangle&, const Rectangle&) = default;
};

constexpr Point FPt(image::Point p) {
  return {static_cast<float>(p.X), static_cast<float>(p.Y)};
}
constexpr Rectangle FRect(const image::Rectangle& r) {
  return {FPt(r.Min), FPt(r.Max)};
}

}  // namespace qelui::f32

#endif  // PLOVIK_QELUI_INTERNAL_F32_RECT_H_
