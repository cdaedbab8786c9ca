// The OpenGL ES backend on Mesa's software rasteriser. The binary runs twice: on
// OpenGL ES 3 and, with QELUI_TEST_GLES=2, on OpenGL ES 2.
#include "qelui/gpu/internal/opengl/opengl.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "qelui/gpu/internal/opengl/backend.h"
#include "qelui/internal/egl/testing/headless.h"

namespace qelui::opengl {
namespace {

using driver::BufferBinding;
using driver::TextureFilter;
using driver::TextureFormat;
using egl::testing::HeadlessContext;
using plovik::Result;
using plovik::Status;

// Tests run the backend on a headless EGL context opened fresh for each test. They check results
// through the driver interface and through Backend's public fields, and some swap GL entry points
// in the function table to count calls. Draw builds a full pipeline from the shared shaders and
// renders one texture into another in an offscreen pass. This vertex shader scales pos by
// transform.xy and offsets it by transform.zw, so the uniforms {1, 1, 0, 0} leave the quad in clip
// space unchanged.
constexpr std::string_view kVert = R"(#version 100
precision highp float;
attribute vec2 pos;
attribute vec2 uv;
uniform vec4 transform;
varying vec2 vUV;
void main() {
  vUV = uv;
  gl_Position = vec4(pos * transform.xy + transform.zw, 0, 1);
}
)";
// The unused float makes the fragment uniform block 20 bytes (offset 16 plus 4), the size that
// BindUniforms checks buffers against.
constexpr std::string_view kFrag = R"(#version 100
precision mediump float;
uniform sampler2D tex;
uniform float unused;
varying vec2 vUV;
void main() { gl_FragColor = texture2D(tex, vUV); }
)";
// One vec4 at offset 0, filling the 16-byte vertex block declared in kVS.
constexpr driver::UniformInfo kVertUniforms[] = {
    {"transform", driver::ShaderDataType::kFloat, 4, 0}};
constexpr driver::UniformInfo kFragUniforms[] = {{"unused", driver::ShaderDataType::kFloat, 1, 16}};
// Two float2 inputs at locations 0 and 1. NewPipeline compares them with the descriptor's layout.
constexpr driver::InputInfo kInputs[] = {{"pos", 0, driver::ShaderDataType::kFloat, 2},
                                         {"uv", 1, driver::ShaderDataType::kFloat, 2}};
constexpr driver::TextureSlot kTex[] = {{"tex", 0}};
constexpr driver::ShaderSources kVS{"test.vert", {}, kVert, {kVertUniforms, 16}, kInputs, {}};
constexpr driver::ShaderSources kFS{"test.frag", {}, kFrag, {kFragUniforms, 20}, {}, kTex};
// RTLD_NOLOAD only finds a library already loaded by the context. The result is null when it isn't
// loaded, so callers must check it.
template <typename T>
T GLProc(const char* name) {
  void* h = ::dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_NOLOAD);
  return h ? reinterpret_cast<T>(::dlsym(h, name)) : nullptr;
}

// Two float2 fields at byte offsets 0 and 8, given with a stride of 16.
constexpr driver::InputDesc kLayout[] = {{driver::ShaderDataType::kFloat, 2, 0},
                                         {driver::ShaderDataType::kFloat, 2, 8}};

class OpenGLTest : public testing::Test {
 protected:
  // The context is made current before Backend::New, which works on the current context. A failed
  // ASSERT ends SetUp and the test.
  void SetUp() override {
    Result<std::unique_ptr<HeadlessContext>> c =
        HeadlessContext::Open(HeadlessContext::WantedMajor());
    ASSERT_TRUE(c) << c.error().message();
    ctx_ = std::move(*c);
    Result<std::unique_ptr<Backend>> b = Backend::New(driver::OpenGL{});
    ASSERT_TRUE(b) << b.error().message();
    dev_ = std::move(*b);
  }
  // Resets in the reverse order of SetUp, so the device and its GL objects go while their context
  // still exists.
  void TearDown() override {
    dev_.reset();
    ctx_.reset();
  }
  bool es3() const { return ctx_->es_major() >= 3; }

  std::unique_ptr<driver::Texture> Tex(TextureFormat f, int w, int h, TextureFilter min,
                                       TextureFilter mag) {
    // Both sampled and render-target bindings, so a texture can be drawn into, drawn from and read
    // back.
    Result<std::unique_ptr<driver::Texture>> t =
        dev_->NewTexture(f, w, h, min, mag, driver::kBindSampled | driver::kBindRenderTarget);
    EXPECT_TRUE(t) << t.error().message();
    return t ? std::move(*t) : nullptr;
  }

  // Draws `src` over the whole of `dst` (a w × h texture) with the test pipeline, in an
  // offscreen pass of a frame without a target.
  void Draw(driver::Texture* dst, driver::Texture* src, int w, int h) {
    auto vs = dev_->NewVertexShader(kVS);
    auto fs = dev_->NewFragmentShader(kFS);
    ASSERT_TRUE(vs && fs);
    driver::PipelineDesc d;
    d.VertexShader = vs->get();
    d.FragmentShader = fs->get();
    d.VertexLayout = {kLayout, 16};
    d.Topology = driver::Topology::kTriangleStrip;
    auto pl = dev_->NewPipeline(d);
    ASSERT_TRUE(pl) << pl.error().message();
    // Four vertices of pos (x, y) and uv (u, v) forming a triangle strip over clip space from -1
    // to 1, with uv from 0 to 1.
    const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    auto vb = dev_->NewImmutableBuffer(driver::kBindVertexData,
                                       {reinterpret_cast<const uint8_t*>(quad), sizeof(quad)});
    auto ub = dev_->NewBuffer(driver::kBindUniformData, 20);
    ASSERT_TRUE(vb && ub);
    // Twenty bytes: the transform (1, 1, 0, 0), then the fragment stage's unused float at offset
    // 16.
    const float u[] = {1, 1, 0, 0, 0};
    (*ub)->Upload({reinterpret_cast<const uint8_t*>(u), sizeof(u)});
    // A frame without a target and with an empty viewport, so no sRGB emulation is set up.
    ASSERT_TRUE(dev_->BeginFrame(std::monostate{}, false, {0, 0}));
    dev_->BeginRenderPass(dst, {driver::LoadAction::kClearColor, {}});
    dev_->Viewport(0, 0, w, h);
    dev_->BindTexture(0, src);
    dev_->BindPipeline(pl->get());
    dev_->BindUniforms(ub->get());
    dev_->BindVertexBuffer(vb->get(), 0);
    dev_->DrawArrays(0, 4);
    dev_->EndRenderPass();
    Status s = dev_->EndFrame();
    EXPECT_TRUE(s) << s.error().message();
  }

  std::unique_ptr<HeadlessContext> ctx_;
  std::unique_ptr<Backend> dev_;
};

// The values asserted are those of Mesa's rasteriser, not limits of the backend.
TEST_F(OpenGLTest, ReportsFeaturesOfTheContext) {
  const driver::Caps caps = dev_->GetCaps();
  EXPECT_TRUE(caps.BottomLeftOrigin);
  EXPECT_GE(caps.MaxTextureSize, 2048);
  EXPECT_TRUE(driver::Has(caps.Feats, driver::kFeatureFloatTargets));
  EXPECT_FALSE(driver::Has(caps.Feats, driver::kFeatureComputeShaders));
  // Mesa's OpenGL ES 2 has no GL_EXT_sRGB, so there are no sRGB textures there.
  EXPECT_EQ(driver::Has(caps.Feats, driver::kFeatureSRGBTargets), es3());
  if (es3()) {
    EXPECT_EQ(dev_->float_triple_, (TextureTriple{GL_R16F, GL_RED, GL_HALF_FLOAT}));
  } else {
    EXPECT_EQ(dev_->float_triple_, (TextureTriple{GL_RGBA, GL_RGBA, GL_HALF_FLOAT_OES}));
  }
}

TEST_F(OpenGLTest, RejectsTheNativeTargetFormat) {
  auto t = dev_->NewTexture(TextureFormat::kTargetNative, 4, 4, TextureFilter::kNearest,
                            TextureFilter::kNearest, driver::kBindSampled);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "unsupported texture format");
}

// The mip chain length for 300×200 is floor(log2(300)) + 1 = 8 + 1 = 9.
TEST_F(OpenGLTest, MipmapsOnlyWithImmutableStorage) {
  auto t = Tex(TextureFormat::kRGBA8Linear, 300, 200, TextureFilter::kMipmapLinear,
               TextureFilter::kLinear);
  ASSERT_TRUE(t);
  auto* gt = static_cast<GLTexture*>(t.get());
  EXPECT_EQ(gt->mipmap_, es3());
  // Binds through the state cache so the cache stays in step, then reads the bound texture's
  // parameters through a directly loaded entry point.
  dev_->glstate_.BindTexture(dev_->funcs_, 0, gt->obj_);
  auto get_param = GLProc<PFNGLGETTEXPARAMETERIVPROC>("glGetTexParameteriv");
  ASSERT_NE(get_param, nullptr);
  GLint v = 0;
  // Without a chain the minifying filter must not read mip levels.
  get_param(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &v);
  EXPECT_EQ(v, es3() ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  if (es3()) {
    get_param(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_LEVELS, &v);
    EXPECT_EQ(v, 9);
  }
}

// A mipmap filter with no chain would sample missing levels when shrinking 16×16 to 4×4. The red
// value 200 must survive.
TEST_F(OpenGLTest, LinearFilteredImageWithoutMipLevelsIsNotBlack) {
  // A texture asked for with trilinear minification, drawn smaller than it is.
  constexpr int kW = 16, kH = 16;
  auto src = Tex(TextureFormat::kRGBA8Linear, kW, kH, TextureFilter::kMipmapLinear,
                 TextureFilter::kLinear);
  ASSERT_TRUE(src);
  std::vector<uint8_t> px(kW * kH * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = 200;
    px[i + 3] = 255;
  }
  src->Upload({0, 0}, {kW, kH}, px, kW * 4);
  auto dst =
      Tex(TextureFormat::kRGBA8Linear, 4, 4, TextureFilter::kNearest, TextureFilter::kNearest);
  ASSERT_TRUE(dst);
  Draw(dst.get(), src.get(), 4, 4);
  std::vector<uint8_t> out(4 * 4 * 4);
  ASSERT_TRUE(dst->ReadPixels({{0, 0}, {4, 4}}, out, 16));
  for (size_t i = 0; i < out.size(); i += 4) {
    EXPECT_NEAR(out[i], 200, 1) << "pixel " << i / 4;
    EXPECT_EQ(out[i + 3], 255);
  }
}

TEST_F(OpenGLTest, UploadsAndReadsRowsWithAStride) {
  // A row is 3 × 4 = 12 bytes, so a stride of 20 leaves 8 padding bytes per row, filled with 0xEE.
  constexpr int kW = 3, kH = 2, kStride = 5 * 4;
  auto t =
      Tex(TextureFormat::kRGBA8Linear, kW, kH, TextureFilter::kNearest, TextureFilter::kNearest);
  ASSERT_TRUE(t);
  std::vector<uint8_t> in(kStride * kH, 0xEE);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW * 4; ++x)
      in[y * kStride + x] = static_cast<uint8_t>(16 * y + x);
  }
  t->Upload({0, 0}, {kW, kH}, std::span(in).first((kH - 1) * kStride + kW * 4), kStride);
  // Prefilled with 0x11 to show that ReadPixels leaves the padding alone.
  std::vector<uint8_t> out(kStride * kH, 0x11);
  ASSERT_TRUE(t->ReadPixels({{0, 0}, {kW, kH}}, out, kStride));
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kStride; ++x) {
      SCOPED_TRACE(testing::Message() << "row " << y << " byte " << x);
      EXPECT_EQ(out[y * kStride + x], x < kW * 4 ? in[y * kStride + x] : 0x11);
    }
  }
  // One byte short of the 24 that a 3×2 RGBA read needs.
  std::vector<uint8_t> small(kW * kH * 4 - 1);
  Status s = t->ReadPixels({{0, 0}, {kW, kH}}, small, kW * 4);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "unexpected RGBA size");
}

// Uploading 3 bytes into an 8-byte uniform buffer leaves the other 5 bytes zero.
TEST_F(OpenGLTest, UniformBuffersLiveInMemory) {
  auto bad = dev_->NewBuffer(driver::kBindUniformData | driver::kBindVertexData, 16);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "uniforms buffers cannot be bound as anything else");
  auto u = dev_->NewBuffer(driver::kBindUniformData, 8);
  ASSERT_TRUE(u);
  EXPECT_FALSE(static_cast<GLBuffer*>(u->get())->has_buffer_);
  const uint8_t in[] = {1, 2, 3};
  (*u)->Upload(in);
  uint8_t out[8] = {};
  ASSERT_TRUE((*u)->Download(out));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 0);
}

TEST_F(OpenGLTest, VertexBufferUploadsWholeOrInPart) {
  if (!es3()) GTEST_SKIP() << "reading buffers back needs glMapBufferRange (OpenGL ES 3)";
  auto b = dev_->NewBuffer(driver::kBindVertexData, 8);
  ASSERT_TRUE(b);
  const uint8_t whole[] = {1, 2, 3, 4, 5, 6, 7, 8};
  (*b)->Upload(whole);
  const uint8_t part[] = {9, 9};
  (*b)->Upload(part);
  uint8_t out[8] = {};
  ASSERT_TRUE((*b)->Download(out));
  const uint8_t want[] = {9, 9, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(out, want, 8), 0);
}

TEST_F(OpenGLTest, PipelineChecksTheLayoutAgainstTheShader) {
  auto vs = dev_->NewVertexShader(kVS);
  auto fs = dev_->NewFragmentShader(kFS);
  ASSERT_TRUE(vs && fs);
  driver::PipelineDesc d;
  d.VertexShader = vs->get();
  d.FragmentShader = fs->get();
  // One layout entry against the shader's two inputs, so the count check fails first. The second
  // case then gives uv 3 floats where it has 2.
  d.VertexLayout = {std::span(kLayout).first(1), 16};
  auto p = dev_->NewPipeline(d);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "opengl: got 1 inputs, expected 2");
  const driver::InputDesc wrong[] = {{driver::ShaderDataType::kFloat, 2, 0},
                                     {driver::ShaderDataType::kFloat, 3, 8}};
  d.VertexLayout = {wrong, 20};
  p = dev_->NewPipeline(d);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "opengl: data size mismatch for \"uv\": got 3 expected 2");
}

TEST_F(OpenGLTest, ShaderErrorsNameTheShader) {
  driver::ShaderSources bad = kFS;
  bad.GLSL100ES = "#version 100\nvoid main() { nonsense; }\n";
  auto fs = dev_->NewFragmentShader(bad);
  ASSERT_FALSE(fs);
  EXPECT_TRUE(fs.error().message().starts_with("opengl: test.frag: shader compilation failed: "))
      << fs.error().message();
}

// The expected bytes follow the sRGB curve. 0.5 encodes as about 0.735 × 255 ≈ 188. For 0.002,
// 12.92 × 0.002 × 255 ≈ 6.6, giving 7. On ES 2, 0.002 is first stored as the byte 1 (1/255 ≈
// 0.0039), which encodes as 12.92 × 0.0039 × 255 ≈ 13.
TEST_F(OpenGLTest, SRGBEmulationEncodesTheFrame) {
  constexpr int kW = 4, kH = 2;
  const unsigned fbo = ctx_->NewTarget(kW, kH);
  struct Case {
    float linear;
    int want;
  } cases[] = {
      {0.5f, 188},
      // Without sRGB textures (Mesa's OpenGL ES 2) the emulation stores linear bytes, so
      // dark values lose precision before they are encoded.
      {0.002f, es3() ? 7 : 13},
      {1.0f, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linear);
    auto out = dev_->BeginFrame(driver::OpenGLRenderTarget{fbo}, true, {kW, kH});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(dev_->srgb_in_use_);
    dev_->BeginRenderPass(*out, {driver::LoadAction::kClearColor, {c.linear, 0, 0, 1}});
    dev_->Viewport(0, 0, kW, kH);
    dev_->EndRenderPass();
    Status s = dev_->EndFrame();
    ASSERT_TRUE(s) << s.error().message();
    std::vector<uint8_t> px = ctx_->ReadTarget(fbo, kW, kH);
    EXPECT_NEAR(px[0], c.want, 1);
    EXPECT_EQ(px[3], 255);
  }
  // A frame that does not clear is composited over what the target holds.
  auto out = dev_->BeginFrame(driver::OpenGLRenderTarget{fbo}, false, {kW, kH});
  ASSERT_TRUE(out);
  dev_->EndRenderPass();
  ASSERT_TRUE(dev_->EndFrame());
  EXPECT_EQ(ctx_->ReadTarget(fbo, kW, kH)[0], 255);
  // Nothing to draw: the emulation goes.
  ASSERT_TRUE(dev_->BeginFrame(driver::OpenGLRenderTarget{fbo}, false, {0, 0}));
  EXPECT_FALSE(dev_->srgb_fbo_.has_value());
  ASSERT_TRUE(dev_->EndFrame());
  ctx_->DeleteTarget(fbo);
}

TEST_F(OpenGLTest, SRGBEmulationRefusesAZeroSide) {
  // Refresh rejects a size where either side is zero.
  Result<SRGBFBO> s = SRGBFBO::New(dev_->funcs_, dev_->glstate_);
  ASSERT_TRUE(s);
  Status r = s->Refresh({0, 600});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "srgb: zero-sized framebuffer");
}

TEST_F(OpenGLTest, SRGBTargetNeedsNoEmulation) {
  if (!es3()) GTEST_SKIP() << "no sRGB textures on Mesa's OpenGL ES 2";
  auto t = Tex(TextureFormat::kSRGBA8, 2, 2, TextureFilter::kNearest, TextureFilter::kNearest);
  ASSERT_TRUE(t);
  auto out = dev_->BeginFrame(t.get(), true, {2, 2});
  ASSERT_TRUE(out);
  EXPECT_FALSE(dev_->srgb_in_use_);
  dev_->BeginRenderPass(*out, {driver::LoadAction::kClearColor, {0.5f, 0, 0, 1}});
  ASSERT_TRUE(dev_->EndFrame());
  std::vector<uint8_t> px(16);
  // A stride of 8 bytes is 2 pixels × 4 bytes.
  ASSERT_TRUE(t->ReadPixels({{0, 0}, {2, 2}}, px, 8));
  EXPECT_NEAR(px[0], 188, 1);
}

TEST_F(OpenGLTest, EndFrameReportsGLErrors) {
  auto t = Tex(TextureFormat::kRGBA8Linear, 2, 2, TextureFilter::kNearest, TextureFilter::kNearest);
  ASSERT_TRUE(dev_->BeginFrame(t.get(), true, {2, 2}));
  dev_->funcs_.Enable(0xFFFF);  // an invalid capability: GL_INVALID_ENUM
  Status s = dev_->EndFrame();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "opengl: frame: glGetError: 0x500");
  EXPECT_TRUE(dev_->EndFrame()) << "the error is reported once";
}

// Counts calls of one GL entry point while it stays installed.
struct CallCounter {
  static inline int calls = 0;
  static inline PFNGLBINDFRAMEBUFFERPROC real = nullptr;
  static void GL_APIENTRY BindFramebuffer(GLenum t, GLuint f) {
    ++calls;
    real(t, f);
  }
};

// On ES 3, GL_FRAMEBUFFER sets both the read and the draw binding, so binding the same fbo to
// GL_READ_FRAMEBUFFER is skipped as well. The real entry point is restored at the end, because a
// failed EXPECT does not return early.
TEST_F(OpenGLTest, StateCacheSkipsRepeatedBindings) {
  gl::Functions& f = dev_->funcs_;
  CallCounter::real = f.glBindFramebuffer;
  CallCounter::calls = 0;
  f.glBindFramebuffer = &CallCounter::BindFramebuffer;
  const gl::Framebuffer fbo = f.CreateFramebuffer();
  dev_->glstate_.BindFramebuffer(f, GL_FRAMEBUFFER, fbo);
  dev_->glstate_.BindFramebuffer(f, GL_FRAMEBUFFER, fbo);
  EXPECT_EQ(CallCounter::calls, 1);
  if (es3()) {
    dev_->glstate_.BindFramebuffer(f, GL_READ_FRAMEBUFFER, fbo);
    EXPECT_EQ(CallCounter::calls, 1);
  }
  dev_->glstate_.DeleteFramebuffer(f, fbo);
  dev_->glstate_.BindFramebuffer(f, GL_FRAMEBUFFER, gl::Framebuffer{});
  EXPECT_EQ(CallCounter::calls, 1) << "deleting a bound framebuffer binds 0";
  f.glBindFramebuffer = CallCounter::real;
}

// NaN never equals the cached value, so both NaN calls reach GL, then the first 1 is sent and the
// repeat is skipped: 2 + 1 = 3. The lambda captures nothing, so it converts to a function pointer,
// and it reaches its state through the statics.
TEST_F(OpenGLTest, ClearColorWithNaNIsAlwaysSent) {
  gl::Functions& f = dev_->funcs_;
  static int calls;
  static PFNGLCLEARCOLORPROC real;
  calls = 0;
  real = f.glClearColor;
  f.glClearColor = [](GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    ++calls;
    real(r, g, b, a);
  };
  dev_->glstate_.SetClearColor(f, NAN, 0, 0, 1);
  dev_->glstate_.SetClearColor(f, NAN, 0, 0, 1);
  dev_->glstate_.SetClearColor(f, 1, 0, 0, 1);
  dev_->glstate_.SetClearColor(f, 1, 0, 0, 1);
  EXPECT_EQ(calls, 3);
  f.glClearColor = real;
}

using OpenGLDeathTest = OpenGLTest;

// Each misuse is checked by the backend with a fatal check, not returned as an error. Filter value
// 3 matches no known filter.
TEST_F(OpenGLDeathTest, StopsOnMisuse) {
  EXPECT_DEATH(
      (void)dev_->NewTexture(TextureFormat::kRGBA8Linear, 2, 2, static_cast<TextureFilter>(3),
                             TextureFilter::kNearest, driver::kBindSampled),
      "unsupported texture filter");
  auto u = dev_->NewBuffer(driver::kBindUniformData, 19);
  ASSERT_TRUE(u);
  auto vs = dev_->NewVertexShader(kVS);
  auto fs = dev_->NewFragmentShader(kFS);
  driver::PipelineDesc d;
  d.VertexShader = vs->get();
  d.FragmentShader = fs->get();
  d.VertexLayout = {kLayout, 16};
  auto p = dev_->NewPipeline(d);
  ASSERT_TRUE(p);
  dev_->BindPipeline(p->get());
  EXPECT_DEATH(dev_->BindUniforms(u->get()), "uniform buffer too small, got 19 need 20");
  auto v = dev_->NewBuffer(driver::kBindVertexData, 8);
  EXPECT_DEATH(dev_->BindIndexBuffer(v->get()), "not an index buffer");
  const uint8_t four[] = {1, 2, 3, 4};
  auto imm = dev_->NewImmutableBuffer(driver::kBindVertexData, four);
  const uint8_t one[] = {1};
  EXPECT_DEATH((*imm)->Upload(one), "immutable buffer");
  EXPECT_DEATH((void)dev_->BeginFrame(driver::VulkanRenderTarget{}, false, {1, 1}),
               "opengl: invalid render target type: driver::VulkanRenderTarget");
}

}  // namespace
}  // namespace qelui::opengl
