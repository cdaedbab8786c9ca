// 8-bit colour values of the toolkit: non-premultiplied `NRGBA` and premultiplied
// `RGBA`, both in the sRGB encoding, with the conversion between them.
#ifndef PLOVIK_QELUI_IMAGE_COLOR_COLOR_H_
#define PLOVIK_QELUI_IMAGE_COLOR_COLOR_H_

#include <cstdint>

namespace qelui::color {

// Premultiplied 8-bit colour.
struct RGBA {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  friend constexpr bool operator==(const RGBA&, const RGBA&) = default;
};

// Non-premultiplied 8-bit colour.
struct NRGBA {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  friend constexpr bool operator==(const NRGBA&, const NRGBA&) = default;
};

// Premultiplies `c` (channels rounded down, as 16-bit arithmetic does).
constexpr RGBA Premultiply(NRGBA c) {
  auto mul = [a = c.A](uint8_t v) { return static_cast<uint8_t>(v * a / 255); };
  return RGBA{mul(c.R), mul(c.G), mul(c.B), c.A};
}

// Undoes the premultiplication of `c`; a transparent colour gives all zeros.
constexpr NRGBA Unpremultiply(RGBA c) {
  if (c.A == 0) return {};
  if (c.A == 255) return NRGBA{c.R, c.G, c.B, 255};
  auto div = [a = c.A](uint8_t v) { return static_cast<uint8_t>(v * 255 / a); };
  return NRGBA{div(c.R), div(c.G), div(c.B), c.A};
}

}  // namespace qelui::color

#endif  // PLOVIK_QELUI_IMAGE_COLOR_COLOR_H_
