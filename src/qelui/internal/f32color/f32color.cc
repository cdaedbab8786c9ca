/*
 * Converts between 8-bit sRGB colours and linear premultiplied float colours. Decoding goes
 * through a 256-entry table built once; encoding evaluates the sRGB curve. The disabled and
 * hovered tints work on 8-bit values with integer fixed-point blends.
 */
#include "qelui/internal/f32color/f32color.h"

#include <cmath>

namespace qelui::f32color {
namespace {

std::array<float, 256> MakeTable() {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) {
    // The piecewise sRGB decode: linear up to 0.04045, a power of 2.4 above that.
    const double c = i / 255.0;
    t[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return t;
}

float LinearTosRGB(float x) {
  if (x <= 0) return 0;
  if (x < 0.0031308f) return 12.92f * x;
  // 0.41666 is about 1/2.4, the inverse of the decoding exponent. Inputs at or above 1 saturate to
  // 1.
  if (x < 1) return 1.055f * static_cast<float>(std::pow(static_cast<double>(x), 0.41666)) - 0.055f;
  return 1;
}

uint32_t ApproxLuminance(color::NRGBA c) {
  // The weights are in 16.16 fixed point and sum to 65536, so white maps to 255.
  return (13933u * c.R + 46871u * c.G + 4732u * c.B) >> 16;
}

color::NRGBA Mix(color::NRGBA c1, color::NRGBA c2, uint32_t t) {
  // `t` is the weight of `a` out of 256. For example, t = 80 keeps 80/256 of the first colour and
  // takes 176/256 of the second.
  auto m = [t](uint8_t a, uint8_t b) { return static_cast<uint8_t>((a * t + b * (256 - t)) >> 8); };
  return {m(c1.R, c2.R), m(c1.G, c2.G), m(c1.B, c2.B), m(c1.A, c2.A)};
}

uint8_t ToByte(float v) {
  // Rounds to nearest by adding 0.5 before truncating; `v` is expected to lie within 0..1.
  return static_cast<uint8_t>(v * 255 + .5f);
}

}  // namespace

const std::array<float, 256>& SRGBToLinearTable() {
  // Built on first use and shared by every later call.
  static const std::array<float, 256> table = MakeTable();
  return table;
}

float RGBA::Luminance() const {
  return 0.2126f * R + 0.7152f * G + 0.0722f * B;
}

color::NRGBA RGBA::SRGB() const {
  if (A == 0) return {};
  // Divides by alpha to undo premultiplication before encoding each channel.
  return {ToByte(LinearTosRGB(R / A)), ToByte(LinearTosRGB(G / A)), ToByte(LinearTosRGB(B / A)),
          ToByte(A)};
}

RGBA LinearFromSRGB(color::NRGBA c) {
  const auto& t = SRGBToLinearTable();
  const float a = c.A / 255.f;
  return {t[c.R] * a, t[c.G] * a, t[c.B] * a, a};
}

color::RGBA NRGBAToLinearRGBA(color::NRGBA c) {
  // Opaque colours are returned with their bytes unchanged.
  if (c.A == 255) return {c.R, c.G, c.B, c.A};
  const auto& t = SRGBToLinearTable();
  const float a = c.A / 255.f;
  return {ToByte(t[c.R] * a), ToByte(t[c.G] * a), ToByte(t[c.B] * a), c.A};
}

color::NRGBA MulAlpha(color::NRGBA c, uint8_t alpha) {
  c.A = static_cast<uint8_t>(uint32_t{c.A} * alpha / 255);
  return c;
}

color::NRGBA Disabled(color::NRGBA c) {
  const auto l = static_cast<uint8_t>(ApproxLuminance(c));
  // Worked example for red 255,0,0,255: luminance is 54; the mix gives R = (255·80 + 54·176) >> 8
  // = 116 and G = B = 37; then alpha becomes 255·160/255 = 160.
  return MulAlpha(Mix(c, {l, l, l, c.A}, 80), 160);
}

color::NRGBA Hovered(color::NRGBA c) {
  // A fully transparent colour gets a fixed translucent grey.
  if (c.A == 0) return {0x88, 0x88, 0x88, 0x44};
  const color::NRGBA m =
      ApproxLuminance(c) > 128 ? color::NRGBA{0, 0, 0, c.A} : color::NRGBA{255, 255, 255, c.A};
  return Mix(m, c, 32);
}

}  // namespace qelui::f32color
