/*
 * Tests the rectangle packer's choice of free space, its page limit and its paging, then FBOSet's
 * reuse of textures. The FBOSet cases run against a device stub whose only working call creates
 * textures. Each stub texture adds one to the device's live count while it exists, and the device
 * records every requested size. Its other calls do nothing, return null or return an error.
 */
#include <gtest/gtest.h>

#include "qelui/gpu/renderer.h"

namespace qelui::gpu {
namespace {

// The first item splits the page's single space into the area below it and a strip to its right as
// tall as the item.
TEST(Packer, PlacesWhereThePageGrowsLeast) {
  Packer p;
  p.max_dims = {8192, 8192};
  p.Clear();
  std::optional<Placement> a = p.Add({100, 50});
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (Placement{0, {0, 0}}));
  EXPECT_EQ(p.sizes, (std::vector<image::Point>{{100, 50}}));
  EXPECT_EQ(p.spaces, (std::vector<image::Rectangle>{{{0, 50}, {1000000, 1000000}},
                                                     {{100, 0}, {1000000, 50}}}));
  // Right of it and below it give the same area; the space listed first wins.
  std::optional<Placement> b = p.Add({100, 50});
  // Placing below gives an extent of 100x100, and placing to the right gives 200x50; both have
  // area 10000.
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (Placement{0, {0, 50}}));
  EXPECT_EQ(p.sizes.back(), (image::Point{100, 100}));
}

// A full 8192x8192 page has the same area as the limit, which TryAdd's strict comparison rejects
// even on a fresh page. One row less fits on page 0.
TEST(Packer, NeverFillsAPageToItsLimitInBothDirections) {
  Packer p;
  p.max_dims = {8192, 8192};
  p.Clear();
  EXPECT_FALSE(p.Add({8192, 8192}));
  p.Clear();
  std::optional<Placement> a = p.Add({8192, 8191});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Idx, 0);
}

// After 90x90, placing 50x50 either below or to the right would need an extent of 140 on one side,
// over the limit of 100. So page 1 opens and the item lands at its origin.
TEST(Packer, OpensANewPageWhenFull) {
  Packer p;
  p.max_dims = {100, 100};
  p.Clear();
  ASSERT_TRUE(p.Add({90, 90}));
  std::optional<Placement> b = p.Add({50, 50});
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (Placement{1, {0, 0}}));
  EXPECT_EQ(p.sizes.size(), 2u);
}

// Records texture creation and destruction; every other device call is unused here.
class TextureCountingDevice : public driver::Device {
 public:
  // Counts itself in the device's live total from construction until destruction.
  struct Tex : driver::Texture {
    Tex(TextureCountingDevice* d, image::Point s) : dev(d), size(s) { ++dev->live; }
    ~Tex() override { --dev->live; }
    Status ReadPixels(const image::Rectangle&, std::span<uint8_t>, int) override { return {}; }
    void Upload(image::Point, image::Point, std::span<const uint8_t>, int) override {}
    TextureCountingDevice* dev;
    image::Point size;
  };
  // Number of textures created and not yet destroyed.
  int live = 0;
  // Width and height of every NewTexture call, including textures that were later replaced.
  std::vector<image::Point> made;

  Result<std::unique_ptr<driver::Texture>> NewTexture(driver::TextureFormat, int w, int h,
                                                      driver::TextureFilter, driver::TextureFilter,
                                                      driver::BufferBinding) override {
    made.push_back({w, h});
    return std::unique_ptr<driver::Texture>(std::make_unique<Tex>(this, image::Point{w, h}));
  }
  driver::Caps GetCaps() const override { return {false, driver::kFeatureNone, 16384}; }
  void BeginCompute() override {}
  Result<driver::Texture*> BeginFrame(const driver::RenderTarget&, bool, image::Point) override {
    return nullptr;
  }
  void BeginRenderPass(driver::Texture*, const driver::LoadDesc&) override {}
  void BindImageTexture(int, driver::Texture*) override {}
  void BindIndexBuffer(driver::Buffer*) override {}
  void BindPipeline(driver::Pipeline*) override {}
  void BindProgram(driver::Program*) override {}
  void BindStorageBuffer(int, driver::Buffer*) override {}
  void BindTexture(int, driver::Texture*) override {}
  void BindUniforms(driver::Buffer*) override {}
  void BindVertexBuffer(driver::Buffer*, int) override {}
  void CopyTexture(driver::Texture*, image::Point, driver::Texture*,
                   const image::Rectangle&) override {}
  void DispatchCompute(int, int, int) override {}
  void DrawArrays(int, int) override {}
  void DrawElements(int, int) override {}
  void EndCompute() override {}
  Status EndFrame() override { return {}; }
  void EndRenderPass() override {}
  bool IsTimeContinuous() override { return true; }
  Result<std::unique_ptr<driver::Buffer>> NewBuffer(driver::BufferBinding, int) override {
    return plovik::Errorf("unused");
  }
  Result<std::unique_ptr<driver::Program>> NewComputeProgram(
      const driver::ShaderSources&) override {
    return plovik::Errorf("unused");
  }
  Result<std::unique_ptr<driver::FragmentShader>> NewFragmentShader(
      const driver::ShaderSources&) override {
    return plovik::Errorf("unused");
  }
  Result<std::unique_ptr<driver::Buffer>> NewImmutableBuffer(driver::BufferBinding,
                                                             std::span<const uint8_t>) override {
    return plovik::Errorf("unused");
  }
  Result<std::unique_ptr<driver::Pipeline>> NewPipeline(const driver::PipelineDesc&) override {
    return plovik::Errorf("unused");
  }
  std::unique_ptr<driver::Timer> NewTimer() override { return nullptr; }
  Result<std::unique_ptr<driver::VertexShader>> NewVertexShader(
      const driver::ShaderSources&) override {
    return plovik::Errorf("unused");
  }
  void PrepareTexture(driver::Texture*) override {}
  void Viewport(int, int, int, int) override {}
};

// 1000x400 gets a 5% margin and becomes 1050x420. 1040x410 fits, so no second texture is made.
// 1051 is wider, so the replacement is 1051*105/100 = 1103 wide but only 10*105/100 = 10 high,
// because it is sized from the new request alone. The old texture is released, leaving one live.
TEST(FBOSet, RecreatesOnlyTooSmallPagesWithAMargin) {
  TextureCountingDevice d;
  FBOSet set;
  const image::Point first[] = {{1000, 400}};
  ASSERT_TRUE(set.Resize(d, driver::TextureFormat::kFloatTarget, first));
  EXPECT_EQ(set.fbos[0].size, (image::Point{1050, 420}));
  const image::Point smaller[] = {{1040, 410}};
  ASSERT_TRUE(set.Resize(d, driver::TextureFormat::kFloatTarget, smaller));
  EXPECT_EQ(d.made.size(), 1u);
  const image::Point wider[] = {{1051, 10}};
  ASSERT_TRUE(set.Resize(d, driver::TextureFormat::kFloatTarget, wider));
  EXPECT_EQ(set.fbos[0].size, (image::Point{1103, 10}));
  EXPECT_EQ(d.live, 1);
}

// Shrinking the request from three pages to one destroys the two extra textures and trims fbos to
// one entry.
TEST(FBOSet, ReleasesPagesNoLongerNeeded) {
  TextureCountingDevice d;
  FBOSet set;
  const image::Point three[] = {{10, 10}, {20, 20}, {30, 30}};
  ASSERT_TRUE(set.Resize(d, driver::TextureFormat::kSRGBA8, three));
  EXPECT_EQ(d.live, 3);
  const image::Point one[] = {{10, 10}};
  ASSERT_TRUE(set.Resize(d, driver::TextureFormat::kSRGBA8, one));
  EXPECT_EQ(d.live, 1);
  EXPECT_EQ(set.fbos.size(), 1u);
}

}  // namespace
}  // namespace qelui::gpu
