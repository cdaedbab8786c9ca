/*
 * Tests the paint ops by the bytes they write into an op list. Each case writes through op::Ops
 * and compares Bytes of its internal buffer with hand-built bytes. Play splits the buffer into ops
 * with their data and references, and Types lists the op types. Le32, Cat and F build the expected
 * runs. The ImageOp cases check when an image is referenced, copied or skipped, and a death test
 * checks that filling during an open clip path aborts.
 */
#include "qelui/op/paint/paint.h"

#include <bit>
#include <functional>

#include <gtest/gtest.h>

#include "qelui/internal/ops/testing/decode.h"

namespace qelui::paint {
namespace {

using ops::OpType;
using ops::testing::Bytes;
using ops::testing::Play;
using ops::testing::Types;

// Little-endian 32-bit words, lowest byte first: 0x01020304 becomes 04 03 02 01.
std::vector<uint8_t> Le32(std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> out;
  for (uint32_t w : ws) {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The float's IEEE 754 bit pattern, so expected float fields can be spelled out with Le32.
uint32_t F(float v) {
  return std::bit_cast<uint32_t>(v);
}

TEST(OpEncoding, WritersProduceTheirBytes) {
  struct Case {
    const char* name;
    std::function<void(op::Ops&)> write;
    std::vector<uint8_t> want;
  } cases[] = {
      {"color",
       [](op::Ops& o) {
         ColorOp{{1, 2, 3, 4}}.Add(o);
       },
       {209, 1, 2, 3, 4}},
      {"paint", [](op::Ops& o) { PaintOp{}.Add(o); }, {208}},
      {"fill",
       [](op::Ops& o) {
         // Fill writes the same bytes as the colour case, followed by the paint case's single
         // byte.
         Fill(o, {9, 9, 9, 255});
       },
       {209, 9, 9, 9, 255, 208}},
      {"offset",
       [](op::Ops& o) {
         // The offset is written as six float words: an identity matrix with 2 and -3 as the third
         // and sixth words.
         op::Offset({2, -3}).Add(o);
       },
       Cat({{203, 0}, Le32({F(1), F(0), F(2), F(0), F(1), F(-3)})})},
      {"push and pop transform",
       [](op::Ops& o) {
         // A 2x scale about the origin encodes as 2,0,0,0,2,0, and Pop then appends its own
         // one-byte op.
         op::Affine(f32::AffineId().Scale({}, {2, 2})).Push(o).Pop();
       },
       Cat({{203, 1}, Le32({F(2), F(0), F(0), F(0), F(2), F(0)}), {204}})},
      {"rect clip", [](op::Ops& o) { clip::Rect(image::Rect(-1, 2, 3, 4)).Push(o).Pop(); },
       Cat({{218}, Le32({static_cast<uint32_t>(-1), 2, 3, 4}), {1, 2, 219}})},
      {"macro and call",
       [](op::Ops& o) {
         op::MacroOp m = op::Record(o);
         PaintOp{}.Add(o);
         m.Stop().Add(o);
       },
       Cat({{200}, Le32({10, 0}), {208, 201}, Le32({9, 0, 10, 0})})},
      {"uniform image",
       [](op::Ops& o) {
         // An image of one uniform colour is written exactly like a ColorOp of that colour.
         NewImageOp(std::make_shared<image::Uniform>(color::NRGBA{5, 6, 7, 8})).Add(o);
       },
       {209, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Ops for each case, so each comparison sees only that case's bytes.
    op::Ops o;
    c.write(o);
    EXPECT_EQ(Bytes(o.Internal), c.want);
  }
}

TEST(ImageOp, UniformImageBecomesAColour) {
  op::Ops o;
  ImageOp img = NewImageOp(std::make_shared<image::Uniform>(color::NRGBA{1, 2, 3, 4}));
  // A uniform image has no extent, so its size is zero.
  EXPECT_EQ(img.Size(), image::Pt(0, 0));
  img.Add(o);
  EXPECT_EQ(Bytes(o.Internal), (std::vector<uint8_t>{209, 1, 2, 3, 4}));
}

TEST(ImageOp, ReferencesRGBAAndCopiesOtherKinds) {
  auto rgba = std::make_shared<image::RGBA>(image::Rect(10, 20, 14, 23));
  // Two ops over the same RGBA image share the image, but each gets its own handle.
  ImageOp a = NewImageOp(rgba), b = NewImageOp(rgba);
  EXPECT_EQ(a.src(), rgba) << "referenced, not copied";
  EXPECT_NE(a.handle(), b.handle());
  // The size is the extent of the bounds: (14-10, 23-20) = (4, 3).
  EXPECT_EQ(a.Size(), image::Pt(4, 3));
  EXPECT_EQ(a.Filter, ImageFilter::kFilterLinear);

  auto nrgba = std::make_shared<image::NRGBA>(image::Rect(5, 5, 7, 6));
  nrgba->Set(6, 5, {255, 0, 0, 128});
  // An NRGBA image is copied and moved to the origin. Bounds (5,5)-(7,6) become (0,0)-(2,1), and
  // the pixel at (6,5) lands at (1,0). Its colour 255,0,0 at alpha 128 comes back premultiplied as
  // 128,0,0,128.
  ImageOp c = NewImageOp(nrgba);
  ASSERT_NE(c.src(), nullptr);
  EXPECT_EQ(c.src()->Bounds(), image::Rect(0, 0, 2, 1));
  EXPECT_EQ(c.src()->RGBAAt(1, 0), (color::RGBA{128, 0, 0, 128}));

  op::Ops o;
  a.Filter = ImageFilter::kFilterNearest;
  a.Add(o);
  // The image and its handle travel as references rather than bytes, so the op's data is only two
  // bytes.
  const auto played = Play(o.Internal);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].Data, (std::vector<uint8_t>{207, 1}));
  EXPECT_EQ(played[0].Refs[0].Shared<image::RGBA>(), rgba);
  EXPECT_EQ(played[0].Refs[1], a.handle());
}

TEST(ImageOp, SkipsEmptyImages) {
  op::Ops o;
  // None of these writes anything: zero width (x from 3 to 3), a default op, a shared image with
  // handle 0, and one with zero width.
  NewImageOp(std::make_shared<image::RGBA>(image::Rect(3, 3, 3, 9))).Add(o);
  ImageOp{}.Add(o);
  NewSharedImageOp(0, 10, 10).Add(o);
  NewSharedImageOp(7, 0, 10).Add(o);
  EXPECT_TRUE(Bytes(o.Internal).empty());

  ImageOp s = NewSharedImageOp(7, 30, 20);
  EXPECT_EQ(s.Size(), image::Pt(30, 20));
  s.Add(o);
  const auto played = Play(o.Internal);
  ASSERT_EQ(played.size(), 1u);
  const SharedImage* shared = played[0].Refs[0].Get<SharedImage>();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->Handle, 7u);
  // For a shared image, the second reference is the handle number itself, not a fresh handle.
  EXPECT_EQ(played[0].Refs[1], ops::Ref::Value(uintptr_t{7})) << "the handle value itself";
}

TEST(Paint, EncodesMaterials) {
  op::Ops o;
  LinearGradientOp{{1, 2}, {10, 20, 30, 40}, {3, 4}, {50, 60, 70, 80}}.Add(o);
  // Both points' coordinates come first as four floats, then both colours' bytes, although the op
  // is built with each point next to its colour.
  std::vector<uint8_t> want = {210};
  for (float v : {1.f, 2.f, 3.f, 4.f}) {
    uint8_t b[4];
    ops::PutFloat32(b, v);
    want.insert(want.end(), b, b + 4);
  }
  for (uint8_t v : {10, 20, 30, 40, 50, 60, 70, 80})
    want.push_back(v);
  EXPECT_EQ(Bytes(o.Internal), want);

  // Reset empties the buffer, so the indices below count from FillShape's first op.
  o.Reset();
  // FillShape places the colour and paint ops between the clip and its pop.
  FillShape(o, {9, 8, 7, 6}, clip::Rect(image::Rect(0, 0, 5, 5)).Op());
  EXPECT_EQ(Types(o.Internal),
            (std::vector<OpType>{OpType::kClip, OpType::kColor, OpType::kPaint, OpType::kPopClip}));
  EXPECT_EQ(Play(o.Internal)[1].Data, (std::vector<uint8_t>{209, 9, 8, 7, 6}));
}

void FillWhilePathOpen() {
  op::Ops o;
  clip::Path p;
  p.Begin(o);
  // Fill runs while the clip path started by Begin is still open.
  Fill(o, {});
}

TEST(PaintDeathTest, StopsWhilePathOpen) {
  EXPECT_DEATH(FillWhilePathOpen(), "cannot mix multi ops with single ones");
}

}  // namespace
}  // namespace qelui::paint
