/*
 * Unit tests of the driver helpers: the feature-set check, when a blend description needs
 * blending, the byte span `UploadImage` hands to a texture, and the registry's lookup by variant
 * index.
 */
#include "qelui/gpu/internal/driver/driver.h"

#include <gtest/gtest.h>

namespace qelui::driver {
namespace {

TEST(Features, HasNeedsEveryBit) {
  EXPECT_TRUE(Has(kFeatureNone, kFeatureNone));
  EXPECT_TRUE(Has(kFeatureFloatTargets, kFeatureNone));
  EXPECT_FALSE(Has(kFeatureFloatTargets, kFeatureFloatTargets | kFeatureSRGBTargets));
  EXPECT_TRUE(Has(kFeatureFloatTargets | kFeatureSRGBTargets | kFeatureGPUTimers,
                  kFeatureFloatTargets | kFeatureSRGBTargets));
}

TEST(BlendDesc, IsEnabledOnlyWhenTheDestinationMatters) {
  // Only kDstColor, the one factor ordered after kZero, turns blending on as a source factor; any
  // destination factor other than kZero turns it on, so kOneMinusSrcAlpha over kZero stays off.
  struct Case {
    BlendFactor src, dst;
    bool want;
  } cases[] = {
      {BlendFactor::kOne, BlendFactor::kZero, false},
      {BlendFactor::kOneMinusSrcAlpha, BlendFactor::kZero, false},
      {BlendFactor::kZero, BlendFactor::kZero, false},
      {BlendFactor::kDstColor, BlendFactor::kZero, true},
      {BlendFactor::kOne, BlendFactor::kOne, true},
      {BlendFactor::kOne, BlendFactor::kOneMinusSrcAlpha, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.src) << "," << int(c.dst));
    EXPECT_EQ((BlendDesc{c.src, c.dst}.IsEnabled()), c.want);
  }
}

// Records the arguments of the last `Upload`, so the test can read exactly what `UploadImage`
// passed.
class RecordingTexture final : public Texture {
 public:
  Status ReadPixels(const image::Rectangle&, std::span<uint8_t>, int) override { return {}; }
  void Upload(image::Point offset, image::Point size, std::span<const uint8_t> pixels,
              int stride) override {
    offset_ = offset;
    size_ = size;
    bytes_ = pixels.size();
    stride_ = stride;
  }
  image::Point offset_{}, size_{};
  size_t bytes_ = 0;
  int stride_ = 0;
};

TEST(UploadImage, PassesTheBytesUpToTheLastPixel) {
  struct Case {
    int w, h, stride;
    size_t want;
  } cases[] = {{5, 3, 20, 60}, {5, 3, 32, 2 * 32 + 20}, {1, 1, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " stride " << c.stride);
    image::RGBA img;
    // The rectangle starts away from the origin, so only its size, not its position, may drive the
    // byte count.
    img.Rect = {{2, 7}, {2 + c.w, 7 + c.h}};
    img.Stride = c.stride;
    img.Pix.assign(static_cast<size_t>(c.stride * c.h), 0);
    RecordingTexture t;
    UploadImage(&t, {3, 4}, img);
    EXPECT_EQ(t.bytes_, c.want);
    EXPECT_EQ(t.size_, (image::Point{c.w, c.h}));
    EXPECT_EQ(t.offset_, (image::Point{3, 4}));
    EXPECT_EQ(t.stride_, c.stride);
  }
}

// Relies on no Vulkan constructor being registered in this test binary.
TEST(NewDevice, FailsForAnUnregisteredAPI) {
  Result<std::unique_ptr<Device>> d = NewDevice(Vulkan{});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "driver: no driver available for the API driver::Vulkan");
}

TEST(NewDevice, CallsTheRegisteredConstructor) {
  int calls = 0;
  RegisterDevice(0, [&](const API& api) -> Result<std::unique_ptr<Device>> {
    ++calls;
    EXPECT_TRUE(std::holds_alternative<OpenGL>(api));
    return plovik::Errorf("fake: no device");
  });
  Result<std::unique_ptr<Device>> d = NewDevice(OpenGL{});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "fake: no device");
  EXPECT_EQ(calls, 1);
  // Empties index 0 again, so later tests see no OpenGL constructor.
  RegisterDevice(0, nullptr);
}

}  // namespace
}  // namespace qelui::driver
