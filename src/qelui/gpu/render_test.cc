// The renderer on Mesa's software rasteriser, drawing into a linear framebuffer through
// the OpenGL ES backend. The binary also runs with QELUI_TEST_GLES=2: Mesa's OpenGL ES 2
// has no GL_EXT_sRGB, so the renderer refuses that device and the drawing cases skip.
#include <cmath>

#include <gtest/gtest.h>

#include "qelui/gpu/renderer.h"
#include "qelui/gpu/testing/scenes.h"
#include "qelui/op/clip/clip.h"
#include "qelui/op/paint/paint.h"

namespace qelui::gpu {
namespace {

using egl::testing::HeadlessContext;
using testing::Offscreen;
using testing::Scene;

// Opaque red, which the no-clear test reads back unchanged as 255,0,0,255.
constexpr color::NRGBA kRed{255, 0, 0, 255};

// A null result means either skip or failure. A failure is recorded with ADD_FAILURE, and
// OPEN_OR_SKIP checks HasFailure to tell the two apart. Only the ES 2 run's "no available GPU
// driver" error counts as a skip.
std::unique_ptr<Offscreen> OpenOrSkip(image::Point size) {
  Result<std::unique_ptr<Offscreen>> o = Offscreen::Open(HeadlessContext::WantedMajor(), size);
  if (!o) {
    if (HeadlessContext::WantedMajor() == 2 && o.error().message() == "no available GPU driver")
      return nullptr;
    ADD_FAILURE() << o.error().message();
    return nullptr;
  }
  return std::move(*o);
}

// Returns from the enclosing test body, so it can only be used there. The skip is only issued when
// no failure was recorded.
#define OPEN_OR_SKIP(var, size)                                                          \
  std::unique_ptr<Offscreen> var = OpenOrSkip(size);                                     \
  if (var == nullptr) {                                                                  \
    if (!HasFailure()) GTEST_SKIP() << "the renderer needs sRGB textures (GL_EXT_sRGB)"; \
    return;                                                                              \
  }

// Rows are tightly packed at 4 bytes per pixel, so pixel (8,8) of a 16-wide image starts at
// (8*16+8)*4 = 544. The size_t arithmetic keeps large targets from overflowing int.
color::RGBA Pixel(const std::vector<uint8_t>& px, image::Point size, int x, int y) {
  const size_t i =
      (static_cast<size_t>(y) * static_cast<size_t>(size.X) + static_cast<size_t>(x)) * 4;
  return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

class SceneTest : public ::testing::TestWithParam<Scene> {};

// Compares every pixel in linear space, stopping after ten bad ones to keep the output short.
TEST_P(SceneTest, MatchesTheExpectedCoverage) {
  const Scene& s = GetParam();
  OPEN_OR_SKIP(off, s.size);
  op::Ops o;
  s.build(o);
  Result<std::vector<uint8_t>> px = off->Render(o);
  ASSERT_TRUE(px) << px.error().message();
  int bad = 0;
  for (int y = 0; y < s.size.Y && bad < 10; ++y) {
    for (int x = 0; x < s.size.X && bad < 10; ++x) {
      const color::RGBA want = testing::ToSRGB(s.expect(x, y));
      // A pixel counts as an edge if any neighbour in its 3x3 block expects a different sRGB
      // colour, and edges get the scene's edge tolerance. Border pixels query expect one pixel
      // outside the scene, so expect must accept such coordinates.
      bool edge = false;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx)
          edge = edge || !(testing::ToSRGB(s.expect(x + dx, y + dy)) == want);
      }
      const float tol = edge ? s.edge_tolerance : s.tolerance;
      const color::RGBA got = Pixel(*px, s.size, x, y);
      // The readback is sRGB-encoded, so it is converted to linear before comparing with the
      // expected linear colour. The failure message shows both colours in sRGB.
      const f32color::RGBA g = f32color::LinearFromSRGB({got.R, got.G, got.B, got.A});
      const f32color::RGBA w = s.expect(x, y);
      const float d = std::max(
          {std::abs(g.R - w.R), std::abs(g.G - w.G), std::abs(g.B - w.B), std::abs(g.A - w.A)});
      if (d > tol) {
        ++bad;
        ADD_FAILURE() << s.name << " pixel (" << x << "," << y << "): got " << int(got.R) << ","
                      << int(got.G) << "," << int(got.B) << "," << int(got.A) << " want "
                      << int(want.R) << "," << int(want.G) << "," << int(want.B) << ","
                      << int(want.A) << (edge ? " (edge)" : "");
      }
    }
  }
}

// Only scenes with an expected-colour function can be checked pixel by pixel.
std::vector<Scene> Checked() {
  std::vector<Scene> out;
  for (Scene& s : testing::Scenes()) {
    if (s.expect) out.push_back(std::move(s));
  }
  return out;
}

// Each case is named after its scene, so scene names must be unique and valid as gtest test names.
INSTANTIATE_TEST_SUITE_P(Scenes, SceneTest, ::testing::ValuesIn(Checked()),
                         [](const ::testing::TestParamInfo<Scene>& p) { return p.param.name; });

// Draws the scene named "images" and checks its two regions. The first region is drawn with
// filtering and the second without.
TEST(Render, MinifiedImagesAreFilteredOrNot) {
  Scene s;
  for (Scene& c : testing::Scenes()) {
    if (c.name == "images") s = c;
  }
  OPEN_OR_SKIP(off, s.size);
  op::Ops o;
  s.build(o);
  Result<std::vector<uint8_t>> px = off->Render(o);
  ASSERT_TRUE(px) << px.error().message();
  // Linear: the black and white checks average to linear 0.5 (sRGB 188), never black.
  for (int y = 1; y < 15; ++y) {
    for (int x = 1; x < 15; ++x) {
      const color::RGBA c = Pixel(*px, s.size, x, y);
      EXPECT_NEAR(c.R, 188, 10) << x << "," << y;
      EXPECT_EQ(c.A, 255);
    }
  }
  // Nearest: every pixel is one texel, black or white.
  for (int y = 0; y < 16; ++y) {
    for (int x = 24; x < 40; ++x) {
      const color::RGBA c = Pixel(*px, s.size, x, y);
      // The last row may keep a coverage one half-float step below 1.
      EXPECT_TRUE(c.R <= 3 || c.R >= 252) << x << "," << y << ": " << int(c.R);
    }
  }
}

// Render's second argument chooses whether to clear. Without clearing, an empty frame keeps the
// red from the previous frame; with clearing, the target becomes opaque white.
TEST(Render, AFrameWithoutClearKeepsTheTarget) {
  OPEN_OR_SKIP(off, (image::Point{16, 16}));
  op::Ops red;
  paint::Fill(red, kRed);
  ASSERT_TRUE(off->Render(red, false));
  op::Ops empty;
  Result<std::vector<uint8_t>> px = off->Render(empty, false);
  ASSERT_TRUE(px);
  EXPECT_EQ(Pixel(*px, {16, 16}, 8, 8), (color::RGBA{255, 0, 0, 255}));
  px = off->Render(empty, true);
  ASSERT_TRUE(px);
  EXPECT_EQ(Pixel(*px, {16, 16}, 8, 8), (color::RGBA{255, 255, 255, 255}));
}

// Draws `img` with `filter` at the origin.
void DrawImage(op::Ops& o, const paint::ImageOp& img) {
  img.Add(o);
  paint::PaintOp{}.Add(o);
}

// Only the alpha bytes are set, to 255; the colour bytes keep whatever the constructor gave them.
std::shared_ptr<image::RGBA> Image(int w, int h) {
  auto img = std::make_shared<image::RGBA>(image::Rectangle{{0, 0}, {w, h}});
  for (size_t i = 3; i < img->Pix.size(); i += 4)
    img->Pix[i] = 255;
  return img;
}

// Frame 1 caches a texture for `a`, and frame 2 moves it to the spares. Frame 3 draws `a` again
// and gets the same texture back, which empties the spares.
TEST(TextureCache, KeepsDroppedTexturesAsSparesForOneFrame) {
  OPEN_OR_SKIP(off, (image::Point{32, 32}));
  auto& g = static_cast<GPUImpl&>(off->gpu());
  const paint::ImageOp a = paint::NewImageOp(Image(8, 8));
  op::Ops with, without;
  DrawImage(with, a);
  ASSERT_TRUE(off->Render(with));
  ASSERT_EQ(g.cache.size(), 1u);
  driver::Texture* first = g.draw_ops.image_ops[0].material.tex;
  ASSERT_TRUE(off->Render(without));
  EXPECT_EQ(g.cache.size(), 0u);
  EXPECT_EQ(g.cache.spares(), 1u);
  ASSERT_TRUE(off->Render(with));
  EXPECT_EQ(g.draw_ops.image_ops[0].material.tex, first) << "taken back from the spares";
  EXPECT_EQ(g.cache.spares(), 0u);
}

// Three textures dropped at once leave only two spares.
TEST(TextureCache, HoldsAtMostTwoSpares) {
  OPEN_OR_SKIP(off, (image::Point{32, 32}));
  auto& g = static_cast<GPUImpl&>(off->gpu());
  op::Ops three, none;
  for (int i = 0; i < 3; ++i)
    DrawImage(three, paint::NewImageOp(Image(8, 8)));
  ASSERT_TRUE(off->Render(three));
  EXPECT_EQ(g.cache.size(), 3u);
  ASSERT_TRUE(off->Render(none));
  EXPECT_EQ(g.cache.spares(), 2u);
}

// Each frame's image has a fresh handle, yet six frames use only two distinct textures. Textures
// are therefore recycled rather than created anew each frame.
TEST(TextureCache, ANewHandleEveryFrameNeedsTwoTextures) {
  OPEN_OR_SKIP(off, (image::Point{32, 32}));
  auto& g = static_cast<GPUImpl&>(off->gpu());
  std::set<driver::Texture*> seen;
  for (int frame = 0; frame < 6; ++frame) {
    op::Ops o;
    DrawImage(o, paint::NewImageOp(Image(8, 8)));
    ASSERT_TRUE(off->Render(o));
    seen.insert(g.draw_ops.image_ops[0].material.tex);
  }
  EXPECT_EQ(seen.size(), 2u);
}

// The same image drawn with two filters takes two cache entries.
TEST(TextureCache, EachFilterHasItsOwnTexture) {
  OPEN_OR_SKIP(off, (image::Point{32, 32}));
  auto& g = static_cast<GPUImpl&>(off->gpu());
  paint::ImageOp img = paint::NewImageOp(Image(8, 8));
  op::Ops o;
  DrawImage(o, img);
  img.Filter = paint::ImageFilter::kFilterNearest;
  DrawImage(o, img);
  ASSERT_TRUE(off->Render(o));
  EXPECT_EQ(g.cache.size(), 2u);
}

// A path drawn in consecutive frames keeps one live cache entry, and a frame without it releases
// that entry.
TEST(PathCache, KeepsBuffersWhileThePathIsDrawn) {
  OPEN_OR_SKIP(off, (image::Point{32, 32}));
  auto& g = static_cast<GPUImpl&>(off->gpu());
  op::Ops o;
  paint::FillShape(o, kRed, clip::Ellipse(image::Rectangle{{2, 2}, {20, 20}}).Op(o));
  ASSERT_TRUE(off->Render(o));
  ASSERT_TRUE(off->Render(o));
  EXPECT_EQ(g.draw_ops.path_cache.live(), 1u);
  op::Ops empty;
  ASSERT_TRUE(off->Render(empty));
  EXPECT_EQ(g.draw_ops.path_cache.live(), 0u);
}

// A clip 9000 pixels wide cannot fit an 8192 atlas page, so the frame fails with this message.
TEST(Render, AClipWiderThanAnAtlasPageFailsTheFrame) {
  OPEN_OR_SKIP(off, (image::Point{9000, 4}));
  op::Ops o;
  paint::FillShape(o, kRed, clip::Ellipse(image::Rectangle{{0, 0}, {9000, 4}}).Op(o));
  Result<std::vector<uint8_t>> px = off->Render(o);
  ASSERT_FALSE(px);
  EXPECT_EQ(px.error().message(),
            "clip area (0,0)-(9000,4) is larger than maximum texture size (8192,8192)");
}

TEST(Render, SharedImagesFailTheFrame) {
  OPEN_OR_SKIP(off, (image::Point{8, 8}));
  op::Ops o;
  DrawImage(o, paint::NewSharedImageOp(42, 4, 4));
  Result<std::vector<uint8_t>> px = off->Render(o);
  ASSERT_FALSE(px);
  EXPECT_EQ(px.error().message(), "gpu: shared images are not supported by this renderer");
}

// Forwards to a real device, recording indexed draws; frames end with a lost device
// once `lose` is set.
class RecordingDevice final : public driver::Device {
 public:
  explicit RecordingDevice(std::unique_ptr<driver::Device> d) : d_(std::move(d)) {}
  bool lose = false;
  // (vertex buffer offset, index count) of every DrawElements.
  std::vector<std::pair<int, int>> draws;
  // Offset from the most recent BindVertexBuffer; every following DrawElements is recorded with
  // it.
  int vertex_offset = 0;

  // Always ends the real frame first, then, when `lose` is set, replaces its status with a
  // lost-device error wrapped as "fake".
  Status EndFrame() override {
    Status s = d_->EndFrame();
    if (lose) return plovik::Error(driver::kErrLostDevice).Wrap("fake");
    return s;
  }
  void BeginCompute() override { d_->BeginCompute(); }
  Result<driver::Texture*> BeginFrame(const driver::RenderTarget& t, bool c,
                                      image::Point v) override {
    return d_->BeginFrame(t, c, v);
  }
  void BeginRenderPass(driver::Texture* t, const driver::LoadDesc& l) override {
    d_->BeginRenderPass(t, l);
  }
  void BindImageTexture(int u, driver::Texture* t) override { d_->BindImageTexture(u, t); }
  void BindIndexBuffer(driver::Buffer* b) override { d_->BindIndexBuffer(b); }
  void BindPipeline(driver::Pipeline* p) override { d_->BindPipeline(p); }
  void BindProgram(driver::Program* p) override { d_->BindProgram(p); }
  void BindStorageBuffer(int i, driver::Buffer* b) override { d_->BindStorageBuffer(i, b); }
  void BindTexture(int u, driver::Texture* t) override { d_->BindTexture(u, t); }
  void BindUniforms(driver::Buffer* b) override { d_->BindUniforms(b); }
  void BindVertexBuffer(driver::Buffer* b, int o) override {
    vertex_offset = o;
    d_->BindVertexBuffer(b, o);
  }
  driver::Caps GetCaps() const override { return d_->GetCaps(); }
  void CopyTexture(driver::Texture* d, image::Point o, driver::Texture* s,
                   const image::Rectangle& r) override {
    d_->CopyTexture(d, o, s, r);
  }
  void DispatchCompute(int x, int y, int z) override { d_->DispatchCompute(x, y, z); }
  void DrawArrays(int f, int c) override { d_->DrawArrays(f, c); }
  void DrawElements(int f, int c) override {
    draws.emplace_back(vertex_offset, c);
    d_->DrawElements(f, c);
  }
  void EndCompute() override { d_->EndCompute(); }
  void EndRenderPass() override { d_->EndRenderPass(); }
  bool IsTimeContinuous() override { return d_->IsTimeContinuous(); }
  Result<std::unique_ptr<driver::Buffer>> NewBuffer(driver::BufferBinding t, int s) override {
    return d_->NewBuffer(t, s);
  }
  Result<std::unique_ptr<driver::Program>> NewComputeProgram(
      const driver::ShaderSources& s) override {
    return d_->NewComputeProgram(s);
  }
  Result<std::unique_ptr<driver::FragmentShader>> NewFragmentShader(
      const driver::ShaderSources& s) override {
    return d_->NewFragmentShader(s);
  }
  Result<std::unique_ptr<driver::Buffer>> NewImmutableBuffer(driver::BufferBinding t,
                                                             std::span<const uint8_t> d) override {
    return d_->NewImmutableBuffer(t, d);
  }
  Result<std::unique_ptr<driver::Pipeline>> NewPipeline(const driver::PipelineDesc& d) override {
    return d_->NewPipeline(d);
  }
  Result<std::unique_ptr<driver::Texture>> NewTexture(driver::TextureFormat f, int w, int h,
                                                      driver::TextureFilter mn,
                                                      driver::TextureFilter mg,
                                                      driver::BufferBinding b) override {
    return d_->NewTexture(f, w, h, mn, mg, b);
  }
  std::unique_ptr<driver::Timer> NewTimer() override { return d_->NewTimer(); }
  Result<std::unique_ptr<driver::VertexShader>> NewVertexShader(
      const driver::ShaderSources& s) override {
    return d_->NewVertexShader(s);
  }
  void PrepareTexture(driver::Texture* t) override { d_->PrepareTexture(t); }
  void Viewport(int x, int y, int w, int h) override { d_->Viewport(x, y, w, h); }

 private:
  std::unique_ptr<driver::Device> d_;
};

class RecordedRender : public ::testing::Test {
 protected:
  // Order matters here: the context is opened before the device is created. The recording wrapper
  // is handed to the GPU, which owns it, so rec_ stays valid only while gpu_ lives.
  void SetUp() override {
    Result<std::unique_ptr<HeadlessContext>> c =
        HeadlessContext::Open(HeadlessContext::WantedMajor());
    ASSERT_TRUE(c) << c.error().message();
    ctx_ = std::move(*c);
    (void)New(driver::OpenGL{});  // registers the backend
    Result<std::unique_ptr<driver::Device>> dev = driver::NewDevice(driver::OpenGL{});
    ASSERT_TRUE(dev) << dev.error().message();
    auto rec = std::make_unique<RecordingDevice>(std::move(*dev));
    rec_ = rec.get();
    Result<std::unique_ptr<GPU>> g = NewWithDevice(std::move(rec));
    // On ES 2 the renderer refuses the device, so the case is skipped instead of failed.
    if (!g && HeadlessContext::WantedMajor() == 2) GTEST_SKIP() << g.error().message();
    ASSERT_TRUE(g) << g.error().message();
    gpu_ = std::move(*g);
    fbo_ = ctx_->NewTarget(64, 64);
  }
  // The GPU is released first, while the context and target still exist. The target is deleted
  // only if SetUp got far enough to create it.
  void TearDown() override {
    gpu_.reset();
    if (fbo_ != 0) ctx_->DeleteTarget(fbo_);
  }
  // Every frame draws into the 64x64 target made in SetUp.
  Status Frame(const op::Ops& o) {
    return gpu_->Frame(o, driver::OpenGLRenderTarget{fbo_}, {64, 64});
  }

  std::unique_ptr<HeadlessContext> ctx_;
  RecordingDevice* rec_ = nullptr;
  std::unique_ptr<GPU> gpu_;
  unsigned fbo_ = 0;
};

// Draws are split into batches of 10000 pieces. Each batch's vertex offset moves on by 10000
// pieces of 128 bytes, and it draws 6 indices per piece: 60000 for a full batch and 30000 for the
// last 5000 pieces.
TEST_F(RecordedRender, DrawsLongPathsInBatchesOfTenThousandPieces) {
  op::Ops o;
  clip::Path p;
  p.Begin(o);
  p.MoveTo({1, 1});
  // 24999 segments and the closing one: 25000 lines, one piece each.
  for (int i = 1; i < 25000; ++i)
    p.LineTo({1 + 60.0f * static_cast<float>(i) / 25000, 1 + static_cast<float>(i % 2) * 60});
  p.Close();
  paint::FillShape(o, kRed, clip::Outline{p.End()}.Op());
  ASSERT_TRUE(Frame(o));
  const std::vector<std::pair<int, int>> want = {
      {0, 60000}, {10000 * 128, 60000}, {20000 * 128, 30000}};
  EXPECT_EQ(rec_->draws, want);
}

// The first frame succeeds. Once the device reports loss, Frame returns an error that still
// matches kErrLostDevice.
TEST_F(RecordedRender, ALostDeviceReachesTheCaller) {
  op::Ops o;
  paint::Fill(o, kRed);
  ASSERT_TRUE(Frame(o));
  rec_->lose = true;
  Status s = Frame(o);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kErrLostDevice));
  EXPECT_EQ(s.error().message(), "fake: GPU device lost");
}

// New with the OpenGL backend succeeds on ES 3 or later. On ES 2 the device is refused and the
// error reads "no available GPU driver".
TEST(New, RefusesADeviceWithoutFloatAndSRGBTargets) {
  Result<std::unique_ptr<HeadlessContext>> ctx =
      HeadlessContext::Open(HeadlessContext::WantedMajor());
  ASSERT_TRUE(ctx) << ctx.error().message();
  Result<std::unique_ptr<GPU>> g = New(driver::OpenGL{});
  if ((*ctx)->es_major() >= 3) {
    EXPECT_TRUE(g) << g.error().message();
  } else {
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().message(), "no available GPU driver");
  }
}

}  // namespace
}  // namespace qelui::gpu
