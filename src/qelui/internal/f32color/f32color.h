// Linear-light premultiplied float colours (`RGBA`) and their conversions from and to
// 8-bit sRGB, plus the tints widgets use for disabled and hovered states.
#ifndef PLOVIK_QELUI_INTERNAL_F32COLOR_F32COLOR_H_
#define PLOVIK_QELUI_INTERNAL_F32COLOR_F32COLOR_H_

#include <array>

#include "qelui/image/color/color.h"

namespace qelui::f32color {

// Linear-light colour with premultiplied alpha, each channel 0..1.
struct RGBA {
  float R = 0, G = 0, B = 0, A = 0;

  std::array<float, 4> Array() const { return {R, G, B, A}; }
  // 0.2126 R + 0.7152 G + 0.0722 B.
  float Luminance() const;
  RGBA Opaque() const { return {R, G, B, 1}; }
  // The colour as 8-bit non-premultiplied sRGB; all zero when A is 0.
  color::NRGBA SRGB() const;
  friend constexpr bool operator==(const RGBA&, const RGBA&) = default;
};

// The sRGB decoding curve at i/255, as float.
const std::array<float, 256>& SRGBToLinearTable();

// Linear premultiplied colour of the 8-bit sRGB colour `c`.
RGBA LinearFromSRGB(color::NRGBA c);
// `c` with its colour channels decoded to linear light and premultiplied, as bytes.
color::RGBA NRGBAToLinearRGBA(color::NRGBA c);
// `c` with alpha scaled by `alpha`/255, rounded down.
color::NRGBA MulAlpha(color::NRGBA c, uint8_t alpha);
// The greyed form of `c` for disabled widgets.
color::NRGBA Disabled(color::NRGBA c);
// The tinted form of `c` for hovered widgets.
color::NRGBA Hovered(color::NRGBA c);

}  // namespace qelui::f32color

#endif  // PLOVIK_QELUI_INTERNAL_F32COLOR_F32COLOR_H_
