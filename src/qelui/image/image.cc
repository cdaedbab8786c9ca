#include "qelui/image/image.h"

#include <fmt/format.h>

namespace qelui::image {

std::string Point::String() const {
  return fmt::format("({},{})", X, Y);
}

std::string Rectangle::String() const {
  return Min.String() + "-" + Max.String();
}

RGBA::RGBA(Rectangle r)
    : Pix(static_cast<size_t>(std::max(r.Dx(), 0)) * std::max(r.Dy(), 0) * 4),
      Stride(std::max(r.Dx(), 0) * 4),
      Rect(r) {}

color::RGBA RGBA::RGBAAt(int x, int y) const {
  if (!Rect.Contains({x, y})) return {};
  const uint8_t* p = &Pix[PixOffset(x, y)];
  return {p[0], p[1], p[2], p[3]};
}

void RGBA::Set(int x, int y, color::RGBA c) {
  if (!Rect.Contains({x, y})) return;
  uint8_t* p = &Pix[PixOffset(x, y)];
  p[0] = c.R;
  p[1] = c.G;
  p[2] = c.B;
  p[3] = c.A;
}

NRGBA::NRGBA(Rectangle r)
    : Pix(static_cast<size_t>(std::max(r.Dx(), 0)) * std::max(r.Dy(), 0) * 4),
      Stride(std::max(r.Dx(), 0) * 4),
      Rect(r) {}

color::NRGBA NRGBA::NRGBAAt(int x, int y) const {
  if (!Rect.Contains({x, y})) return {};
  const uint8_t* p = &Pix[PixOffset(x, y)];
  return {p[0], p[1], p[2], p[3]};
}

color::RGBA NRGBA::RGBAAt(int x, int y) const {
  return color::Premultiply(NRGBAAt(x, y));
}

void NRGBA::Set(int x, int y, color::NRGBA c) {
  if (!Rect.Contains({x, y})) return;
  uint8_t* p = &Pix[PixOffset(x, y)];
  p[0] = c.R;
  p[1] = c.G;
  p[2] = c.B;
  p[3] = c.A;
}

}  // namespace qelui::image
