/*
 * Implements the `Rectangle` operations that are not constexpr: the text form, intersection,
 * union, corner ordering and outward rounding.
 */
#include "qelui/internal/f32/rect.h"

#include <algorithm>
#include <cmath>

namespace qelui::f32 {

std::string Rectangle::String() const {
  return Min.String() + "-" + Max.String();
}

Rectangle Rectangle::Intersect(const Rectangle& s) const {
  Rectangle r{{std::max(Min.X, s.Min.X), std::max(Min.Y, s.Min.Y)},
              {std::min(Max.X, s.Max.X), std::min(Max.Y, s.Max.Y)}};
  // An empty overlap collapses to the zero rectangle, so every empty intersection compares equal.
  return r.Empty() ? Rectangle{} : r;
}

Rectangle Rectangle::Union(const Rectangle& s) const {
  if (Empty()) return s;
  if (s.Empty()) return *this;
  return {{std::min(Min.X, s.Min.X), std::min(Min.Y, s.Min.Y)},
          {std::max(Max.X, s.Max.X), std::max(Max.Y, s.Max.Y)}};
}

Rectangle Rectangle::Canon() const {
  return {{std::min(Min.X, Max.X), std::min(Min.Y, Max.Y)},
          {std::max(Min.X, Max.X), std::max(Min.Y, Max.Y)}};
}

// Rounds outward so the integer rectangle covers the float one. For example, {0.5,1.2}-{2.1,3}
// becomes {0,1}-{3,3}.
image::Rectangle Rectangle::Round() const {
  return {{static_cast<int>(std::floor(Min.X)), static_cast<int>(std::floor(Min.Y))},
          {static_cast<int>(std::ceil(Max.X)), static_cast<int>(std::ceil(Max.Y))}};
}

}  // namespace qelui::f32
