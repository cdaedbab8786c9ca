// `SRGBFBO`: renders a frame into an sRGB-encoded texture when the real target stores
// values unconverted, and copies it over the target at the end of the frame with a
// shader that encodes linear colour as sRGB.
#ifndef PLOVIK_QELUI_GPU_INTERNAL_OPENGL_SRGB_H_
#define PLOVIK_QELUI_GPU_INTERNAL_OPENGL_SRGB_H_

#include "base/result.h"
#include "qelui/gpu/internal/opengl/state.h"
#include "qelui/image/geom.h"
#include "qelui/internal/gl/functions.h"

namespace qelui::opengl {

// The three values glTexImage2D takes for one texture format.
struct TextureTriple {
  gl::Enum internal_format = 0, format = 0, type = 0;
  friend constexpr bool operator==(const TextureTriple&, const TextureTriple&) = default;
};

class SRGBFBO {
 public:
  // Creates the framebuffer and texture names; storage comes with `Refresh`. Errors: the
  // version parser's.
  static plovik::Result<SRGBFBO> New(gl::Functions& f, GLState& state);
  SRGBFBO(SRGBFBO&& o) noexcept;
  SRGBFBO& operator=(SRGBFBO&&) = delete;
  SRGBFBO(const SRGBFBO&) = delete;
  ~SRGBFBO();

  // Sizes the texture to `size` (reallocating only on a change). Errors:
  // "srgb: zero-sized framebuffer", "sRGB framebuffer incomplete (<w>x<h>), status: <s>
  // error: <e>".
  plovik::Status Refresh(image::Point size);
  gl::Framebuffer framebuffer() const { return fbo_; }
  // Draws the texture over the bound framebuffer with the blending and viewport in
  // effect, then invalidates its own contents. Errors: the copy program's link errors.
  plovik::Status Blit();

 private:
  SRGBFBO(gl::Functions& f, GLState& state) : c_(&f), state_(&state) {}

  gl::Functions* c_;
  GLState* state_;
  image::Point viewport_{};
  gl::Framebuffer fbo_{};
  gl::Texture tex_{};
  bool blitted_ = false;
  gl::Buffer quad_{};
  gl::Program prog_{};
  TextureTriple format_{};
};

}  // namespace qelui::opengl

#endif  // PLOVIK_QELUI_GPU_INTERNAL_OPENGL_SRGB_H_
