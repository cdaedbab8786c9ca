// Integer points and half-open rectangles of the toolkit (pixels, y growing down).
#ifndef PLOVIK_QELUI_IMAGE_GEOM_H_
#define PLOVIK_QELUI_IMAGE_GEOM_H_

#include <algorithm>
#include <string>

namespace qelui::image {

struct Point {
  int X = 0, Y = 0;

  constexpr Point Add(Point q) const { return {X + q.X, Y + q.Y}; }
  constexpr Point Sub(Point q) const { return {X - q.X, Y - q.Y}; }
  constexpr Point Mul(int k) const { return {X * k, Y * k}; }
  // Division truncates toward zero.
  constexpr Point Div(int k) const { return {X / k, Y / k}; }
  // "(x,y)".
  std::string String() const;
  friend constexpr bool operator==(const Point&, const Point&) = default;
};

constexpr Point Pt(int x, int y) {
  return {x, y};
}

// The points p with Min.X <= p.X < Max.X and Min.Y <= p.Y < Max.Y.
struct Rectangle {
  Point Min{}, Max{};

  constexpr int Dx() const { return Max.X - Min.X; }
  constexpr int Dy() const { return Max.Y - Min.Y; }
  constexpr Point Size() const { return {Dx(), Dy()}; }
  constexpr bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
  constexpr Rectangle Add(Point p) const { return {Min.Add(p), Max.Add(p)}; }
  constexpr Rectangle Sub(Point p) const { return {Min.Sub(p), Max.Sub(p)}; }
  // The overlap of both; the zero rectangle when they do not overlap.
  constexpr Rectangle Intersect(Rectangle s) const {
    Rectangle r{{std::max(Min.X, s.Min.X), std::max(Min.Y, s.Min.Y)},
                {std::min(Max.X, s.Max.X), std::min(Max.Y, s.Max.Y)}};
    return r.Empty() ? Rectangle{} : r;
  }
  // The smallest rectangle holding both; an empty operand is ignored.
  constexpr Rectangle Union(Rectangle s) const {
    if (Empty()) return s;
    if (s.Empty()) return *this;
    return {{std::min(Min.X, s.Min.X), std::min(Min.Y, s.Min.Y)},
            {std::max(Max.X, s.Max.X), std::max(Max.Y, s.Max.Y)}};
  }
  // The same corners ordered so that Min <= Max on both axes.
  constexpr Rectangle Canon() const {
    return {{std::min(Min.X, Max.X), std::min(Min.Y, Max.Y)},
            {std::max(Min.X, Max.X), std::max(Min.Y, Max.Y)}};
  }
  constexpr bool Contains(Point p) const {
    return Min.X <= p.X && p.X < Max.X && Min.Y <= p.Y && p.Y < Max.Y;
  }
  // "(x0,y0)-(x1,y1)".
  std::string String() const;
  friend constexpr bool operator==(const Rectangle&, const Rectangle&) = default;
};

// The rectangle with corners (x0, y0) and (x1, y1), ordered.
constexpr Rectangle Rect(int x0, int y0, int x1, int y1) {
  return Rectangle{{x0, y0}, {x1, y1}}.Canon();
}

}  // namespace qelui::image

#endif  // PLOVIK_QELUI_IMAGE_GEOM_H_
