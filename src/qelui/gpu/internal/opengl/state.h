// `GLState`: the backend's record of the GL context's current bindings and fixed-function
// settings. Every state change goes through it and reaches GL only when it differs from
// the recorded value. Filled once from the context; afterwards the backend assumes no
// other code changes the context's state.
#ifndef PLOVIK_QELUI_GPU_INTERNAL_OPENGL_STATE_H_
#define PLOVIK_QELUI_GPU_INTERNAL_OPENGL_STATE_H_

#include <array>

#include "qelui/internal/gl/functions.h"
#include "qelui/internal/gl/util.h"

namespace qelui::opengl {

class GLState {
 public:
  // Reads the current state of the context (the version decides which bindings exist).
  static GLState Query(gl::Functions& f, const gl::GLVersion& ver);

  void ActiveTexture(gl::Functions& f, gl::Enum unit);
  // Units 0 and 1.
  void BindTexture(gl::Functions& f, int unit, gl::Texture t);
  // GL_FRAMEBUFFER, GL_DRAW_FRAMEBUFFER or GL_READ_FRAMEBUFFER.
  void BindFramebuffer(gl::Functions& f, gl::Enum target, gl::Framebuffer fbo);
  void UseProgram(gl::Functions& f, gl::Program p);
  void BindBuffer(gl::Functions& f, gl::Enum target, gl::Buffer b);
  void BindBufferBase(gl::Functions& f, gl::Enum target, int index, gl::Buffer b);
  // GL_UNPACK_ROW_LENGTH or GL_PACK_ROW_LENGTH.
  void PixelStorei(gl::Functions& f, gl::Enum pname, int v);
  void SetClearColor(gl::Functions& f, float r, float g, float b, float a);
  void SetViewport(gl::Functions& f, int x, int y, int width, int height);
  void SetBlendFuncSeparate(gl::Functions& f, gl::Enum src_rgb, gl::Enum dst_rgb, gl::Enum src_a,
                            gl::Enum dst_a);
  // GL_BLEND only.
  void Set(gl::Functions& f, gl::Enum cap, bool enable);
  // Attribute indices 0 to 4.
  void SetVertexAttribArray(gl::Functions& f, int index, bool enable);
  // Binds `b` to GL_ARRAY_BUFFER, then always sets the pointer.
  void VertexAttribPointer(gl::Functions& f, gl::Buffer b, int index, int size, gl::Enum type,
                           bool normalized, int stride, int offset);
  void DeleteFramebuffer(gl::Functions& f, gl::Framebuffer fbo);
  void DeleteBuffer(gl::Functions& f, gl::Buffer b);
  void DeleteProgram(gl::Functions& f, gl::Program p);
  void DeleteTexture(gl::Functions& f, gl::Texture t);

  gl::Framebuffer draw_fbo() const { return draw_fbo_; }
  gl::Texture bound_texture(int unit) const { return tex_binds_[static_cast<size_t>(unit)]; }

 private:
  gl::Framebuffer draw_fbo_{}, read_fbo_{};
  std::array<bool, 5> attrib_enabled_{};
  gl::Program prog_{};
  gl::Enum active_unit_ = GL_TEXTURE0;
  std::array<gl::Texture, 2> tex_binds_{};
  gl::Buffer array_buf_{}, elem_buf_{};
  gl::Buffer uni_buf_{};
  std::array<gl::Buffer, 2> uni_bufs_{};
  gl::Buffer store_buf_{};
  std::array<gl::Buffer, 4> store_bufs_{};
  bool blend_enable_ = false;
  gl::Enum src_rgb_ = GL_ONE, dst_rgb_ = GL_ZERO, src_a_ = GL_ONE, dst_a_ = GL_ZERO;
  std::array<float, 4> clear_color_{};
  std::array<int, 4> viewport_{};
  int unpack_row_length_ = 0, pack_row_length_ = 0;
};

}  // namespace qelui::opengl

#endif  // PLOVIK_QELUI_GPU_INTERNAL_OPENGL_STATE_H_
