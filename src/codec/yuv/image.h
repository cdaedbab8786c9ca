// Pixel geometry shared by the codecs: rectangles and non-owning views of RGBA
// images (4 bytes per pixel, R, G, B, A; pixel (x, y) at (y - y0) * stride + (x - x0) * 4).
#ifndef PLOVIK_CODEC_YUV_IMAGE_H_
#define PLOVIK_CODEC_YUV_IMAGE_H_

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include <fmt/format.h>

namespace plovik::yuv {

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Min inclusive, Max exclusive.
struct Rect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;

  int Dx() const { return x1 - x0; }
  int Dy() const { return y1 - y0; }
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  Point Min() const { return {x0, y0}; }
  // The common part; an empty rectangle when they do not overlap.
  Rect Intersect(const Rect& o) const {
    Rect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    if (r.Empty()) return {};
    return r;
  }
  // True when this rectangle lies inside `o` (an empty one lies everywhere).
  bool In(const Rect& o) const {
    return Empty() || (o.x0 <= x0 && x1 <= o.x1 && o.y0 <= y0 && y1 <= o.y1);
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The rectangle of size w x h at the origin.
inline Rect RectOfSize(int w, int h) {
  return {0, 0, w, h};
}

// A view of RGBA pixels; `Byte` is `uint8_t` for a destination, `const uint8_t` for a source.
template <typename Byte>
struct BasicRgbaImage {
  std::span<Byte> pix;
  int stride = 0;
  Rect bounds;

  // Byte offset of pixel (x, y), which must lie inside `bounds`.
  int64_t Offset(int x, int y) const {
    return int64_t{y - bounds.y0} * stride + int64_t{x - bounds.x0} * 4;
  }
  // A writable view converts to a read-only one.
  operator BasicRgbaImage<const Byte>() const  // NOLINT
      requires(!std::is_const_v<Byte>) {
    return {pix, stride, bounds};
  }
};

using RgbaImage = BasicRgbaImage<uint8_t>;
using ConstRgbaImage = BasicRgbaImage<const uint8_t>;

}  // namespace plovik::yuv

// A point prints as "(x,y)", a rectangle as "(x0,y0)-(x1,y1)".
template <>
struct fmt::formatter<plovik::yuv::Point> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const plovik::yuv::Point& p, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "({},{})", p.x, p.y);
  }
};
template <>
struct fmt::formatter<plovik::yuv::Rect> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const plovik::yuv::Rect& r, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "({},{})-({},{})", r.x0, r.y0, r.x1, r.y1);
  }
};

#endif  // PLOVIK_CODEC_YUV_IMAGE_H_
