/*
 * Writes paint ops into the list. Colours and gradients are fixed-size byte ops. An image becomes
 * an image op carrying two references: the pixels or the shared GPU handle, and a handle that
 * identifies them. `NewImageOp` chooses how an image is held: a colour for a uniform image, the
 * RGBA image itself, or an RGBA copy of any other kind. `FillShape` wraps a colour fill in a clip
 * push and pop.
 */
#include "qelui/op/paint/paint.h"

#include <atomic>

#include "qelui/internal/ops/ops.h"

namespace qelui::paint {
namespace {

ops::Ref NewHandle() {
  // A process-wide counter shared by all threads gives each new image op a distinct nonzero id,
  // starting at 1.
  static std::atomic<uint64_t> next{0};
  return ops::Ref::Value(ImageHandle{++next});
}

}  // namespace

ImageOp NewImageOp(std::shared_ptr<const image::Image> img) {
  ImageOp op;
  switch (img->kind()) {
    case image::Kind::kUniform:
      op.uniform_ = true;
      op.color_ = static_cast<const image::Uniform&>(*img).C;
      return op;
    case image::Kind::kRGBA:
      op.src_ = std::static_pointer_cast<const image::RGBA>(std::move(img));
      op.handle_ = NewHandle();
      return op;
    default:
      break;
  }
  const image::Rectangle b = img->Bounds();
  // The copy starts at (0, 0) whatever the source's origin: a source spanning (5, 5)-(9, 7) yields
  // a 4 by 2 image whose pixel (x, y) is read from (5 + x, 5 + y).
  auto dst = std::make_shared<image::RGBA>(image::Rectangle{{0, 0}, b.Size()});
  for (int y = 0; y < b.Dy(); ++y) {
    for (int x = 0; x < b.Dx(); ++x)
      dst->Set(x, y, img->RGBAAt(b.Min.X + x, b.Min.Y + y));
  }
  op.src_ = std::move(dst);
  op.handle_ = NewHandle();
  return op;
}

ImageOp NewSharedImageOp(uintptr_t handle, int width, int height) {
  ImageOp op;
  op.shared_ = SharedImage{handle, width, height};
  op.handle_ = ops::Ref::Value(handle);
  return op;
}

image::Point ImageOp::Size() const {
  if (shared_) return {shared_->Width, shared_->Height};
  if (src_) return src_->Bounds().Size();
  return {};
}

void ImageOp::Add(op::Ops& o) const {
  if (uniform_) {
    ColorOp{color_}.Add(o);
    return;
  }
  ops::Ref src;
  if (shared_) {
    if (shared_->Handle == 0 || shared_->Width <= 0 || shared_->Height <= 0) return;
    src = ops::Ref::Value(*shared_);
  } else {
    if (!src_ || src_->Bounds().Empty()) return;
    src = ops::Ref::Own<image::RGBA>(src_);
  }
  // Write2 attaches both the pixel reference and the handle to the op, so the renderer can reach
  // the pixels and recognise them across frames.
  std::span<uint8_t> d = ops::Write2(o.Internal, ops::kTypeImageLen, std::move(src), handle_);
  d[0] = static_cast<uint8_t>(ops::OpType::kImage);
  d[1] = static_cast<uint8_t>(Filter);
}

void ColorOp::Add(op::Ops& o) const {
  std::span<uint8_t> d = ops::Write(o.Internal, ops::kTypeColorLen);
  d[0] = static_cast<uint8_t>(ops::OpType::kColor);
  d[1] = Color.R;
  d[2] = Color.G;
  d[3] = Color.B;
  d[4] = Color.A;
}

void LinearGradientOp::Add(op::Ops& o) const {
  std::span<uint8_t> d = ops::Write(o.Internal, ops::kTypeLinearGradientLen);
  d[0] = static_cast<uint8_t>(ops::OpType::kLinearGradient);
  ops::PutFloat32(&d[1], Stop1.X);
  ops::PutFloat32(&d[5], Stop1.Y);
  ops::PutFloat32(&d[9], Stop2.X);
  ops::PutFloat32(&d[13], Stop2.Y);
  const color::NRGBA c[2] = {Color1, Color2};
  // Colours follow the two stops: bytes 17 to 20 hold Color1 and bytes 21 to 24 hold Color2, each
  // as R, G, B, A.
  for (int i = 0; i < 2; ++i) {
    d[17 + 4 * i] = c[i].R;
    d[18 + 4 * i] = c[i].G;
    d[19 + 4 * i] = c[i].B;
    d[20 + 4 * i] = c[i].A;
  }
}

void PaintOp::Add(op::Ops& o) const {
  ops::Write(o.Internal, 1)[0] = static_cast<uint8_t>(ops::OpType::kPaint);
}

void Fill(op::Ops& o, color::NRGBA c) {
  ColorOp{c}.Add(o);
  PaintOp{}.Add(o);
}

void FillShape(op::Ops& o, color::NRGBA c, const clip::Op& shape) {
  clip::Stack s = shape.Push(o);
  Fill(o, c);
  s.Pop();
}

}  // namespace qelui::paint
