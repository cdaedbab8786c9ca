/*
 * Tests pin the endpoints and strict ordering of the sRGB table and the round trip through linear
 * premultiplied colour. They also check the byte conversion of translucent colours and the exact
 * integer results of the tints and of MulAlpha.
 */
#include "qelui/internal/f32color/f32color.h"

#include <gtest/gtest.h>

namespace qelui::f32color {
namespace {

using color::NRGBA;

TEST(SRGBToLinearTable, FollowsTheDecodingCurve) {
  const auto& t = SRGBToLinearTable();
  EXPECT_EQ(t[0], 0.f);
  EXPECT_EQ(t[255], 1.f);
  EXPECT_FLOAT_EQ(t[10], static_cast<float>(10 / 255.0 / 12.92));  // linear toe
  EXPECT_NEAR(t[128], 0.2158605f, 1e-6);
  // Strictly increasing, so no two bytes decode to the same linear value.
  for (int i = 1; i < 256; ++i)
    EXPECT_LT(t[i - 1], t[i]) << i;
}

TEST(RGBA, ConvertsToAndFromSRGB) {
  // Zero alpha yields all-zero bytes, whatever the colour channels hold.
  EXPECT_EQ((RGBA{0.5f, 0.5f, 0.5f, 0}).SRGB(), (NRGBA{0, 0, 0, 0}));
  for (NRGBA c : {NRGBA{255, 0, 0, 255}, NRGBA{1, 128, 254, 255}, NRGBA{10, 200, 99, 128},
                  NRGBA{255, 255, 255, 1}}) {
    SCOPED_TRACE(testing::Message()
                 << int(c.R) << "," << int(c.G) << "," << int(c.B) << "," << int(c.A));
    const RGBA l = LinearFromSRGB(c);
    EXPECT_FLOAT_EQ(l.A, c.A / 255.f);
    const NRGBA back = l.SRGB();
    EXPECT_EQ(back.A, c.A);
    // Only opaque colours must come back exactly; for translucent ones only alpha is checked.
    if (c.A == 255) {
      EXPECT_EQ(back, c) << "opaque colours survive the round trip";
    }
  }
  const RGBA half = LinearFromSRGB({255, 255, 255, 128});
  // White at alpha 128 premultiplies to 128/255 in each channel.
  EXPECT_FLOAT_EQ(half.R, 128 / 255.f) << "premultiplied";
  EXPECT_FLOAT_EQ((RGBA{0.5f, 0.25f, 1, 1}).Luminance(),
                  0.2126f * 0.5f + 0.7152f * 0.25f + 0.0722f);
  EXPECT_EQ((RGBA{0.1f, 0.2f, 0.3f, 0.4f}).Opaque().A, 1.f);
}

TEST(NRGBAToLinearRGBA, PremultipliesLinearLight) {
  EXPECT_EQ(NRGBAToLinearRGBA({10, 20, 30, 255}), (color::RGBA{10, 20, 30, 255}));
  // 255 decodes to 1, times alpha 128/255, back to bytes: 128.
  EXPECT_EQ(NRGBAToLinearRGBA({255, 0, 128, 128}), (color::RGBA{128, 0, 28, 128}));
}

TEST(Tints, MatchTheirIntegerFormulas) {
  // The expected values follow from the integer formulas. Black hovered is (255·32) >> 8 = 31;
  // white disabled keeps its colour and gets alpha 160.
  struct Case {
    NRGBA in, hovered, disabled;
  } cases[] = {
      {{0, 0, 0, 0}, {136, 136, 136, 68}, {0, 0, 0, 0}},
      {{255, 255, 255, 255}, {223, 223, 223, 255}, {255, 255, 255, 160}},
      {{0, 0, 0, 255}, {31, 31, 31, 255}, {0, 0, 0, 160}},
      {{255, 0, 0, 255}, {255, 31, 31, 255}, {116, 37, 37, 160}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.in.R) << "," << int(c.in.A));
    EXPECT_EQ(Hovered(c.in), c.hovered);
    EXPECT_EQ(Disabled(c.in), c.disabled);
  }
  // 200·128/255 = 100.4, which rounds down to 100.
  EXPECT_EQ(MulAlpha({1, 2, 3, 200}, 128), (NRGBA{1, 2, 3, 100}));
}

}  // namespace
}  // namespace qelui::f32color
