/*
 * `GLState` mirrors the context's bindings and some fixed state so that redundant GL calls can be
 * skipped. `Query` snapshots the live context once. After that, every setter compares against its
 * cached value and calls GL only on a change, which holds only while all changes go through this
 * object. The delete methods call GL and then reset every cached record naming the deleted object,
 * so that a reused name is not mistaken for one still bound.
 */
#include "qelui/gpu/internal/opengl/state.h"

#include "base/check.h"

namespace qelui::opengl {
namespace {

// Bounds check for the fixed-size record arrays; for example, Index<2>(2) fails the check instead
// of indexing past the end.
template <size_t N>
size_t Index(int i) {
  PLOVIK_CHECK(i >= 0 && static_cast<size_t>(i) < N, "opengl: state index out of range");
  return static_cast<size_t>(i);
}

}  // namespace

GLState GLState::Query(gl::Functions& f, const gl::GLVersion& ver) {
  GLState s;
  s.prog_ = gl::Program{f.GetBinding(GL_CURRENT_PROGRAM).V};
  s.array_buf_ = gl::Buffer{f.GetBinding(GL_ARRAY_BUFFER_BINDING).V};
  s.elem_buf_ = gl::Buffer{f.GetBinding(GL_ELEMENT_ARRAY_BUFFER_BINDING).V};
  s.draw_fbo_ = gl::Framebuffer{f.GetBinding(GL_FRAMEBUFFER_BINDING).V};
  s.clear_color_ = f.GetFloat4(GL_COLOR_CLEAR_VALUE);
  s.viewport_ = f.GetInteger4(GL_VIEWPORT);
  // Row-length pixel store state exists only from ES 3 on; on ES 2 these records keep their
  // initial values.
  if (ver.major >= 3) {
    s.unpack_row_length_ = f.GetInteger(GL_UNPACK_ROW_LENGTH);
    s.pack_row_length_ = f.GetInteger(GL_PACK_ROW_LENGTH);
  }
  s.blend_enable_ = f.IsEnabled(GL_BLEND);
  s.src_rgb_ = static_cast<gl::Enum>(f.GetInteger(GL_BLEND_SRC_RGB));
  s.dst_rgb_ = static_cast<gl::Enum>(f.GetInteger(GL_BLEND_DST_RGB));
  s.src_a_ = static_cast<gl::Enum>(f.GetInteger(GL_BLEND_SRC_ALPHA));
  s.dst_a_ = static_cast<gl::Enum>(f.GetInteger(GL_BLEND_DST_ALPHA));
  s.active_unit_ = static_cast<gl::Enum>(f.GetInteger(GL_ACTIVE_TEXTURE));
  if (ver.major >= 3) {
    s.read_fbo_ = gl::Framebuffer{f.GetBinding(GL_READ_FRAMEBUFFER_BINDING).V};
    s.uni_buf_ = gl::Buffer{f.GetBinding(GL_UNIFORM_BUFFER_BINDING).V};
    for (int i = 0; i < 2; ++i)
      s.uni_bufs_[static_cast<size_t>(i)] =
          gl::Buffer{f.GetBindingi(GL_UNIFORM_BUFFER_BINDING, i).V};
  } else {
    // ES 2 has a single framebuffer binding, so the read record copies the draw one.
    s.read_fbo_ = s.draw_fbo_;
  }
  // Shader storage buffers arrive with ES 3.1, hence the minor version check.
  if (ver.major > 3 || (ver.major == 3 && ver.minor >= 1)) {
    s.store_buf_ = gl::Buffer{f.GetBinding(GL_SHADER_STORAGE_BUFFER_BINDING).V};
    for (int i = 0; i < 4; ++i)
      s.store_bufs_[static_cast<size_t>(i)] =
          gl::Buffer{f.GetBindingi(GL_SHADER_STORAGE_BUFFER_BINDING, i).V};
  }
  // Texture bindings are per unit, so each of the two tracked units is made active to read its
  // binding, then the original unit is restored; going through `ActiveTexture` keeps
  // `active_unit_` accurate throughout.
  const gl::Enum active = s.active_unit_;
  for (int i = 0; i < 2; ++i) {
    s.ActiveTexture(f, GL_TEXTURE0 + static_cast<gl::Enum>(i));
    s.tex_binds_[static_cast<size_t>(i)] = gl::Texture{f.GetBinding(GL_TEXTURE_BINDING_2D).V};
  }
  s.ActiveTexture(f, active);
  // Five attribute slots are recorded, matching the bound that `Index<5>` enforces in
  // `SetVertexAttribArray`.
  for (int i = 0; i < 5; ++i)
    s.attrib_enabled_[static_cast<size_t>(i)] =
        f.GetVertexAttrib(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED) != 0;
  return s;
}

void GLState::ActiveTexture(gl::Functions& f, gl::Enum unit) {
  // `unit` is a GL_TEXTUREn enum here, unlike the plain index `BindTexture` takes.
  if (active_unit_ == unit) return;
  active_unit_ = unit;
  f.ActiveTexture(unit);
}

// The unit is made active even when the binding already matches, so afterwards the active unit is
// always `unit`.
void GLState::BindTexture(gl::Functions& f, int unit, gl::Texture t) {
  const size_t i = Index<2>(unit);
  ActiveTexture(f, GL_TEXTURE0 + static_cast<gl::Enum>(unit));
  if (tex_binds_[i] == t) return;
  tex_binds_[i] = t;
  f.BindTexture(GL_TEXTURE_2D, t);
}

void GLState::BindFramebuffer(gl::Functions& f, gl::Enum target, gl::Framebuffer fbo) {
  switch (target) {
    case GL_FRAMEBUFFER:
      // GL_FRAMEBUFFER sets both bindings, so the call is skipped only when both already equal
      // `fbo`.
      if (draw_fbo_ == fbo && read_fbo_ == fbo) return;
      draw_fbo_ = read_fbo_ = fbo;
      break;
    case GL_DRAW_FRAMEBUFFER:
      if (draw_fbo_ == fbo) return;
      draw_fbo_ = fbo;
      break;
    case GL_READ_FRAMEBUFFER:
      if (read_fbo_ == fbo) return;
      read_fbo_ = fbo;
      break;
    default:
      PLOVIK_PANIC("unknown target");
  }
  f.BindFramebuffer(target, fbo);
}

void GLState::UseProgram(gl::Functions& f, gl::Program p) {
  if (prog_ == p) return;
  prog_ = p;
  f.UseProgram(p);
}

void GLState::BindBuffer(gl::Functions& f, gl::Enum target, gl::Buffer b) {
  gl::Buffer* rec = nullptr;
  switch (target) {
    case GL_ARRAY_BUFFER:
      rec = &array_buf_;
      break;
    case GL_ELEMENT_ARRAY_BUFFER:
      rec = &elem_buf_;
      break;
    case GL_UNIFORM_BUFFER:
      rec = &uni_buf_;
      break;
    case GL_SHADER_STORAGE_BUFFER:
      rec = &store_buf_;
      break;
    default:
      PLOVIK_PANIC("unknown buffer target");
  }
  if (*rec == b) return;
  *rec = b;
  f.BindBuffer(target, b);
}

// glBindBufferBase also sets the generic binding point, so both records are updated and the call
// is skipped only when both already match.
void GLState::BindBufferBase(gl::Functions& f, gl::Enum target, int index, gl::Buffer b) {
  gl::Buffer* generic = nullptr;
  gl::Buffer* indexed = nullptr;
  switch (target) {
    case GL_UNIFORM_BUFFER:
      generic = &uni_buf_;
      indexed = &uni_bufs_[Index<2>(index)];
      break;
    case GL_SHADER_STORAGE_BUFFER:
      generic = &store_buf_;
      indexed = &store_bufs_[Index<4>(index)];
      break;
    default:
      PLOVIK_PANIC("unknown buffer target");
  }
  if (*generic == b && *indexed == b) return;
  *generic = *indexed = b;
  f.BindBufferBase(target, index, b);
}

void GLState::PixelStorei(gl::Functions& f, gl::Enum pname, int v) {
  int* rec = nullptr;
  switch (pname) {
    case GL_UNPACK_ROW_LENGTH:
      rec = &unpack_row_length_;
      break;
    case GL_PACK_ROW_LENGTH:
      rec = &pack_row_length_;
      break;
    default:
      PLOVIK_PANIC("unsupported PixelStorei pname");
  }
  if (*rec == v) return;
  *rec = v;
  f.PixelStorei(pname, v);
}

void GLState::SetClearColor(gl::Functions& f, float r, float g, float b, float a) {
  // Float comparison on purpose: a NaN never matches and is always sent.
  if (clear_color_[0] == r && clear_color_[1] == g && clear_color_[2] == b && clear_color_[3] == a)
    return;
  clear_color_ = {r, g, b, a};
  f.ClearColor(r, g, b, a);
}

void GLState::SetViewport(gl::Functions& f, int x, int y, int width, int height) {
  const std::array<int, 4> v{x, y, width, height};
  if (viewport_ == v) return;
  viewport_ = v;
  f.Viewport(x, y, width, height);
}

void GLState::SetBlendFuncSeparate(gl::Functions& f, gl::Enum src_rgb, gl::Enum dst_rgb,
                                   gl::Enum src_a, gl::Enum dst_a) {
  if (src_rgb_ == src_rgb && dst_rgb_ == dst_rgb && src_a_ == src_a && dst_a_ == dst_a) return;
  src_rgb_ = src_rgb;
  dst_rgb_ = dst_rgb;
  src_a_ = src_a;
  dst_a_ = dst_a;
  f.BlendFuncSeparate(src_rgb, dst_rgb, src_a, dst_a);
}

void GLState::Set(gl::Functions& f, gl::Enum cap, bool enable) {
  // Only blending is tracked; any other capability is a fatal error.
  PLOVIK_CHECK(cap == GL_BLEND, "unknown enable");
  if (blend_enable_ == enable) return;
  blend_enable_ = enable;
  enable ? f.Enable(cap) : f.Disable(cap);
}

void GLState::SetVertexAttribArray(gl::Functions& f, int index, bool enable) {
  bool& rec = attrib_enabled_[Index<5>(index)];
  if (rec == enable) return;
  rec = enable;
  const auto a = static_cast<gl::Attrib>(index);
  enable ? f.EnableVertexAttribArray(a) : f.DisableVertexAttribArray(a);
}

// glVertexAttribPointer captures whatever buffer is bound to GL_ARRAY_BUFFER, so that binding is
// made first; the pointer call itself is not cached and is always sent.
void GLState::VertexAttribPointer(gl::Functions& f, gl::Buffer b, int index, int size,
                                  gl::Enum type, bool normalized, int stride, int offset) {
  BindBuffer(f, GL_ARRAY_BUFFER, b);
  f.VertexAttribPointer(static_cast<gl::Attrib>(index), size, type, normalized, stride, offset);
}

void GLState::DeleteFramebuffer(gl::Functions& f, gl::Framebuffer fbo) {
  f.DeleteFramebuffer(fbo);
  if (draw_fbo_ == fbo) draw_fbo_ = {};
  if (read_fbo_ == fbo) read_fbo_ = {};
}

void GLState::DeleteBuffer(gl::Functions& f, gl::Buffer b) {
  f.DeleteBuffer(b);
  // A buffer may sit in several generic and indexed records at once, so every one is checked.
  for (gl::Buffer* rec : {&array_buf_, &elem_buf_, &uni_buf_, &store_buf_}) {
    if (*rec == b) *rec = {};
  }
  for (gl::Buffer& rec : uni_bufs_) {
    if (rec == b) rec = {};
  }
  for (gl::Buffer& rec : store_bufs_) {
    if (rec == b) rec = {};
  }
}

void GLState::DeleteProgram(gl::Functions& f, gl::Program p) {
  f.DeleteProgram(p);
  if (prog_ == p) prog_ = {};
}

void GLState::DeleteTexture(gl::Functions& f, gl::Texture t) {
  f.DeleteTexture(t);
  // The texture may be bound on either tracked unit, so each record naming it is cleared.
  for (gl::Texture& rec : tex_binds_) {
    if (rec == t) rec = {};
  }
}

}  // namespace qelui::opengl
