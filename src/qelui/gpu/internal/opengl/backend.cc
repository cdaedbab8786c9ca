/*
 * Implements the driver device on an OpenGL or OpenGL ES context through the `gl::Functions` table
 * and the `GLState` cache, which most binding and state changes go through. `Backend::New` probes
 * the version, the extensions and a usable float render format, then fills the caps and queries
 * the starting GL state; the textures and buffers it makes keep a pointer back to it and use its
 * functions and cache. A frame runs `BeginFrame`, then passes and draws, then `EndFrame`. When the
 * output framebuffer does not encode sRGB, the frame is drawn into an emulation framebuffer and
 * blitted to the output at `EndFrame`. Failures of calls without a result are kept in `frame_err_`
 * and returned by `EndFrame`.
 */
#include "qelui/gpu/internal/opengl/backend.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/check.h"
#include "qelui/gpu/internal/opengl/opengl.h"

namespace qelui::opengl {
namespace {

using driver::BufferBinding;
using plovik::Errorf;
using plovik::Result;
using plovik::Status;

// Splits the space-separated extension string; an empty string gives no names, while two adjacent
// spaces give an empty entry that matches no extension.
std::vector<std::string_view> SplitExtensions(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const size_t sp = s.find(' ');
    out.push_back(s.substr(0, sp));
    if (sp == std::string_view::npos) break;
    s.remove_prefix(sp + 1);
  }
  return out;
}

bool HasExtension(const std::vector<std::string_view>& exts, std::string_view name) {
  return std::find(exts.begin(), exts.end(), name) != exts.end();
}

// The first float format that makes a complete framebuffer. These calls bypass the state
// cache, which is filled afterwards; everything changed is restored.
Result<TextureTriple> FloatTripleFor(gl::Functions& f, const gl::GLVersion& ver,
                                     const std::vector<std::string_view>& exts) {
  // Order is preference: the single-channel R16F of ES 3 first, then the half-float luminance and
  // RGBA of the extensions, then full-float RGBA; the loop keeps the first one that makes a
  // complete framebuffer.
  std::vector<TextureTriple> candidates;
  if (ver.major >= 3) candidates.push_back({GL_R16F, GL_RED, GL_HALF_FLOAT});
  if (HasExtension(exts, "GL_OES_texture_half_float") ||
      HasExtension(exts, "GL_EXT_color_buffer_half_float")) {
    candidates.push_back({GL_LUMINANCE, GL_LUMINANCE, GL_HALF_FLOAT_OES});
    candidates.push_back({GL_RGBA, GL_RGBA, GL_HALF_FLOAT_OES});
  }
  if (HasExtension(exts, "GL_OES_texture_float") || HasExtension(exts, "GL_EXT_color_buffer_float"))
    candidates.push_back({GL_RGBA, GL_RGBA, GL_FLOAT});
  const gl::Texture prev_tex{f.GetBinding(GL_TEXTURE_BINDING_2D).V};
  const gl::Texture tex = f.CreateTexture();
  f.BindTexture(GL_TEXTURE_2D, tex);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  const gl::Framebuffer prev_fbo{f.GetBinding(GL_FRAMEBUFFER_BINDING).V};
  const gl::Framebuffer fbo = f.CreateFramebuffer();
  f.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  std::optional<TextureTriple> found;
  std::string attempts;
  for (const TextureTriple& c : candidates) {
    // Each candidate is tried as a 256 × 256 level 0 of the same texture, which is attached again
    // after each reallocation.
    f.TexImage2D(GL_TEXTURE_2D, 0, c.internal_format, 256, 256, c.format, c.type);
    f.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    const gl::Enum st = f.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (st == GL_FRAMEBUFFER_COMPLETE) {
      found = c;
      break;
    }
    // Each failure is written as (internal format, format, type): status, for the error text.
    if (!attempts.empty()) attempts += ' ';
    attempts +=
        fmt::format("({:#x}, {:#x}, {:#x}): {:#x}", c.internal_format, c.format, c.type, st);
  }
  f.BindFramebuffer(GL_FRAMEBUFFER, prev_fbo);
  f.DeleteFramebuffer(fbo);
  f.BindTexture(GL_TEXTURE_2D, prev_tex);
  f.DeleteTexture(tex);
  // Rejected candidates leave GL errors behind; they belong to the probe.
  while (f.GetError() != GL_NO_ERROR) {
  }
  if (!found) return Errorf("floating point fbos not supported (attempted [{}])", attempts);
  return *found;
}

gl::Enum ToTexFilter(driver::TextureFilter f) {
  switch (f) {
    case driver::TextureFilter::kNearest:
      return GL_NEAREST;
    case driver::TextureFilter::kLinear:
      return GL_LINEAR;
    case driver::TextureFilter::kMipmapLinear:
      return GL_LINEAR_MIPMAP_LINEAR;
  }
  PLOVIK_PANIC("unsupported texture filter");
}

gl::Enum ToGLBlendFactor(driver::BlendFactor f) {
  switch (f) {
    case driver::BlendFactor::kOne:
      return GL_ONE;
    case driver::BlendFactor::kOneMinusSrcAlpha:
      return GL_ONE_MINUS_SRC_ALPHA;
    case driver::BlendFactor::kZero:
      return GL_ZERO;
    case driver::BlendFactor::kDstColor:
      return GL_DST_COLOR;
  }
  PLOVIK_PANIC("unsupported blend factor");
}

gl::Enum ToGLDrawMode(driver::Topology t) {
  switch (t) {
    case driver::Topology::kTriangleStrip:
      return GL_TRIANGLE_STRIP;
    case driver::Topology::kTriangleList:
      return GL_TRIANGLES;
  }
  PLOVIK_PANIC("unsupported draw mode");
}

// Picks one GL target by priority: index, then vertex, then uniform, then storage. A buffer with
// several bindings therefore always binds to the same target, and a buffer with no matching bit
// stops the program.
gl::Enum FirstBufferType(BufferBinding typ) {
  if (typ & driver::kBindIndexData) return GL_ELEMENT_ARRAY_BUFFER;
  if (typ & driver::kBindVertexData) return GL_ARRAY_BUFFER;
  if (typ & driver::kBindUniformData) return GL_UNIFORM_BUFFER;
  if (typ & (driver::kBindStorageRead | driver::kBindStorageWrite)) return GL_SHADER_STORAGE_BUFFER;
  PLOVIK_PANIC("unsupported buffer type");
}

}  // namespace

// Index 0 is the `OpenGL` alternative of `driver::API`, so `NewDevice` given an OpenGL value
// reaches `NewOpenGLDevice`.
void Register() {
  driver::RegisterDevice(
      0, [](const driver::API& api) { return NewOpenGLDevice(std::get<driver::OpenGL>(api)); });
}

Result<std::unique_ptr<driver::Device>> NewOpenGLDevice(const driver::OpenGL& api) {
  Result<std::unique_ptr<Backend>> b = Backend::New(api);
  if (!b) return b.error();
  return std::unique_ptr<driver::Device>(std::move(*b));
}

Result<std::unique_ptr<Backend>> Backend::New(const driver::OpenGL& api) {
  Result<gl::Functions> f = gl::Functions::New(api.Context, api.ES);
  if (!f) return f.error();
  auto b = std::make_unique<Backend>(std::move(*f));
  gl::Functions& fn = b->funcs_;
  const std::string ext_text = fn.GetString(GL_EXTENSIONS);
  // The views in `exts` point into `ext_text`, which must outlive them.
  const std::vector<std::string_view> exts = SplitExtensions(ext_text);
  Result<gl::GLVersion> ver = gl::ParseGLVersion(fn.GetString(GL_VERSION));
  if (!ver) return ver.error();
  b->glver_ = *ver;
  // Below version 3 the function table is restricted to ES 2 and told whether the
  // discard-framebuffer and disjoint-timer extensions exist.
  if (ver->major < 3)
    fn.RestrictToES2(HasExtension(exts, "GL_EXT_discard_framebuffer"),
                     HasExtension(exts, "GL_EXT_disjoint_timer_query"));
  driver::Features feats = driver::kFeatureNone;
  // A failed probe drops only the float-target feature; its error text is not kept.
  if (Result<TextureTriple> t = FloatTripleFor(fn, *ver, exts)) {
    b->float_triple_ = *t;
    feats = feats | driver::kFeatureFloatTargets;
  }
  // ES 3 has a sized sRGB format; ES 2 needs GL_EXT_sRGB and its unsized format, and with neither
  // the sRGB-target feature stays off.
  if (ver->major >= 3) {
    b->srgba_triple_ = {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
    feats = feats | driver::kFeatureSRGBTargets;
  } else if (HasExtension(exts, "GL_EXT_sRGB")) {
    b->srgba_triple_ = {GL_SRGB_ALPHA_EXT, GL_SRGB_ALPHA_EXT, GL_UNSIGNED_BYTE};
    feats = feats | driver::kFeatureSRGBTargets;
  }
  // Timers need the query entry points as well as the extension.
  if ((HasExtension(exts, "GL_EXT_disjoint_timer_query_webgl2") ||
       HasExtension(exts, "GL_EXT_disjoint_timer_query")) &&
      fn.glGenQueries != nullptr && fn.glBeginQuery != nullptr)
    feats = feats | driver::kFeatureGPUTimers;
  // The bottom-left origin is always reported, as for OpenGL; the maximum texture size comes from
  // the context.
  b->feats_ = {true, feats, fn.GetInteger(GL_MAX_TEXTURE_SIZE)};
  // Queried only after the probe, which changed bindings without the cache and then restored them.
  b->glstate_ = GLState::Query(fn, *ver);
  return b;
}

Backend::~Backend() = default;

// Keeps only the first failure of a frame; `EndFrame` returns it and clears it.
void Backend::Fail(plovik::Error e) {
  if (!frame_err_) frame_err_ = std::move(e);
}

// Reads one pending GL error: a lost context becomes `kErrLostDevice`, and any other code becomes
// an error showing its hexadecimal value.
Status Backend::GLErr() {
  const gl::Enum e = funcs_.GetError();
  if (e == GL_NO_ERROR) return {};
  if (e == GL_CONTEXT_LOST) return plovik::Error(driver::kErrLostDevice);
  return Errorf("glGetError: {:#x}", e);
}

bool Backend::FramebufferEncodesSRGB(gl::Framebuffer fbo) {
  // Asks for the colour encoding of the back buffer when the framebuffer is 0, and of attachment 0
  // otherwise, after clearing any pending error so the check below sees only this query. Below ES
  // 3 the answer is always linear, so those contexts always emulate sRGB for a non-empty viewport.
  if (glver_.major < 3) return false;
  (void)funcs_.GetError();
  const int enc = funcs_.GetFramebufferAttachmentParameteri(
      GL_FRAMEBUFFER, fbo.V == 0 ? GL_BACK : GL_COLOR_ATTACHMENT0,
      GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING);
  // A framebuffer that cannot answer (a context without a surface) is taken as linear.
  if (funcs_.GetError() != GL_NO_ERROR) return false;
  return enc != GL_LINEAR;
}

Result<driver::Texture*> Backend::BeginFrame(const driver::RenderTarget& target, bool clear,
                                             image::Point viewport) {
  // Resets the per-frame state: the recorded pipeline and vertex buffer, and any failure left from
  // the last frame.
  clear_ = clear;
  state_ = {};
  frame_err_.reset();
  viewport_ = viewport;
  // Alternatives by index: 0 is empty and uses framebuffer 0, 1 is a GL framebuffer name, and 3 is
  // a texture of this device drawn through its own framebuffer. A Vulkan target stops the program.
  switch (target.index()) {
    case 0:
      output_fbo_ = {};
      break;
    case 1:
      output_fbo_ = gl::Framebuffer{std::get<driver::OpenGLRenderTarget>(target).V};
      break;
    case 3: {
      GLTexture* t = Own<GLTexture>(std::get<driver::Texture*>(target));
      Result<gl::Framebuffer> fbo = t->EnsureFBO();
      if (!fbo) return fbo.error().Wrap("opengl: frame target");
      output_fbo_ = *fbo;
      break;
    }
    default:
      plovik::internal::Fatal("opengl: invalid render target type: ",
                              driver::RenderTargetTypeName(target));
  }
  glstate_.BindFramebuffer(funcs_, GL_FRAMEBUFFER, output_fbo_);
  // A viewport with a zero side draws nothing visible; it needs no emulation either.
  srgb_in_use_ = viewport.X > 0 && viewport.Y > 0 && !FramebufferEncodesSRGB(output_fbo_);
  // With emulation, passes draw into the emulation framebuffer, resized to the viewport, and
  // `EndFrame` copies it to `output_fbo_`; without emulation that framebuffer is freed.
  gl::Framebuffer draw = output_fbo_;
  if (srgb_in_use_) {
    if (!srgb_fbo_) {
      Result<SRGBFBO> s = SRGBFBO::New(funcs_, glstate_);
      if (!s) return s.error().Wrap("opengl: srgb emulation");
      srgb_fbo_.emplace(std::move(*s));
    }
    if (Status s = srgb_fbo_->Refresh(viewport); !s)
      return s.error().Wrap("opengl: srgb emulation");
    draw = srgb_fbo_->framebuffer();
  } else {
    srgb_fbo_.reset();
  }
  glstate_.BindFramebuffer(funcs_, GL_FRAMEBUFFER, draw);
  // When the frame does not clear, the emulation framebuffer starts fully transparent, so the
  // premultiplied-over blit in `EndFrame` leaves pixels that were not drawn as they were.
  if (srgb_in_use_ && !clear) ClearOutput(0, 0, 0, 0);
  // The returned texture is the backend's own `output_`, wrapped around the drawing framebuffer
  // and sized to the viewport; `BeginRenderPass` on it binds that framebuffer, since `has_fbo_` is
  // set.
  output_.fbo_ = draw;
  output_.has_fbo_ = true;
  output_.width_ = viewport.X;
  output_.height_ = viewport.Y;
  return &output_;
}

Status Backend::EndFrame() {
  if (srgb_in_use_) {
    glstate_.BindFramebuffer(funcs_, GL_FRAMEBUFFER, output_fbo_);
    // A clearing frame replaces the output with the emulation image; otherwise the image is
    // blended over the output as premultiplied alpha (one, one minus source alpha).
    if (clear_) {
      glstate_.Set(funcs_, GL_BLEND, false);
    } else {
      glstate_.SetBlendFuncSeparate(funcs_, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE,
                                    GL_ONE_MINUS_SRC_ALPHA);
      glstate_.Set(funcs_, GL_BLEND, true);
    }
    glstate_.SetViewport(funcs_, 0, 0, viewport_.X, viewport_.Y);
    if (Status s = srgb_fbo_->Blit(); !s) Fail(s.error().Wrap("opengl: srgb emulation"));
  }
  // Errors of the frame's GL work surface here; a lost context is the device-lost error.
  if (Status s = GLErr(); !s) Fail(s.error().Wrap("opengl: frame"));
  // Hands the kept failure out and leaves none behind for the next frame.
  std::optional<plovik::Error> err = std::exchange(frame_err_, std::nullopt);
  if (err) return *err;
  return {};
}

void Backend::ClearOutput(float r, float g, float b, float a) {
  glstate_.SetClearColor(funcs_, r, g, b, a);
  funcs_.Clear(GL_COLOR_BUFFER_BIT);
}

void Backend::BindTextureFBO(GLTexture* t) {
  Result<gl::Framebuffer> fbo = t->EnsureFBO();
  if (!fbo) {
    Fail(fbo.error().Wrap("opengl: render pass"));
    return;
  }
  glstate_.BindFramebuffer(funcs_, GL_FRAMEBUFFER, *fbo);
}

// `kDiscard` invalidates attachment 0, so its old contents need not be kept; `kPreserve` leaves
// them as they are.
void Backend::BeginRenderPass(driver::Texture* tex, const driver::LoadDesc& d) {
  GLTexture* t = Own<GLTexture>(tex);
  BindTextureFBO(t);
  switch (d.Action) {
    case driver::LoadAction::kClearColor:
      ClearOutput(d.ClearColor.R, d.ClearColor.G, d.ClearColor.B, d.ClearColor.A);
      break;
    case driver::LoadAction::kDiscard:
      funcs_.InvalidateFramebuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
      break;
    case driver::LoadAction::kPreserve:
      break;
  }
}

void Backend::Viewport(int x, int y, int width, int height) {
  glstate_.SetViewport(funcs_, x, y, width, height);
}

// Chooses the GL triple for the format and creates the texture on unit 0 with clamped edges and
// the mapped filters. It then allocates storage and reports the GL error state of these calls,
// which were cleared of earlier errors first.
Result<std::unique_ptr<driver::Texture>> Backend::NewTexture(driver::TextureFormat format,
                                                             int width, int height,
                                                             driver::TextureFilter min_filter,
                                                             driver::TextureFilter mag_filter,
                                                             BufferBinding bindings) {
  (void)funcs_.GetError();
  TextureTriple triple;
  switch (format) {
    case driver::TextureFormat::kSRGBA8:
      triple = srgba_triple_;
      break;
    case driver::TextureFormat::kFloatTarget:
      triple = float_triple_;
      break;
    case driver::TextureFormat::kRGBA8Linear:
      // OpenGL ES 2 takes only unsized internal formats.
      triple = glver_.major >= 3 ? TextureTriple{GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}
                                 : TextureTriple{GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE};
      break;
    default:
      return Errorf("unsupported texture format");
  }
  // A triple whose internal format is 0 is also rejected as unsupported.
  if (triple.internal_format == 0) return Errorf("unsupported texture format");
  auto t = std::make_unique<GLTexture>(this, false);
  t->obj_ = funcs_.CreateTexture();
  t->triple_ = triple;
  t->width_ = width;
  t->height_ = height;
  t->bindings_ = bindings;
  // A mipmap chain needs immutable storage (OpenGL ES 3). Without one the minifying
  // filter must not sample mip levels, or the texture is incomplete and reads as black.
  t->mipmap_ = min_filter == driver::TextureFilter::kMipmapLinear && glver_.major >= 3;
  gl::Enum min = ToTexFilter(min_filter);
  // Without a mip chain, trilinear minifying falls back to bilinear; the magnifying filter never
  // samples mip levels.
  if (min == GL_LINEAR_MIPMAP_LINEAR && !t->mipmap_) min = GL_LINEAR;
  gl::Enum mag = ToTexFilter(mag_filter);
  if (mag == GL_LINEAR_MIPMAP_LINEAR) mag = GL_LINEAR;
  glstate_.BindTexture(funcs_, 0, t->obj_);
  funcs_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<int>(mag));
  funcs_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<int>(min));
  funcs_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  funcs_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (t->mipmap_) {
    // Makes levels down to 1 × 1: the bit width of the larger side. For example, 256 gives 9
    // levels (256 … 1), and 300 also gives 9 (300, 150, 75, 37, 18, 9, 4, 2, 1).
    const int levels = std::bit_width(static_cast<unsigned>(std::max(width, height)));
    funcs_.TexStorage2D(GL_TEXTURE_2D, levels, triple.internal_format, width, height);
  } else {
    funcs_.TexImage2D(GL_TEXTURE_2D, 0, triple.internal_format, width, height, triple.format,
                      triple.type);
  }
  if (Status s = GLErr(); !s) return s.error();
  return std::unique_ptr<driver::Texture>(std::move(t));
}

// A foreign texture's GL objects are left alone; otherwise the lazily made framebuffer and the
// texture are deleted through the state cache.
GLTexture::~GLTexture() {
  if (foreign_) return;
  Backend* b = backend_;
  if (has_fbo_) b->glstate_.DeleteFramebuffer(b->funcs_, fbo_);
  b->glstate_.DeleteTexture(b->funcs_, obj_);
}

// Makes the texture's framebuffer once and caches it. It attaches the texture only when binding
// the new framebuffer left no GL error, then checks completeness. On failure it deletes the
// framebuffer. In either case it rebinds the draw framebuffer that was bound before.
Result<gl::Framebuffer> GLTexture::EnsureFBO() {
  if (has_fbo_) return fbo_;
  Backend* b = backend_;
  gl::Functions& f = b->funcs_;
  const gl::Framebuffer prev = b->glstate_.draw_fbo();
  (void)f.GetError();
  const gl::Framebuffer fbo = f.CreateFramebuffer();
  b->glstate_.BindFramebuffer(f, GL_FRAMEBUFFER, fbo);
  Status err = b->GLErr();
  if (err) {
    f.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, obj_, 0);
    const gl::Enum st = f.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (st != GL_FRAMEBUFFER_COMPLETE)
      err = Errorf("incomplete framebuffer, status = {:#x}, err = {}", st, f.GetError());
  }
  if (!err) b->glstate_.DeleteFramebuffer(f, fbo);
  b->glstate_.BindFramebuffer(f, GL_FRAMEBUFFER, prev);
  // A failure leaves `has_fbo_` false, so the next call tries again.
  if (!err) return err.error();
  fbo_ = fbo;
  has_fbo_ = true;
  return fbo_;
}

void GLTexture::Upload(image::Point offset, image::Point size, std::span<const uint8_t> pixels,
                       int stride) {
  // The span is checked against w × h × 4 bytes; a padded span from `UploadImage`, (h − 1) ×
  // stride + w × 4, is never shorter than that.
  const size_t need = static_cast<size_t>(size.X) * static_cast<size_t>(size.Y) * 4;
  if (pixels.size() < need)
    plovik::internal::Fatal(fmt::format("size {} larger than data {}", need, pixels.size()));
  Backend* b = backend_;
  gl::Functions& f = b->funcs_;
  b->glstate_.BindTexture(f, 0, obj_);
  // The stride in pixels, with 0 meaning tight rows. For example, width 5 with stride 32 gives a
  // row length of 8.
  int row_len = stride / 4;
  if (row_len == size.X) row_len = 0;
  std::vector<uint8_t> packed;
  if (row_len != 0 && b->glver_.major < 3) {
    // OpenGL ES 2 has no unpack row length: send the rows packed.
    const size_t row = static_cast<size_t>(size.X) * 4;
    packed.resize(need);
    for (int y = 0; y < size.Y; ++y)
      std::memcpy(&packed[static_cast<size_t>(y) * row],
                  &pixels[static_cast<size_t>(y) * static_cast<size_t>(stride)], row);
    pixels = packed;
    row_len = 0;
  }
  // Set on every ES 3 upload, 0 included, so a row length left by an earlier upload does not carry
  // over.
  if (b->glver_.major >= 3) b->glstate_.PixelStorei(f, GL_UNPACK_ROW_LENGTH, row_len);
  f.TexSubImage2D(GL_TEXTURE_2D, 0, offset.X, offset.Y, size.X, size.Y, triple_.format,
                  triple_.type, pixels);
  // A mipmapped texture rebuilds its whole chain after every upload, however small the upload is.
  if (mipmap_) f.GenerateMipmap(GL_TEXTURE_2D);
}

// Reads through the texture's framebuffer, which stays bound afterwards. A padded stride on ES 2
// goes through a tight temporary buffer that is copied out row by row.
Status GLTexture::ReadPixels(const image::Rectangle& src, std::span<uint8_t> pixels, int stride) {
  Backend* b = backend_;
  gl::Functions& f = b->funcs_;
  (void)f.GetError();
  Result<gl::Framebuffer> fbo = EnsureFBO();
  if (!fbo) return fbo.error();
  b->glstate_.BindFramebuffer(f, GL_FRAMEBUFFER, *fbo);
  const int w = src.Dx(), h = src.Dy();
  if (pixels.size() < static_cast<size_t>(w) * static_cast<size_t>(h) * 4)
    return Errorf("unexpected RGBA size");
  int row_len = stride / 4;
  if (row_len == w) row_len = 0;
  if (row_len != 0 && b->glver_.major < 3) {
    std::vector<uint8_t> tmp(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    f.ReadPixels(src.Min.X, src.Min.Y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, tmp);
    const size_t row = static_cast<size_t>(w) * 4;
    for (int y = 0; y < h; ++y)
      std::memcpy(&pixels[static_cast<size_t>(y) * static_cast<size_t>(stride)],
                  &tmp[static_cast<size_t>(y) * row], row);
  } else {
    if (b->glver_.major >= 3) b->glstate_.PixelStorei(f, GL_PACK_ROW_LENGTH, row_len);
    f.ReadPixels(src.Min.X, src.Min.Y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  }
  // Returns the GL error state of the read; earlier errors were drained at the start.
  return b->GLErr();
}

// Copies `src_rect` of the source texture's framebuffer into the destination texture at
// `dst_origin`. Unit 0's texture binding is put back, while the source framebuffer stays bound.
void Backend::CopyTexture(driver::Texture* dst_tex, image::Point dst_origin,
                          driver::Texture* src_tex, const image::Rectangle& src_rect) {
  GLTexture* dst = Own<GLTexture>(dst_tex);
  GLTexture* src = Own<GLTexture>(src_tex);
  const gl::Texture prev = glstate_.bound_texture(0);
  glstate_.BindTexture(funcs_, 0, dst->obj_);
  BindTextureFBO(src);
  funcs_.CopyTexSubImage2D(GL_TEXTURE_2D, 0, dst_origin.X, dst_origin.Y, src_rect.Min.X,
                           src_rect.Min.Y, src_rect.Dx(), src_rect.Dy());
  glstate_.BindTexture(funcs_, 0, prev);
}

void Backend::BindTexture(int unit, driver::Texture* t) {
  glstate_.BindTexture(funcs_, unit, Own<GLTexture>(t)->obj_);
}

// Uniform buffers live only in memory, in `data_`, with no GL buffer. Any other binding gets a GL
// buffer of `size` bytes, allocated without data on its first target.
Result<std::unique_ptr<driver::Buffer>> Backend::NewBuffer(BufferBinding typ, int size) {
  (void)funcs_.GetError();
  auto b = std::make_unique<GLBuffer>(this);
  b->typ_ = typ;
  b->size_ = size;
  if (typ & driver::kBindUniformData) {
    // A uniform buffer must carry no other binding bit.
    if (typ != driver::kBindUniformData)
      return Errorf("uniforms buffers cannot be bound as anything else");
    b->data_.assign(static_cast<size_t>(size), 0);
    return std::unique_ptr<driver::Buffer>(std::move(b));
  }
  b->obj_ = funcs_.CreateBuffer();
  b->has_buffer_ = true;
  if (Status s = GLErr(); !s) return s.error();
  const gl::Enum target = FirstBufferType(typ);
  glstate_.BindBuffer(funcs_, target, b->obj_);
  funcs_.BufferData(target, size, GL_STREAM_DRAW, {});
  return std::unique_ptr<driver::Buffer>(std::move(b));
}

Result<std::unique_ptr<driver::Buffer>> Backend::NewImmutableBuffer(BufferBinding typ,
                                                                    std::span<const uint8_t> data) {
  (void)funcs_.GetError();
  auto b = std::make_unique<GLBuffer>(this);
  b->typ_ = typ;
  b->size_ = static_cast<int>(data.size());
  b->obj_ = funcs_.CreateBuffer();
  b->has_buffer_ = true;
  const gl::Enum target = FirstBufferType(typ);
  glstate_.BindBuffer(funcs_, target, b->obj_);
  funcs_.BufferData(target, b->size_, GL_STATIC_DRAW, data);
  b->immutable_ = true;
  if (Status s = GLErr(); !s) return s.error();
  return std::unique_ptr<driver::Buffer>(std::move(b));
}

GLBuffer::~GLBuffer() {
  if (has_buffer_) backend_->glstate_.DeleteBuffer(backend_->funcs_, obj_);
}

// Fills the memory copy of a uniform buffer. A GL buffer takes a full-size upload as new storage
// through BufferData, and a shorter one into its start through BufferSubData.
void GLBuffer::Upload(std::span<const uint8_t> data) {
  PLOVIK_CHECK(!immutable_, "immutable buffer");
  PLOVIK_CHECK(data.size() <= static_cast<size_t>(size_), "buffer size overflow");
  if (!data_.empty()) std::memcpy(data_.data(), data.data(), data.size());
  if (!has_buffer_) return;
  Backend* b = backend_;
  const gl::Enum target = FirstBufferType(typ_);
  b->glstate_.BindBuffer(b->funcs_, target, obj_);
  if (data.size() == static_cast<size_t>(size_)) {
    b->funcs_.BufferData(target, size_, GL_STREAM_DRAW, data);
  } else {
    b->funcs_.BufferSubData(target, 0, data);
  }
}

// Uniform buffers are read from memory. GL buffers are mapped for reading, which needs the ES 3
// entry point, and a failed unmap means the contents were lost.
Status GLBuffer::Download(std::span<uint8_t> dst) {
  PLOVIK_CHECK(dst.size() <= static_cast<size_t>(size_), "buffer size overflow");
  if (!has_buffer_) {
    std::memcpy(dst.data(), data_.data(), dst.size());
    return {};
  }
  Backend* b = backend_;
  gl::Functions& f = b->funcs_;
  if (f.glMapBufferRange == nullptr) return Errorf("opengl: buffer download needs OpenGL ES 3");
  const gl::Enum target = FirstBufferType(typ_);
  b->glstate_.BindBuffer(f, target, obj_);
  std::span<uint8_t> m = f.MapBufferRange(target, 0, static_cast<int>(dst.size()), GL_MAP_READ_BIT);
  if (m.empty() && !dst.empty()) return Errorf("MapBufferRange: error {:#x}", f.GetError());
  std::memcpy(dst.data(), m.data(), dst.size());
  if (!f.UnmapBuffer(target)) return plovik::Error(driver::kErrLostContent);
  return {};
}

// Records the pipeline for later draws, then sets its program and blend state; colour and alpha
// use the same factors.
void Backend::BindPipeline(driver::Pipeline* pl) {
  GLPipeline* p = Own<GLPipeline>(pl);
  state_.pipeline = p;
  glstate_.UseProgram(funcs_, p->prog_->obj_);
  glstate_.Set(funcs_, GL_BLEND, p->blend_.IsEnabled());
  const gl::Enum src = ToGLBlendFactor(p->blend_.SrcFactor);
  const gl::Enum dst = ToGLBlendFactor(p->blend_.DstFactor);
  glstate_.SetBlendFuncSeparate(funcs_, src, dst, src, dst);
}

// Only records the buffer and offset; the attributes are set up at draw time in `PrepareDraw`,
// once the pipeline's layout is known.
void Backend::BindVertexBuffer(driver::Buffer* buf, int offset) {
  GLBuffer* b = Own<GLBuffer>(buf);
  PLOVIK_CHECK(b->typ_ & driver::kBindVertexData, "not a vertex buffer");
  state_.buffer = b->obj_;
  state_.offset = offset;
}

void Backend::BindIndexBuffer(driver::Buffer* buf) {
  GLBuffer* b = Own<GLBuffer>(buf);
  PLOVIK_CHECK(b->typ_ & driver::kBindIndexData, "not an index buffer");
  glstate_.BindBuffer(funcs_, GL_ELEMENT_ARRAY_BUFFER, b->obj_);
}

// For each pipeline input, points its attribute location at the recorded vertex buffer, using the
// layout's type and size and its offset plus the bind offset. It then enables exactly the used
// locations among 0 to 4 and disables the rest. Int inputs stop the program, and a pipeline
// without inputs leaves the attribute state untouched.
void Backend::PrepareDraw() {
  GLPipeline* p = state_.pipeline;
  PLOVIK_CHECK(p != nullptr, "opengl: draw without a pipeline");
  if (p->inputs_.empty()) return;
  std::array<bool, 5> used{};
  for (size_t i = 0; i < p->inputs_.size(); ++i) {
    const driver::InputInfo& in = p->inputs_[i];
    const driver::InputDesc& d = p->layout_[i];
    gl::Enum type = 0;
    switch (d.Type) {
      case driver::ShaderDataType::kFloat:
        type = GL_FLOAT;
        break;
      case driver::ShaderDataType::kShort:
        type = GL_SHORT;
        break;
      default:
        PLOVIK_PANIC("unsupported data type");
    }
    PLOVIK_CHECK(in.Location >= 0 && in.Location < 5, "opengl: state index out of range");
    glstate_.VertexAttribPointer(funcs_, state_.buffer, in.Location, d.Size, type, false,
                                 p->stride_, state_.offset + d.Offset);
    used[static_cast<size_t>(in.Location)] = true;
  }
  for (int i = 0; i < 5; ++i)
    glstate_.SetVertexAttribArray(funcs_, i, used[static_cast<size_t>(i)]);
}

void Backend::DrawArrays(int first, int count) {
  PrepareDraw();
  funcs_.DrawArrays(ToGLDrawMode(state_.pipeline->topology_), first, count);
}

void Backend::DrawElements(int first, int count) {
  PrepareDraw();
  // Indices are 16-bit, so element `first` starts at byte first × 2.
  funcs_.DrawElements(ToGLDrawMode(state_.pipeline->topology_), count, GL_UNSIGNED_SHORT,
                      first * 2);
}

// A full barrier, so compute work sees all earlier writes.
void Backend::BeginCompute() {
  funcs_.MemoryBarrier(GL_ALL_BARRIER_BITS);
}

void Backend::BindProgram(driver::Program* p) {
  glstate_.UseProgram(funcs_, Own<GLProgram>(p)->obj_);
}

// Binds nothing yet: up to four bindings are recorded here and bound at `DispatchCompute`.
void Backend::BindStorageBuffer(int binding, driver::Buffer* buf) {
  GLBuffer* b = Own<GLBuffer>(buf);
  PLOVIK_CHECK(b->typ_ & (driver::kBindStorageRead | driver::kBindStorageWrite),
               "not a shader storage buffer");
  PLOVIK_CHECK(binding >= 0 && binding < 4, "opengl: state index out of range");
  storage_[static_cast<size_t>(binding)] = b;
}

void Backend::BindImageTexture(int unit, driver::Texture* tex) {
  GLTexture* t = Own<GLTexture>(tex);
  // The access mode follows the texture's storage bindings, and a texture with neither bit stops
  // the program; level 0 is bound, non-layered, in its internal format.
  const bool r = t->bindings_ & driver::kBindStorageRead;
  const bool w = t->bindings_ & driver::kBindStorageWrite;
  gl::Enum access = 0;
  if (r && w) {
    access = GL_READ_WRITE;
  } else if (r) {
    access = GL_READ_ONLY;
  } else if (w) {
    access = GL_WRITE_ONLY;
  } else {
    PLOVIK_PANIC("unsupported access bits");
  }
  funcs_.BindImageTexture(unit, t->obj_, 0, false, 0, access, t->triple_.internal_format);
}

// Binds every recorded storage buffer, dispatches, then places a full barrier so later work sees
// the writes.
void Backend::DispatchCompute(int x, int y, int z) {
  for (size_t i = 0; i < storage_.size(); ++i) {
    if (storage_[i] != nullptr)
      glstate_.BindBufferBase(funcs_, GL_SHADER_STORAGE_BUFFER, static_cast<int>(i),
                              storage_[i]->obj_);
  }
  funcs_.DispatchCompute(x, y, z);
  funcs_.MemoryBarrier(GL_ALL_BARRIER_BITS);
}

std::unique_ptr<driver::Timer> Backend::NewTimer() {
  PLOVIK_CHECK(driver::Has(feats_.Feats, driver::kFeatureGPUTimers), "timers not supported");
  // Each timer owns one query object made here.
  return std::make_unique<GLTimer>(&funcs_, funcs_.CreateQuery());
}

// True while the GPU reports no disjoint event, so timer results can be compared with each other.
bool Backend::IsTimeContinuous() {
  return funcs_.GetInteger(GL_GPU_DISJOINT_EXT) == 0;
}

std::optional<std::chrono::nanoseconds> GLTimer::Duration() {
  // Returns no value until the query result is available; the result is read as nanoseconds.
  if (f_->GetQueryObjectuiv(obj_, GL_QUERY_RESULT_AVAILABLE) == 0) return std::nullopt;
  return std::chrono::nanoseconds(f_->GetQueryObjectuiv(obj_, GL_QUERY_RESULT));
}

}  // namespace qelui::opengl
