/*
 * Tests how DrawOps::Collect turns recorded ops into image ops, path ops and a clear colour for a
 * 100x80 viewport, and checks the numbers from ClipSpaceTransform. Each test records into an
 * op::Ops and then builds a Collected from it. The cases are: an opaque full-window fill becomes
 * the clear colour; fractional translations add a mask path; paints outside their clip produce
 * nothing; a load drops the clip; an image's clip maps to texture coordinates; and a repeated
 * outline reuses cached vertices.
 */
#include <gtest/gtest.h>

#include "qelui/gpu/renderer.h"
#include "qelui/op/clip/clip.h"
#include "qelui/op/paint/paint.h"

namespace qelui::gpu {
namespace {

constexpr color::NRGBA kRed{255, 0, 0, 255};
constexpr image::Point kViewport{100, 80};

struct Collected {
  DrawOps d;
  // Reset runs before Collect so that the 100x80 viewport is set, since the full-window
  // expectations compare against it.
  explicit Collected(const op::Ops& o) {
    d.Reset(kViewport);
    d.Collect(o.Internal);
  }
};

// Writes a raw 5-byte op by hand: the op type byte, then a 32-bit float starting at byte 1.
void PushOpacity(op::Ops& o, float v) {
  std::span<uint8_t> d = ops::Write(o.Internal, 5);
  d[0] = static_cast<uint8_t>(ops::OpType::kPushOpacity);
  ops::PutFloat32(&d[1], v);
}

// The red square at 0..10 is recorded before the opaque full-window green fill, so it is
// discarded. The green fill is converted from sRGB to linear and becomes the clear colour. Only
// the square at 5..10, recorded after the fill, remains as an image op.
TEST(Collect, AnOpaqueFullWindowFillBecomesTheClearColour) {
  op::Ops o;
  paint::FillShape(o, kRed, clip::Rect(image::Rectangle{{0, 0}, {10, 10}}).Op());
  paint::Fill(o, {0, 128, 0, 255});
  paint::FillShape(o, kRed, clip::Rect(image::Rectangle{{5, 5}, {10, 10}}).Op());
  Collected c(o);
  EXPECT_TRUE(c.d.clear);
  EXPECT_EQ(c.d.clear_color, f32color::LinearFromSRGB({0, 128, 0, 255}));
  ASSERT_EQ(c.d.image_ops.size(), 1u) << "the fill drops what came before it";
  EXPECT_EQ(c.d.image_ops[0].clip, (image::Rectangle{{5, 5}, {10, 10}}));
}

// Each case covers the whole viewport but must not become a clear. Alpha 254 is not opaque, a
// gradient is not one colour, and the third fill sits under a pushed opacity. Each case leaves one
// op clipped to the full viewport.
TEST(Collect, OtherFullWindowFillsAreOrdinaryOps) {
  struct Case {
    const char* name;
    std::function<void(op::Ops&)> build;
  } cases[] = {
      {"alpha 254",
       [](op::Ops& o) {
         paint::Fill(o, {255, 0, 0, 254});
       }},
      {"gradient",
       [](op::Ops& o) {
         paint::LinearGradientOp{{0, 0}, kRed, {100, 0}, kRed}.Add(o);
         paint::PaintOp{}.Add(o);
       }},
      {"inside a layer",
       [](op::Ops& o) {
         PushOpacity(o, 0.5f);
         paint::Fill(o, kRed);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    op::Ops o;
    k.build(o);
    Collected c(o);
    EXPECT_FALSE(c.d.clear);
    ASSERT_EQ(c.d.image_ops.size(), 1u);
    EXPECT_EQ(c.d.image_ops[0].clip, (image::Rectangle{{0, 0}, kViewport}));
  }
}

TEST(Collect, AFractionalTranslationGivesThePaintItsOwnMask) {
  const auto [t, off] = TransformOffset(f32::AffineId().Offset({10.5f, 3}));
  EXPECT_EQ(off, (f32::Point{10, 3}));
  EXPECT_EQ(t, f32::AffineId().Offset({0.5f, 0}));
  const auto [t2, off2] = TransformOffset(f32::AffineId().Offset({-2.3f, 0}));
  EXPECT_EQ(off2, (f32::Point{-2, 0}));
  // EXPECT_NEAR is used because -2.3 minus -2 is not exact in float.
  EXPECT_NEAR(t2.Elems().ox, -0.3f, 1e-6);

  for (float x : {10.5f, 10.0f}) {
    SCOPED_TRACE(x);
    op::Ops o;
    clip::Stack a = clip::Rect(image::Rectangle{{0, 0}, {40, 30}}).Push(o);
    op::TransformStack s = op::Affine(f32::AffineId().Offset({x, 3})).Push(o);
    paint::Fill(o, kRed);
    s.Pop();
    a.Pop();
    Collected c(o);
    ASSERT_EQ(c.d.image_ops.size(), 1u);
    EXPECT_EQ(c.d.image_ops[0].clip, (image::Rectangle{{0, 0}, {40, 30}}));
    // A whole-pixel translation keeps the paint rectangular, so no mask path is made. At 10.5 the
    // image op points at its own path op, placed at the whole-pixel part.
    if (x == 10.0f) {
      EXPECT_TRUE(c.d.path_ops.empty());
      continue;
    }
    ASSERT_EQ(c.d.path_ops.size(), 1u);
    EXPECT_EQ(c.d.path_ops[0]->off, (f32::Point{10, 3}));
    EXPECT_EQ(c.d.image_ops[0].path, c.d.path_ops[0]);
  }
}

// The first clip, x 200..220, lies past the 100-wide viewport. The second shape, 0..5, is moved by
// the 50,50 offset to 50..55, which is outside the 0..10 clip. So neither leaves an image op.
TEST(Collect, PaintsOutsideTheWindowOrTheirClipAddNothing) {
  op::Ops o;
  paint::FillShape(o, kRed, clip::Rect(image::Rectangle{{200, 0}, {220, 10}}).Op());
  clip::Stack a = clip::Rect(image::Rectangle{{0, 0}, {10, 10}}).Push(o);
  op::TransformStack t = op::Offset({50, 50}).Push(o);
  paint::FillShape(o, kRed, clip::Rect(image::Rectangle{{0, 0}, {5, 5}}).Op());
  t.Pop();
  a.Pop();
  Collected c(o);
  EXPECT_TRUE(c.d.image_ops.empty());
}

TEST(Collect, LoadDropsTheClip) {
  op::Ops o;
  // Slot 0 saved with the identity, then a clip, then the load.
  std::span<uint8_t> save = ops::Write(o.Internal, ops::Size(ops::OpType::kSave));
  save[0] = static_cast<uint8_t>(ops::OpType::kSave);
  clip::Stack a = clip::Rect(image::Rectangle{{0, 0}, {10, 10}}).Push(o);
  // The load restores the state saved before clip a, so the paint is clipped only by b (0..50) and
  // not by the 0..10 square.
  std::span<uint8_t> load = ops::Write(o.Internal, ops::Size(ops::OpType::kLoad));
  load[0] = static_cast<uint8_t>(ops::OpType::kLoad);
  paint::ColorOp{kRed}.Add(o);
  clip::Stack b = clip::Rect(image::Rectangle{{0, 0}, {50, 50}}).Push(o);
  paint::PaintOp{}.Add(o);
  b.Pop();
  a.Pop();
  Collected c(o);
  ASSERT_EQ(c.d.image_ops.size(), 1u);
  EXPECT_EQ(c.d.image_ops[0].clip, (image::Rectangle{{0, 0}, {50, 50}}));
}

TEST(Collect, AnImageUnderASmallerClipSamplesOnlyItsPart) {
  auto img = std::make_shared<image::RGBA>(image::Rectangle{{0, 0}, {40, 20}});
  op::Ops o;
  op::TransformStack t = op::Offset({10, 10}).Push(o);
  clip::Stack a = clip::Rect(image::Rectangle{{10, 5}, {30, 15}}).Push(o);
  paint::NewImageOp(img).Add(o);
  paint::PaintOp{}.Add(o);
  a.Pop();
  t.Pop();
  Collected c(o);
  ASSERT_EQ(c.d.image_ops.size(), 1u);
  const ImageOp& op = c.d.image_ops[0];
  // The 10,10 offset moves the clip x 10..30, y 5..15 to x 20..40, y 15..25.
  EXPECT_EQ(op.clip, (image::Rectangle{{20, 15}, {40, 25}}));
  EXPECT_EQ(op.material.material, MaterialType::kTexture);
  // The clip's unit square maps onto x 0.25..0.75 and y 0.25..0.75 of the image.
  const f32::Affine2D::ElemsT e = op.material.uv_trans.Elems();
  // sx is the clip's 20 px width over the image's 40, and ox is its 10 px left edge over 40.
  // Vertically the values are 10/20 and 5/20.
  EXPECT_FLOAT_EQ(e.sx, 0.5f);
  EXPECT_FLOAT_EQ(e.ox, 0.25f);
  EXPECT_FLOAT_EQ(e.sy, 0.5f);
  EXPECT_FLOAT_EQ(e.oy, 0.25f);
}

TEST(Collect, ARecordedPathUnderTwoFractionsSharesItsVertices) {
  op::Ops rec;
  clip::Path p;
  p.Begin(rec);
  p.MoveTo({0, 0});
  p.LineTo({10, 0});
  p.LineTo({10, 10});
  p.Close();
  const clip::PathSpec outline = p.End();
  op::Ops o;
  for (float x : {0.25f, 0.75f}) {
    op::TransformStack t = op::Affine(f32::AffineId().Offset({x, 0})).Push(o);
    paint::FillShape(o, kRed, clip::Outline{outline}.Op());
    t.Pop();
  }
  Collected c(o);
  // Each fill also masks its own paint (a fractional translation); the outlines are 0 and 2.
  ASSERT_EQ(c.d.path_ops.size(), 4u);
  // Both uses of the one recorded outline get the same key, whatever their translation.
  EXPECT_EQ(c.d.path_ops[0]->path_key, c.d.path_ops[2]->path_key);
  EXPECT_GT(c.d.path_ops[0]->verts_len, 0u);
  EXPECT_EQ(c.d.path_ops[2]->verts_len, 0u) << "found in the cache: nothing encoded";
}

TEST(ClipSpaceTransform, MapsTheQuadOntoTheOpsPixels) {
  const auto [scale, off] = ClipSpaceTransform({{10, 20}, {30, 60}}, {100, 100});
  // Rect 10..30 by 20..60 in 100x100 gives scale 20/100 and 40/100. The offsets are 2*10/100 - 1 +
  // 0.2 = -0.6 and 2*20/100 - 1 + 0.4 = -0.2.
  EXPECT_FLOAT_EQ(scale.X, 0.2f);
  EXPECT_FLOAT_EQ(scale.Y, 0.4f);
  EXPECT_FLOAT_EQ(off.X, -0.6f);
  EXPECT_FLOAT_EQ(off.Y, -0.2f);
}

}  // namespace
}  // namespace qelui::gpu
