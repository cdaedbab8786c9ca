// The OpenGL ES device and its objects, shared by the backend's source files.
#ifndef PLOVIK_QELUI_GPU_INTERNAL_OPENGL_BACKEND_H_
#define PLOVIK_QELUI_GPU_INTERNAL_OPENGL_BACKEND_H_

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/check.h"
#include "qelui/gpu/internal/driver/driver.h"
#include "qelui/gpu/internal/opengl/srgb.h"
#include "qelui/gpu/internal/opengl/state.h"
#include "qelui/internal/gl/functions.h"
#include "qelui/internal/gl/util.h"

namespace qelui::opengl {

// Declares the GL objects behind the driver interface and the Backend device that creates and
// binds them. Each object keeps a raw pointer back to its Backend, or, for GLTimer, to its
// function table, and Own turns a driver interface pointer back into the concrete type. Backend
// holds the function table, a GL state cache, the bound pipeline and a buffer with its offset, the
// capabilities, and the frame target. Calls with no error result store their first failure in
// frame_err_ through Fail, and EndFrame returns it. The tests read many of these public fields
// directly.
class Backend;

// The backend's own object behind a driver interface pointer; an object of another
// backend is a programming error.
template <typename T, typename I>
T* Own(I* obj) {
  // A null obj gives null and passes the check. A non-null obj of another derived type makes the
  // cast null, and the check then stops the program.
  T* t = dynamic_cast<T*>(obj);
  PLOVIK_CHECK(obj == nullptr || t != nullptr, "opengl: object of another backend");
  return t;
}

// A GL texture plus a framebuffer that EnsureFBO makes on first use and has_fbo_ records. The
// backend's own output_ is built with foreign_ set.
class GLTexture final : public driver::Texture {
 public:
  GLTexture(Backend* b, bool foreign) : backend_(b), foreign_(foreign) {}
  ~GLTexture() override;
  // The tests show stride in bytes per row of pixels. A 3×2 rectangle needs 24 bytes, so a 23-byte
  // span fails with "unexpected RGBA size". Padding bytes past each row's width are left
  // unwritten.
  plovik::Status ReadPixels(const image::Rectangle& src, std::span<uint8_t> pixels,
                            int stride) override;
  // The span may end right after the last row's pixels, at (h-1)*stride + w*4. For 3×2 pixels with
  // a stride of 20, that is 20 + 12 = 32 bytes.
  void Upload(image::Point offset, image::Point size, std::span<const uint8_t> pixels,
              int stride) override;
  // The texture's framebuffer, made on first use. Errors: "glGetError: <code>",
  // "incomplete framebuffer, status = <s>, err = <e>".
  plovik::Result<gl::Framebuffer> EnsureFBO();

  Backend* backend_;
  gl::Texture obj_{};
  gl::Framebuffer fbo_{};
  bool has_fbo_ = false;
  // Three GL enums: internal format, format and type, for example {GL_R16F, GL_RED,
  // GL_HALF_FLOAT}.
  TextureTriple triple_{};
  int width_ = 0, height_ = 0;
  // Whether a mip chain exists. The tests find it only with immutable storage (ES 3). Without a
  // chain, a mipmap minifying filter is stored as GL_LINEAR.
  bool mipmap_ = false;
  // The usage flags given to NewTexture.
  driver::BufferBinding bindings_{};
  // Stands for a frame target and owns nothing.
  bool foreign_ = false;
};

// A uniform buffer gets no GL object (has_buffer_ stays false) and keeps its bytes in data_. Other
// bindings get a GL buffer in obj_.
class GLBuffer final : public driver::Buffer {
 public:
  explicit GLBuffer(Backend* b) : backend_(b) {}
  ~GLBuffer() override;
  // For a uniform buffer, the tests show an 8-byte buffer with 3 uploaded bytes reads back those 3
  // bytes and then zeros.
  plovik::Status Download(std::span<uint8_t> dst) override;
  // Data shorter than the buffer replaces only its front. {9,9} over 8 bytes keeps bytes 2 to 7.
  // On an immutable buffer this stops the program.
  void Upload(std::span<const uint8_t> data) override;

  Backend* backend_;
  bool has_buffer_ = false;
  gl::Buffer obj_{};
  // A uniform binding cannot be combined with any other. BindIndexBuffer stops the program for a
  // buffer without the index binding.
  driver::BufferBinding typ_{};
  // The size in bytes. BindUniforms stops the program when it is smaller than the bound program
  // needs, for example 19 against 20.
  int size_ = 0;
  // Set for buffers from NewImmutableBuffer, whose Upload then stops the program.
  bool immutable_ = false;
  // The contents of a uniform buffer, which lives in memory on every GL version.
  std::vector<uint8_t> data_{};
};

// Owns one query object, deleted with the timer. Begin and End bracket the GL work to time with
// GL_TIME_ELAPSED_EXT.
class GLTimer final : public driver::Timer {
 public:
  GLTimer(gl::Functions* f, gl::Query q) : f_(f), obj_(q) {}
  ~GLTimer() override { f_->DeleteQuery(obj_); }
  void Begin() override { f_->BeginQuery(GL_TIME_ELAPSED_EXT, obj_); }
  void End() override { f_->EndQuery(GL_TIME_ELAPSED_EXT); }
  std::optional<std::chrono::nanoseconds> Duration() override;

 private:
  gl::Functions* f_;
  gl::Query obj_;
};

class GLVertexShader final : public driver::VertexShader {
 public:
  GLVertexShader(Backend* b, gl::Shader s, const driver::ShaderSources& src)
      : backend_(b), obj_(s), src_(src) {}
  ~GLVertexShader() override;
  Backend* backend_;
  gl::Shader obj_;
  driver::ShaderSources src_;
};

class GLFragmentShader final : public driver::FragmentShader {
 public:
  GLFragmentShader(Backend* b, gl::Shader s, const driver::ShaderSources& src)
      : backend_(b), obj_(s), src_(src) {}
  ~GLFragmentShader() override;
  Backend* backend_;
  gl::Shader obj_;
  driver::ShaderSources src_;
};

// Where each uniform's value lies in a uniform buffer, for one stage of a program.
struct Uniforms {
  // One uniform: its GL location, its byte offset in the uniform buffer, and its type and size as
  // listed in the shader's uniform info.
  struct Location {
    gl::Uniform uniform{};
    int offset = 0;
    driver::ShaderDataType typ{};
    int size = 0;
  };
  std::vector<Location> locs;
  // The block's size in bytes as declared with the shader sources, for example 16 for the test
  // vertex block.
  int size = 0;
  // Resolves each uniform of info in the linked program p.
  void Setup(gl::Functions& f, gl::Program p, const driver::UniformBlockInfo& info);
  // Sets each located uniform from buf's bytes at that uniform's offset.
  void Update(gl::Functions& f, const GLBuffer& buf) const;
};

// A linked program with a separate uniform layout for each stage.
class GLProgram final : public driver::Program {
 public:
  explicit GLProgram(Backend* b) : backend_(b) {}
  ~GLProgram() override;
  Backend* backend_;
  gl::Program obj_{};
  Uniforms vert_uniforms_, frag_uniforms_;
};

// Owns its program. NewPipeline checks layout_ against inputs_ for count and per-input size, so a
// mismatch fails there and not at draw time.
class GLPipeline final : public driver::Pipeline {
 public:
  GLPipeline(std::unique_ptr<GLProgram> p) : prog_(std::move(p)) {}
  std::unique_ptr<GLProgram> prog_;
  std::vector<driver::InputInfo> inputs_;
  std::vector<driver::InputDesc> layout_;
  // The byte stride between vertices, from the descriptor's vertex layout.
  int stride_ = 0;
  driver::BlendDesc blend_{};
  driver::Topology topology_{};
};

class Backend final : public driver::Device {
 public:
  // Works on the context current on the calling thread, which must already exist.
  static plovik::Result<std::unique_ptr<Backend>> New(const driver::OpenGL& api);
  // Use `New`.
  explicit Backend(gl::Functions f) : funcs_(std::move(f)) {}
  ~Backend() override;

  void BeginCompute() override;
  // target may be std::monostate (no target), an OpenGLRenderTarget framebuffer or a driver
  // texture. Any other kind stops the program. A viewport of {0, 0} drops the sRGB emulation.
  plovik::Result<driver::Texture*> BeginFrame(const driver::RenderTarget& target, bool clear,
                                              image::Point viewport) override;
  void BeginRenderPass(driver::Texture* t, const driver::LoadDesc& d) override;
  void BindImageTexture(int unit, driver::Texture* t) override;
  void BindIndexBuffer(driver::Buffer* b) override;
  void BindPipeline(driver::Pipeline* p) override;
  void BindProgram(driver::Program* p) override;
  void BindStorageBuffer(int binding, driver::Buffer* b) override;
  void BindTexture(int unit, driver::Texture* t) override;
  void BindUniforms(driver::Buffer* b) override;
  void BindVertexBuffer(driver::Buffer* b, int offset) override;
  driver::Caps GetCaps() const override { return feats_; }
  void CopyTexture(driver::Texture* dst, image::Point dst_origin, driver::Texture* src,
                   const image::Rectangle& src_rect) override;
  void DispatchCompute(int x, int y, int z) override;
  void DrawArrays(int first, int count) override;
  void DrawElements(int first, int count) override;
  void EndCompute() override {}
  // Returns the first noted failure or a pending GL error, for example "opengl: frame: glGetError:
  // 0x500", and clears it so the next frame starts clean.
  plovik::Status EndFrame() override;
  void EndRenderPass() override {}
  bool IsTimeContinuous() override;
  plovik::Result<std::unique_ptr<driver::Buffer>> NewBuffer(driver::BufferBinding typ,
                                                            int size) override;
  plovik::Result<std::unique_ptr<driver::Program>> NewComputeProgram(
      const driver::ShaderSources& src) override;
  plovik::Result<std::unique_ptr<driver::FragmentShader>> NewFragmentShader(
      const driver::ShaderSources& src) override;
  plovik::Result<std::unique_ptr<driver::Buffer>> NewImmutableBuffer(
      driver::BufferBinding typ, std::span<const uint8_t> data) override;
  plovik::Result<std::unique_ptr<driver::Pipeline>> NewPipeline(
      const driver::PipelineDesc& desc) override;
  plovik::Result<std::unique_ptr<driver::Texture>> NewTexture(
      driver::TextureFormat format, int width, int height, driver::TextureFilter min_filter,
      driver::TextureFilter mag_filter, driver::BufferBinding bindings) override;
  std::unique_ptr<driver::Timer> NewTimer() override;
  plovik::Result<std::unique_ptr<driver::VertexShader>> NewVertexShader(
      const driver::ShaderSources& src) override;
  void PrepareTexture(driver::Texture*) override {}
  void Viewport(int x, int y, int width, int height) override;

  // Notes a failure of a call that has no error result; `EndFrame` returns the first.
  void Fail(plovik::Error e);
  // "glGetError: <code>" for a pending GL error.
  plovik::Status GLErr();
  // Binds `t`'s framebuffer, noting a failure to make it.
  void BindTextureFBO(GLTexture* t);
  void ClearOutput(float r, float g, float b, float a);

  gl::Functions funcs_;
  bool clear_ = false;
  // Skips GL binds and clear colours equal to the cached ones. Deleting a bound framebuffer
  // through it resets the cached binding to 0.
  GLState glstate_;
  struct {
    GLPipeline* pipeline = nullptr;
    gl::Buffer buffer{};
    int offset = 0;
  } state_;
  gl::GLVersion glver_{};
  driver::Caps feats_{};
  // The format triples picked for float and sRGB textures. For float the tests see
  // R16F/RED/HALF_FLOAT on ES 3 and RGBA/RGBA/HALF_FLOAT_OES on ES 2.
  TextureTriple float_triple_{}, srgba_triple_{};
  // Storage buffers by binding index, so indices must lie in 0 to 3.
  std::array<GLBuffer*, 4> storage_{};
  gl::Framebuffer output_fbo_{};
  image::Point viewport_{};
  // Exists while the frame target does not encode sRGB itself and the viewport is non-empty.
  std::optional<SRGBFBO> srgb_fbo_;
  bool srgb_in_use_ = false;
  // The texture `BeginFrame` returns; owns nothing.
  GLTexture output_{this, true};
  // Only the first failure is kept until EndFrame returns it.
  std::optional<plovik::Error> frame_err_;

 private:
  void PrepareDraw();
  // Decides whether the sRGB emulation is needed: an sRGB texture target needs none, while the
  // test's plain framebuffer does.
  bool FramebufferEncodesSRGB(gl::Framebuffer fbo);
};

}  // namespace qelui::opengl

#endif  // PLOVIK_QELUI_GPU_INTERNAL_OPENGL_BACKEND_H_
