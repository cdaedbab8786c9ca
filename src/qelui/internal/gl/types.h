// Typed names of GL objects, so that names of different object kinds cannot be mixed,
// plus the plain GL value types the function table takes.
#ifndef PLOVIK_QELUI_INTERNAL_GL_TYPES_H_
#define PLOVIK_QELUI_INTERNAL_GL_TYPES_H_

#include <cstdint>

namespace qelui::gl {

// A GL enumerant.
using Enum = uint32_t;
// A vertex attribute index.
using Attrib = uint32_t;

// The generic object name that binding queries return.
struct Object {
  uint32_t V = 0;
  constexpr bool valid() const { return V != 0; }
  friend constexpr bool operator==(const Object&, const Object&) = default;
};

#define QELUI_GL_HANDLE(Name, ValidExpr)                                  \
  struct Name {                                                           \
    uint32_t V = 0;                                                       \
    constexpr bool Valid() const { return ValidExpr; }                    \
    constexpr bool Equal(Name o) const { return V == o.V; }               \
    friend constexpr bool operator==(const Name&, const Name&) = default; \
  };

QELUI_GL_HANDLE(Buffer, true)
QELUI_GL_HANDLE(Framebuffer, V != 0)  // 0 names the default framebuffer
QELUI_GL_HANDLE(Program, V != 0)
QELUI_GL_HANDLE(Renderbuffer, true)
QELUI_GL_HANDLE(Shader, V != 0)
QELUI_GL_HANDLE(Texture, true)
QELUI_GL_HANDLE(VertexArray, V != 0)
#undef QELUI_GL_HANDLE

struct Query {
  uint32_t V = 0;
};

// A uniform location; -1 when the program has no such uniform.
struct Uniform {
  int32_t V = -1;
  constexpr bool Valid() const { return V != -1; }
  constexpr bool Equal(Uniform o) const { return V == o.V; }
  friend constexpr bool operator==(const Uniform&, const Uniform&) = default;
};

}  // namespace qelui::gl

#endif  // PLOVIK_QELUI_INTERNAL_GL_TYPES_H_
