// Paint operations: the current material (a colour, a two-stop linear gradient or an
// image) and `PaintOp`, which fills the current clip area with it. An `ImageOp` carries
// a handle by which the renderer recognises pixels it has uploaded before.
#ifndef PLOVIK_QELUI_OP_PAINT_PAINT_H_
#define PLOVIK_QELUI_OP_PAINT_PAINT_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "qelui/f32/f32.h"
#include "qelui/image/color/color.h"
#include "qelui/image/image.h"
#include "qelui/internal/ops/ref.h"
#include "qelui/op/clip/clip.h"
#include "qelui/op/op.h"

namespace qelui::paint {

enum class ImageFilter : uint8_t {
  kFilterLinear = 0,  // smooth
  kFilterNearest = 1,
};

// An image given by a GPU texture handle owned by someone else. The renderer of this
// program cannot draw it.
struct SharedImage {
  uintptr_t Handle = 0;
  int Width = 0, Height = 0;
};

// The identity of an image op's pixels for the renderer's texture cache.
struct ImageHandle {
  uint64_t id = 0;
};

class ImageOp {
 public:
  ImageOp() = default;

  // The filter the renderer samples with; callers may change it before each `Add`.
  ImageFilter Filter = ImageFilter::kFilterLinear;

  // Makes the image the current material. A uniform image writes a colour op instead;
  // an empty image or an invalid shared image writes nothing.
  void Add(op::Ops& o) const;
  // The shared image's size, else the source's size, else (0, 0).
  image::Point Size() const;

  bool uniform() const { return uniform_; }
  color::NRGBA color() const { return color_; }
  const std::shared_ptr<const image::RGBA>& src() const { return src_; }
  const std::optional<SharedImage>& shared() const { return shared_; }
  const ops::Ref& handle() const { return handle_; }

 private:
  friend ImageOp NewImageOp(std::shared_ptr<const image::Image> img);
  friend ImageOp NewSharedImageOp(uintptr_t handle, int width, int height);

  bool uniform_ = false;
  color::NRGBA color_{};
  std::shared_ptr<const image::RGBA> src_{};
  std::optional<SharedImage> shared_{};
  ops::Ref handle_{};
};

// An image op of `img` with a new handle: a uniform image becomes its colour, an RGBA
// image is referenced without copying (and kept alive by the op), any other image is
// copied into a new RGBA image at (0, 0). `img` must not be null.
ImageOp NewImageOp(std::shared_ptr<const image::Image> img);
// An image op of a shared GPU image; its handle is `handle` itself.
ImageOp NewSharedImageOp(uintptr_t handle, int width, int height);

struct ColorOp {
  color::NRGBA Color{};
  // Sets the colour as the current material (5 bytes: 209, R, G, B, A).
  void Add(op::Ops& o) const;
};

// A colour running from `Color1` at `Stop1` to `Color2` at `Stop2`, in the coordinates of
// the current transform.
struct LinearGradientOp {
  f32::Point Stop1{};
  color::NRGBA Color1{};
  f32::Point Stop2{};
  color::NRGBA Color2{};
  void Add(op::Ops& o) const;
};

// Fills the current clip with the current material.
struct PaintOp {
  void Add(op::Ops& o) const;
};

// `ColorOp` then `PaintOp`.
void Fill(op::Ops& o, color::NRGBA c);
// Pushes `shape`, fills it with `c` and pops it; `c` stays the current material.
void FillShape(op::Ops& o, color::NRGBA c, const clip::Op& shape);

}  // namespace qelui::paint

#endif  // PLOVIK_QELUI_OP_PAINT_PAINT_H_
