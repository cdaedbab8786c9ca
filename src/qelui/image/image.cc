/*
 * Implements the string forms of points and rectangles and pixel access for the RGBA and NRGBA
 * images. Both image kinds read and write through Load and Store, which touch the four bytes at a
 * given offset only when (x, y) lies inside the image's rectangle. Out-of-bounds reads therefore
 * give a zero colour, and out-of-bounds writes are dropped. The constructors size the buffer to
 * width × height × 4 bytes and treat a negative width or height as zero.
 */
#include "qelui/image/image.h"

#include <fmt/format.h>

namespace qelui::image {
namespace {

// Both pixel layouts are 4 bytes per pixel in R, G, B, A order.
template <typename C>
C Load(const std::vector<uint8_t>& pix, const Rectangle& r, int off, int x, int y) {
  // The caller computes the offset before this check, but the buffer is read only after the point
  // is known to be inside.
  if (!r.Contains({x, y})) return {};
  const uint8_t* p = &pix[off];
  return {p[0], p[1], p[2], p[3]};
}

template <typename C>
void Store(std::vector<uint8_t>& pix, const Rectangle& r, int off, int x, int y, C c) {
  if (!r.Contains({x, y})) return;
  uint8_t* p = &pix[off];
  p[0] = c.R;
  p[1] = c.G;
  p[2] = c.B;
  p[3] = c.A;
}

}  // namespace

std::string Point::String() const {
  return fmt::format("({},{})", X, Y);
}

std::string Rectangle::String() const {
  return Min.String() + "-" + Max.String();
}

// The cast to size_t makes the product size_t arithmetic. A 64 × 64 image gets 16384 bytes with a
// stride of 256.
RGBA::RGBA(Rectangle r)
    : Pix(static_cast<size_t>(std::max(r.Dx(), 0)) * std::max(r.Dy(), 0) * 4),
      Stride(std::max(r.Dx(), 0) * 4),
      Rect(r) {}

color::RGBA RGBA::RGBAAt(int x, int y) const {
  return Load<color::RGBA>(Pix, Rect, PixOffset(x, y), x, y);
}

void RGBA::Set(int x, int y, color::RGBA c) {
  Store(Pix, Rect, PixOffset(x, y), x, y, c);
}

NRGBA::NRGBA(Rectangle r)
    : Pix(static_cast<size_t>(std::max(r.Dx(), 0)) * std::max(r.Dy(), 0) * 4),
      Stride(std::max(r.Dx(), 0) * 4),
      Rect(r) {}

color::NRGBA NRGBA::NRGBAAt(int x, int y) const {
  return Load<color::NRGBA>(Pix, Rect, PixOffset(x, y), x, y);
}

// Premultiplies on each read and rounds down, so (255,0,0,128) reads as (128,0,0,128).
color::RGBA NRGBA::RGBAAt(int x, int y) const {
  return color::Premultiply(NRGBAAt(x, y));
}

void NRGBA::Set(int x, int y, color::NRGBA c) {
  Store(Pix, Rect, PixOffset(x, y), x, y, c);
}

}  // namespace qelui::image
