/*
 * Creates GL shaders and programs through a `Functions` table, turning failed compiles and links
 * into `Result` errors that carry the driver's cleaned info log. It also parses GL version
 * strings. `CreateShader` builds one stage, and `CreateProgram` or `CreateComputeProgram` build
 * their stages and hand them to `Link`. Every failure path deletes the GL objects created so far,
 * and the shaders are deleted after linking whether it succeeded or not.
 */
#include "qelui/internal/gl/util.h"

#include <charconv>
#include <optional>

#include "base/text.h"

namespace qelui::gl {
namespace {

using plovik::Errorf;
using plovik::Result;

// The driver's log without GL's terminating NUL and surrounding white space.
std::string_view CleanLog(std::string_view log) {
  // GL info logs may end in the terminating NUL, which `TrimSpace` would not treat as white space,
  // so NULs are stripped first.
  while (!log.empty() && log.back() == '\0')
    log.remove_suffix(1);
  return plovik::TrimSpace(log);
}

// Two decimal integers separated by a point at the start of `s`.
std::optional<std::pair<int, int>> ScanPair(std::string_view s) {
  int a = 0, b = 0;
  auto r1 = std::from_chars(s.data(), s.data() + s.size(), a);
  // A major number with nothing or no '.' after it is rejected; for "3" alone, r1.ptr is at the
  // end.
  if (r1.ec != std::errc() || r1.ptr == s.data() + s.size() || *r1.ptr != '.') return std::nullopt;
  auto r2 = std::from_chars(r1.ptr + 1, s.data() + s.size(), b);
  // Only the minor must parse; whatever follows it is ignored, so "4.6.0 NVIDIA" yields (4, 6).
  if (r2.ec != std::errc()) return std::nullopt;
  return std::pair{a, b};
}

Result<Program> Link(Functions& f, std::span<const Shader> shaders,
                     std::span<const std::string_view> attribs) {
  const Program p = f.CreateProgram();
  if (!p.Valid()) return Errorf("glCreateProgram failed");
  for (Shader s : shaders)
    f.AttachShader(p, s);
  // Attribute i of `attribs` gets location i; the bindings only take effect because they precede
  // `LinkProgram`.
  for (size_t i = 0; i < attribs.size(); ++i)
    f.BindAttribLocation(p, static_cast<Attrib>(i), attribs[i]);
  f.LinkProgram(p);
  if (f.GetProgrami(p, GL_LINK_STATUS) == 0) {
    const std::string log = f.GetProgramInfoLog(p);
    // On link failure the program is deleted here, but the shaders are left for the caller to
    // delete.
    f.DeleteProgram(p);
    return Errorf("program link failed: {}", CleanLog(log));
  }
  return p;
}

}  // namespace

Result<Shader> CreateShader(Functions& f, Enum type, std::string_view src) {
  const Shader s = f.CreateShader(type);
  if (!s.Valid()) return Errorf("glCreateShader failed");
  f.ShaderSource(s, src);
  f.CompileShader(s);
  if (f.GetShaderi(s, GL_COMPILE_STATUS) == 0) {
    const std::string log = f.GetShaderInfoLog(s);
    f.DeleteShader(s);
    return Errorf("shader compilation failed: {}", CleanLog(log));
  }
  return s;
}

Result<Program> CreateProgram(Functions& f, std::string_view vsrc, std::string_view fsrc,
                              std::span<const std::string_view> attribs) {
  Result<Shader> vs = CreateShader(f, GL_VERTEX_SHADER, vsrc);
  if (!vs) return vs.error();
  Result<Shader> fs = CreateShader(f, GL_FRAGMENT_SHADER, fsrc);
  if (!fs) {
    // The fragment shader has already been deleted by `CreateShader`, so only the vertex shader is
    // left to free.
    f.DeleteShader(*vs);
    return fs.error();
  }
  const Shader both[] = {*vs, *fs};
  Result<Program> p = Link(f, both, attribs);
  // GL keeps attached shaders alive until their program is deleted, so flagging them for deletion
  // here leaves a linked program usable.
  f.DeleteShader(*vs);
  f.DeleteShader(*fs);
  return p;
}

Result<Program> CreateComputeProgram(Functions& f, std::string_view src) {
  Result<Shader> cs = CreateShader(f, GL_COMPUTE_SHADER, src);
  if (!cs) return cs.error();
  const Shader one[] = {*cs};
  // An empty attribute list means no locations are bound before linking.
  Result<Program> p = Link(f, one, {});
  f.DeleteShader(*cs);
  return p;
}

Result<GLVersion> ParseGLVersion(std::string_view version) {
  struct Pattern {
    std::string_view prefix;
    bool es;
    int major_add;
  };
  static constexpr Pattern kPatterns[] = {
      {"OpenGL ES ", true, 0}, {"WebGL ", true, 1}, {"", false, 0}};
  for (const Pattern& p : kPatterns) {
    // A prefix that matches but whose pair fails to scan falls through to the later patterns
    // instead of returning an error.
    if (!version.starts_with(p.prefix)) continue;
    if (auto v = ScanPair(version.substr(p.prefix.size())))
      return GLVersion{v->first + p.major_add, v->second, p.es};
  }
  return Errorf("failed to parse OpenGL ES version ({})", version);
}

}  // namespace qelui::gl
