/*
 * Emulates an sRGB target when the real one stores values unconverted. The frame is drawn into an
 * offscreen texture whose storage format depends on the context's version and extensions, and
 * `Blit` draws that texture over the bound framebuffer with a shader that sRGB-encodes the colour.
 * `New` creates the names, `Refresh` allocates storage for each new size, and `Blit` builds its
 * program and quad on first use. Every binding change goes through the shared `GLState`, which
 * keeps its cache in step with the context.
 */
#include "qelui/gpu/internal/opengl/srgb.h"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "qelui/internal/gl/util.h"

namespace qelui::opengl {
namespace {

constexpr std::string_view kBlitVert = R"(#version 100
precision highp float;
attribute vec2 pos;
attribute vec2 uv;
varying vec2 vUV;
void main() {
  vUV = uv;
  gl_Position = vec4(pos, 0, 1);
}
)";

// The premultiplied colour is encoded directly: the target receives what an sRGB
// framebuffer would have stored.
constexpr std::string_view kBlitFrag = R"(#version 100
precision mediump float;
uniform sampler2D tex;
varying vec2 vUV;
vec3 sRGBFromLinear(vec3 c) {
  vec3 lo = c * 12.92;
  vec3 hi = 1.055 * pow(c, vec3(0.41666)) - 0.055;
  return mix(lo, hi, step(vec3(0.0031308), c));
}
void main() {
  vec4 col = texture2D(tex, vUV);
  gl_FragColor = vec4(sRGBFromLinear(col.rgb), col.a);
}
)";

// Matches `name` only against whole space-separated tokens, so a longer extension name that merely
// begins with `name` does not count.
bool HasExtension(std::string_view exts, std::string_view name) {
  while (!exts.empty()) {
    const size_t sp = exts.find(' ');
    if (exts.substr(0, sp) == name) return true;
    if (sp == std::string_view::npos) break;
    exts.remove_prefix(sp + 1);
  }
  return false;
}

}  // namespace

plovik::Result<SRGBFBO> SRGBFBO::New(gl::Functions& f, GLState& state) {
  plovik::Result<gl::GLVersion> ver = gl::ParseGLVersion(f.GetString(GL_VERSION));
  if (!ver) return ver.error();
  const std::string exts = f.GetString(GL_EXTENSIONS);
  SRGBFBO s(f, state);
  // ES 3 has a sized sRGB format; ES 2 needs the extension, whose unsized format is also the pixel
  // format; otherwise plain RGBA is stored.
  if (ver->major >= 3) {
    s.format_ = {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
  } else if (HasExtension(exts, "GL_EXT_sRGB")) {
    s.format_ = {GL_SRGB_ALPHA_EXT, GL_SRGB_ALPHA_EXT, GL_UNSIGNED_BYTE};
  } else {
    s.format_ = {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE};
  }
  s.fbo_ = f.CreateFramebuffer();
  s.tex_ = f.CreateTexture();
  // Sampling parameters are set once here, leaving the texture bound on unit 0; `Refresh` only
  // supplies storage.
  state.BindTexture(f, 0, s.tex_);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  return s;
}

// Nulling the moved-from functions pointer makes that object's destructor skip every deletion.
SRGBFBO::SRGBFBO(SRGBFBO&& o) noexcept
    : c_(std::exchange(o.c_, nullptr)),
      state_(o.state_),
      viewport_(o.viewport_),
      fbo_(o.fbo_),
      tex_(o.tex_),
      blitted_(o.blitted_),
      quad_(o.quad_),
      prog_(o.prog_),
      format_(o.format_) {}

SRGBFBO::~SRGBFBO() {
  if (c_ == nullptr) return;
  state_->DeleteFramebuffer(*c_, fbo_);
  state_->DeleteTexture(*c_, tex_);
  // The quad and program exist only after the first `Blit`.
  if (blitted_) {
    state_->DeleteBuffer(*c_, quad_);
    state_->DeleteProgram(*c_, prog_);
  }
}

plovik::Status SRGBFBO::Refresh(image::Point size) {
  // The zero check comes first; `viewport_` starts at zero, so the first non-zero size always
  // allocates.
  if (size.X == 0 || size.Y == 0) return plovik::Errorf("srgb: zero-sized framebuffer");
  if (size == viewport_) return {};
  viewport_ = size;
  state_->BindTexture(*c_, 0, tex_);
  c_->TexImage2D(GL_TEXTURE_2D, 0, format_.internal_format, size.X, size.Y, format_.format,
                 format_.type);
  // Attaching also leaves `fbo_` bound for both drawing and reading.
  state_->BindFramebuffer(*c_, GL_FRAMEBUFFER, fbo_);
  c_->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex_, 0);
  const gl::Enum st = c_->CheckFramebufferStatus(GL_FRAMEBUFFER);
  if (st != GL_FRAMEBUFFER_COMPLETE) {
    // A later frame of the same size must try again.
    viewport_ = {};
    return plovik::Errorf("sRGB framebuffer incomplete ({}x{}), status: {:#x} error: {:x}", size.X,
                          size.Y, st, c_->GetError());
  }
  return {};
}

plovik::Status SRGBFBO::Blit() {
  if (!blitted_) {
    static constexpr std::string_view kAttribs[] = {"pos", "uv"};
    plovik::Result<gl::Program> p = gl::CreateProgram(*c_, kBlitVert, kBlitFrag, kAttribs);
    if (!p) return p.error();
    prog_ = *p;
    state_->UseProgram(*c_, prog_);
    c_->Uniform1i(c_->GetUniformLocation(prog_, "tex"), 0);
    quad_ = c_->CreateBuffer();
    state_->BindBuffer(*c_, GL_ARRAY_BUFFER, quad_);
    // Four vertices of x, y, u, v: top-left, top-right, bottom-left, bottom-right, which as a
    // triangle strip cover clip space with uv running from 0 to 1.
    static constexpr std::array<float, 16> kQuad = {-1, 1,  0, 1, 1, 1,  1, 1,
                                                    -1, -1, 0, 0, 1, -1, 1, 0};
    std::array<uint8_t, sizeof(kQuad)> bytes;
    std::memcpy(bytes.data(), kQuad.data(), sizeof(kQuad));
    c_->BufferData(GL_ARRAY_BUFFER, static_cast<int>(bytes.size()), GL_STATIC_DRAW, bytes);
    blitted_ = true;
  }
  state_->UseProgram(*c_, prog_);
  state_->BindTexture(*c_, 0, tex_);
  // A stride of 16 bytes is four floats per vertex; uv starts 8 bytes in, after the two position
  // floats.
  state_->VertexAttribPointer(*c_, quad_, 0, 2, GL_FLOAT, false, 16, 0);
  state_->VertexAttribPointer(*c_, quad_, 1, 2, GL_FLOAT, false, 16, 8);
  state_->SetVertexAttribArray(*c_, 0, true);
  state_->SetVertexAttribArray(*c_, 1, true);
  c_->DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // After the draw, `fbo_` is bound again and its colour contents are discarded, since they have
  // been copied out.
  state_->BindFramebuffer(*c_, GL_FRAMEBUFFER, fbo_);
  c_->InvalidateFramebuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
  return {};
}

}  // namespace qelui::opengl
