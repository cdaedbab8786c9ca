#include "qelui/op/paint/paint.h"

#include <gtest/gtest.h>

#include "qelui/internal/ops/testing/decode.h"

namespace qelui::paint {
namespace {

using ops::OpType;
using ops::testing::Bytes;
using ops::testing::Play;
using ops::testing::Types;

TEST(ImageOp, UniformImageBecomesAColour) {
  op::Ops o;
  ImageOp img = NewImageOp(std::make_shared<image::Uniform>(color::NRGBA{1, 2, 3, 4}));
  EXPECT_EQ(img.Size(), image::Pt(0, 0));
  img.Add(o);
  EXPECT_EQ(Bytes(o.Internal), (std::vector<uint8_t>{209, 1, 2, 3, 4}));
}

TEST(ImageOp, ReferencesRGBAAndCopiesOtherKinds) {
  auto rgba = std::make_shared<image::RGBA>(image::Rect(10, 20, 14, 23));
  ImageOp a = NewImageOp(rgba), b = NewImageOp(rgba);
  EXPECT_EQ(a.src(), rgba) << "referenced, not copied";
  EXPECT_NE(a.handle(), b.handle());
  EXPECT_EQ(a.Size(), image::Pt(4, 3));
  EXPECT_EQ(a.Filter, ImageFilter::kFilterLinear);

  auto nrgba = std::make_shared<image::NRGBA>(image::Rect(5, 5, 7, 6));
  nrgba->Set(6, 5, {255, 0, 0, 128});
  ImageOp c = NewImageOp(nrgba);
  ASSERT_NE(c.src(), nullptr);
  EXPECT_EQ(c.src()->Bounds(), image::Rect(0, 0, 2, 1));
  EXPECT_EQ(c.src()->RGBAAt(1, 0), (color::RGBA{128, 0, 0, 128}));

  op::Ops o;
  a.Filter = ImageFilter::kFilterNearest;
  a.Add(o);
  const auto played = Play(o.Internal);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].Data, (std::vector<uint8_t>{207, 1}));
  EXPECT_EQ(played[0].Refs[0].Shared<image::RGBA>(), rgba);
  EXPECT_EQ(played[0].Refs[1], a.handle());
}

TEST(ImageOp, SkipsEmptyImages) {
  op::Ops o;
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
  EXPECT_EQ(played[0].Refs[1], ops::Ref::Value(uintptr_t{7})) << "the handle value itself";
}

TEST(Paint, EncodesMaterials) {
  op::Ops o;
  LinearGradientOp{{1, 2}, {10, 20, 30, 40}, {3, 4}, {50, 60, 70, 80}}.Add(o);
  std::vector<uint8_t> want = {210};
  for (float v : {1.f, 2.f, 3.f, 4.f}) {
    uint8_t b[4];
    ops::PutFloat32(b, v);
    want.insert(want.end(), b, b + 4);
  }
  for (uint8_t v : {10, 20, 30, 40, 50, 60, 70, 80})
    want.push_back(v);
  EXPECT_EQ(Bytes(o.Internal), want);

  o.Reset();
  FillShape(o, {9, 8, 7, 6}, clip::Rect(image::Rect(0, 0, 5, 5)).Op());
  EXPECT_EQ(Types(o.Internal),
            (std::vector<OpType>{OpType::kClip, OpType::kColor, OpType::kPaint, OpType::kPopClip}));
  EXPECT_EQ(Play(o.Internal)[1].Data, (std::vector<uint8_t>{209, 9, 8, 7, 6}));
}

void FillWhilePathOpen() {
  op::Ops o;
  clip::Path p;
  p.Begin(o);
  Fill(o, {});
}

TEST(PaintDeathTest, StopsWhilePathOpen) {
  EXPECT_DEATH(FillWhilePathOpen(), "cannot mix multi ops with single ones");
}

}  // namespace
}  // namespace qelui::paint
