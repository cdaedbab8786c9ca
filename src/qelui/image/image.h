// In-memory images of the toolkit: the `Image` interface with the three kinds the
// toolkit tells apart (`RGBA`, premultiplied pixels; `NRGBA`, straight alpha;
// `Uniform`, one colour everywhere).
#ifndef PLOVIK_QELUI_IMAGE_IMAGE_H_
#define PLOVIK_QELUI_IMAGE_IMAGE_H_

#include <cstdint>
#include <vector>

#include "qelui/image/color/color.h"
#include "qelui/image/geom.h"

namespace qelui::image {

enum class Kind : uint8_t { kRGBA, kNRGBA, kUniform, kOther };

class Image {
 public:
  virtual ~Image() = default;
  // Which of the toolkit's image kinds this is; `kOther` for any other implementation.
  virtual Kind kind() const { return Kind::kOther; }
  virtual Rectangle Bounds() const = 0;
  // The premultiplied colour at (x, y); transparent outside `Bounds()`.
  virtual color::RGBA RGBAAt(int x, int y) const = 0;
};

// Premultiplied 8-bit pixels, 4 bytes each, rows `Stride` bytes apart; the pixel at
// (x, y) starts at `(y - Rect.Min.Y) * Stride + (x - Rect.Min.X) * 4`.
class RGBA final : public Image {
 public:
  RGBA() = default;
  // A transparent image covering `r`.
  explicit RGBA(Rectangle r);

  Kind kind() const override { return Kind::kRGBA; }
  Rectangle Bounds() const override { return Rect; }
  color::RGBA RGBAAt(int x, int y) const override;
  void Set(int x, int y, color::RGBA c);
  int PixOffset(int x, int y) const { return (y - Rect.Min.Y) * Stride + (x - Rect.Min.X) * 4; }

  std::vector<uint8_t> Pix{};
  int Stride = 0;
  Rectangle Rect{};
};

// Non-premultiplied 8-bit pixels laid out as in `RGBA`.
class NRGBA final : public Image {
 public:
  NRGBA() = default;
  explicit NRGBA(Rectangle r);

  Kind kind() const override { return Kind::kNRGBA; }
  Rectangle Bounds() const override { return Rect; }
  color::RGBA RGBAAt(int x, int y) const override;
  color::NRGBA NRGBAAt(int x, int y) const;
  void Set(int x, int y, color::NRGBA c);
  int PixOffset(int x, int y) const { return (y - Rect.Min.Y) * Stride + (x - Rect.Min.X) * 4; }

  std::vector<uint8_t> Pix{};
  int Stride = 0;
  Rectangle Rect{};
};

// One colour over a practically unbounded plane.
class Uniform final : public Image {
 public:
  explicit Uniform(color::NRGBA c) : C(c) {}

  Kind kind() const override { return Kind::kUniform; }
  Rectangle Bounds() const override {
    return {{-1000000000, -1000000000}, {1000000000, 1000000000}};
  }
  color::RGBA RGBAAt(int, int) const override { return color::Premultiply(C); }

  color::NRGBA C{};
};

}  // namespace qelui::image

#endif  // PLOVIK_QELUI_IMAGE_IMAGE_H_
