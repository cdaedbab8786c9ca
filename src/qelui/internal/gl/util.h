// Shader compilation, program linking and GL version parsing over a `Functions` table.
#ifndef PLOVIK_QELUI_INTERNAL_GL_UTIL_H_
#define PLOVIK_QELUI_INTERNAL_GL_UTIL_H_

#include <span>
#include <string_view>

#include "base/result.h"
#include "qelui/internal/gl/functions.h"

namespace qelui::gl {

// Compiles `src` as a shader of `type`. Errors: "glCreateShader failed", "shader
// compilation failed: <log>"; a failed shader is deleted.
plovik::Result<Shader> CreateShader(Functions& f, Enum type, std::string_view src);

// Compiles both shaders and links them, binding attribute i of `attribs` to location i.
// Both shaders are deleted on return. Errors: those of `CreateShader`,
// "glCreateProgram failed", "program link failed: <log>".
plovik::Result<Program> CreateProgram(Functions& f, std::string_view vsrc, std::string_view fsrc,
                                      std::span<const std::string_view> attribs);

// The same for one compute shader.
plovik::Result<Program> CreateComputeProgram(Functions& f, std::string_view src);

struct GLVersion {
  int major = 0, minor = 0;
  bool es = false;
};

// Reads "OpenGL ES <m>.<n>", "WebGL <m>.<n>" (ES m + 1) or "<m>.<n>" (desktop GL) from the
// start of `version`. Error: "failed to parse OpenGL ES version (<version>)".
plovik::Result<GLVersion> ParseGLVersion(std::string_view version);

}  // namespace qelui::gl

#endif  // PLOVIK_QELUI_INTERNAL_GL_UTIL_H_
