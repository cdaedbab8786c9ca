// `Functions`: the OpenGL ES entry points resolved at run time from libGLESv2, with one
// thin wrapper per GL call converting the toolkit's handle types. Nothing links the GL
// library; the libraries opened stay loaded for the life of the process. A table belongs
// to one GL device and is used only on the thread that has its context current.
#ifndef PLOVIK_QELUI_INTERNAL_GL_FUNCTIONS_H_
#define PLOVIK_QELUI_INTERNAL_GL_FUNCTIONS_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "qelui/internal/gl/types.h"

// Only the types and constants: every entry point comes from the table.
// clang-format off
#ifndef GL_GLES_PROTOTYPES
#define GL_GLES_PROTOTYPES 0
#endif
#include <GLES3/gl32.h>
#include <GLES2/gl2ext.h>  // after the core header, whose types it uses
// clang-format on

namespace qelui::gl {

// The 73 OpenGL ES 2.0 entry points without which loading fails, in load order.
#define QELUI_GL_REQUIRED(X)                                                             \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                             \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                                               \
  X(PFNGLBINDATTRIBLOCATIONPROC, glBindAttribLocation)                                   \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                   \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                         \
  X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                       \
  X(PFNGLBINDTEXTUREPROC, glBindTexture)                                                 \
  X(PFNGLBLENDEQUATIONPROC, glBlendEquation)                                             \
  X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                     \
  X(PFNGLBUFFERDATAPROC, glBufferData)                                                   \
  X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                                             \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                           \
  X(PFNGLCLEARPROC, glClear)                                                             \
  X(PFNGLCLEARCOLORPROC, glClearColor)                                                   \
  X(PFNGLCLEARDEPTHFPROC, glClearDepthf)                                                 \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                                             \
  X(PFNGLCOPYTEXSUBIMAGE2DPROC, glCopyTexSubImage2D)                                     \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                             \
  X(PFNGLCREATESHADERPROC, glCreateShader)                                               \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                             \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                   \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                             \
  X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                 \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                                               \
  X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                                           \
  X(PFNGLDEPTHFUNCPROC, glDepthFunc)                                                     \
  X(PFNGLDEPTHMASKPROC, glDepthMask)                                                     \
  X(PFNGLDISABLEPROC, glDisable)                                                         \
  X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray)                       \
  X(PFNGLDRAWARRAYSPROC, glDrawArrays)                                                   \
  X(PFNGLDRAWELEMENTSPROC, glDrawElements)                                               \
  X(PFNGLENABLEPROC, glEnable)                                                           \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                         \
  X(PFNGLFINISHPROC, glFinish)                                                           \
  X(PFNGLFLUSHPROC, glFlush)                                                             \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)                         \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                               \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                   \
  X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                                           \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                         \
  X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                       \
  X(PFNGLGENTEXTURESPROC, glGenTextures)                                                 \
  X(PFNGLGETERRORPROC, glGetError)                                                       \
  X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, glGetFramebufferAttachmentParameteriv) \
  X(PFNGLGETINTEGERVPROC, glGetIntegerv)                                                 \
  X(PFNGLGETFLOATVPROC, glGetFloatv)                                                     \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                               \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                     \
  X(PFNGLGETRENDERBUFFERPARAMETERIVPROC, glGetRenderbufferParameteriv)                   \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                 \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                       \
  X(PFNGLGETSTRINGPROC, glGetString)                                                     \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                   \
  X(PFNGLGETVERTEXATTRIBIVPROC, glGetVertexAttribiv)                                     \
  X(PFNGLGETVERTEXATTRIBPOINTERVPROC, glGetVertexAttribPointerv)                         \
  X(PFNGLISENABLEDPROC, glIsEnabled)                                                     \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                 \
  X(PFNGLPIXELSTOREIPROC, glPixelStorei)                                                 \
  X(PFNGLREADPIXELSPROC, glReadPixels)                                                   \
  X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                 \
  X(PFNGLSCISSORPROC, glScissor)                                                         \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                                               \
  X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                                   \
  X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                                             \
  X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                                             \
  X(PFNGLUNIFORM1FPROC, glUniform1f)                                                     \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                                                     \
  X(PFNGLUNIFORM2FPROC, glUniform2f)                                                     \
  X(PFNGLUNIFORM3FPROC, glUniform3f)                                                     \
  X(PFNGLUNIFORM4FPROC, glUniform4f)                                                     \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                   \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                 \
  X(PFNGLVIEWPORTPROC, glViewport)

// Entry points of OpenGL ES 3.0 and 3.1 and of extensions, used when present. The third
// column is a fallback name tried only when the first is missing (nullptr: none).
#define QELUI_GL_OPTIONAL(X)                                                            \
  X(PFNGLBINDBUFFERBASEPROC, glBindBufferBase, nullptr)                                 \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray, nullptr)                               \
  X(PFNGLGETINTEGERI_VPROC, glGetIntegeri_v, nullptr)                                   \
  X(PFNGLGETUNIFORMBLOCKINDEXPROC, glGetUniformBlockIndex, nullptr)                     \
  X(PFNGLUNIFORMBLOCKBINDINGPROC, glUniformBlockBinding, nullptr)                       \
  X(PFNGLINVALIDATEFRAMEBUFFERPROC, glInvalidateFramebuffer, "glDiscardFramebufferEXT") \
  X(PFNGLGETSTRINGIPROC, glGetStringi, nullptr)                                         \
  X(PFNGLBEGINQUERYPROC, glBeginQuery, "glBeginQueryEXT")                               \
  X(PFNGLDELETEQUERIESPROC, glDeleteQueries, "glDeleteQueriesEXT")                      \
  X(PFNGLENDQUERYPROC, glEndQuery, "glEndQueryEXT")                                     \
  X(PFNGLGENQUERIESPROC, glGenQueries, "glGenQueriesEXT")                               \
  X(PFNGLGETQUERYOBJECTUIVPROC, glGetQueryObjectuiv, "glGetQueryObjectuivEXT")          \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays, nullptr)                         \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays, nullptr)                               \
  X(PFNGLMEMORYBARRIERPROC, glMemoryBarrier, nullptr)                                   \
  X(PFNGLDISPATCHCOMPUTEPROC, glDispatchCompute, nullptr)                               \
  X(PFNGLMAPBUFFERRANGEPROC, glMapBufferRange, nullptr)                                 \
  X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer, nullptr)                                       \
  X(PFNGLBINDIMAGETEXTUREPROC, glBindImageTexture, nullptr)                             \
  X(PFNGLTEXSTORAGE2DPROC, glTexStorage2D, nullptr)                                     \
  X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer, nullptr)                               \
  X(PFNGLGETPROGRAMBINARYPROC, glGetProgramBinary, nullptr)                             \
  X(PFNGLDISCARDFRAMEBUFFEREXTPROC, glDiscardFramebufferEXT, nullptr)                   \
  X(PFNGLBEGINQUERYEXTPROC, glBeginQueryEXT, nullptr)                                   \
  X(PFNGLDELETEQUERIESEXTPROC, glDeleteQueriesEXT, nullptr)                             \
  X(PFNGLENDQUERYEXTPROC, glEndQueryEXT, nullptr)                                       \
  X(PFNGLGENQUERIESEXTPROC, glGenQueriesEXT, nullptr)                                   \
  X(PFNGLGETQUERYOBJECTUIVEXTPROC, glGetQueryObjectuivEXT, nullptr)

// A function-pointer table with one field per row of the two X-macro lists, plus typed wrappers
// over it. The wrappers defined in this header call required pointers directly, because `LoadFrom`
// returns an error unless all of them are set. Wrappers over optional pointers are defined out of
// line; most check the pointer with `Need`, and invalidation skips the call instead. Copying a
// table copies its pointers, and `RestrictToES2` edits only the table it is called on.
class Functions {
 public:
  // Resolves the entry points from "libGLESv2.so.3.0" and "libGLESv2.so.2" (each one
  // that opens; the first that has a symbol wins). `context` must be null: a context is
  // a programming error ("non-nil context"). Errors: "gl: no OpenGL implementation could
  // be loaded (tried [...])", "gl: failed to load symbol \"<name>\"" (the last missing
  // required one).
  static plovik::Result<Functions> New(const void* context, bool es);
  // The same from the libraries `names`, for tests.
  static plovik::Result<Functions> LoadFrom(std::span<const char* const> names);

  // Fits the table to an OpenGL ES 2 context: the library exports the ES 3 entry points
  // whatever the context, but calling them there is an error. Framebuffer invalidation
  // and queries switch to their extension forms (when the extensions are offered), and
  // the ES 3 only entry points are cleared.
  void RestrictToES2(bool has_discard_framebuffer, bool has_disjoint_timer_query);

// The variadic tail swallows the fallback column of the optional list, so one macro declares the
// fields for both lists, each starting null.
#define QELUI_GL_FIELD(type, name, ...) type name = nullptr;
  QELUI_GL_REQUIRED(QELUI_GL_FIELD)
  QELUI_GL_OPTIONAL(QELUI_GL_FIELD)
#undef QELUI_GL_FIELD

  void ActiveTexture(Enum t) {
    // Takes the unit enum itself, GL_TEXTURE0 + n, not n.
    glActiveTexture(t);
  }
  void AttachShader(Program p, Shader s) {
    // Unwraps the raw names from the handle types through `.V`, as every wrapper here does.
    glAttachShader(p.V, s.V);
  }
  // Uses glBeginQuery or its EXT pointer. It aborts if the table has neither, including after
  // RestrictToES2 without the timer query extension.
  void BeginQuery(Enum target, Query q);
  // Follows the same pointer rules as BeginQuery.
  void EndQuery(Enum target);
  // The name is copied so that it gains a terminating NUL.
  void BindAttribLocation(Program p, Attrib a, std::string_view name);
  void BindBuffer(Enum target, Buffer b) {
    glBindBuffer(target, b.V);
  }
  // ES 3 only, so it aborts after RestrictToES2. `index` is converted to an unsigned binding
  // point.
  void BindBufferBase(Enum target, int index, Buffer b);
  // Name 0 selects the default framebuffer.
  void BindFramebuffer(Enum target, Framebuffer f) {
    glBindFramebuffer(target, f.V);
  }
  void BindTexture(Enum target, Texture t) {
    glBindTexture(target, t.V);
  }
  // ES 3 only; aborts when the pointer is null.
  void BindVertexArray(VertexArray a);
  // ES 3.1 image binding. `layered` maps to GL_TRUE or GL_FALSE; aborts when the pointer is null.
  void BindImageTexture(int unit, Texture t, int level, bool layered, int layer, Enum access,
                        Enum format);
  // Takes separate factors for colour and alpha, in GL's argument order.
  void BlendFuncSeparate(Enum src_rgb, Enum dst_rgb, Enum src_a, Enum dst_a) {
    glBlendFuncSeparate(src_rgb, dst_rgb, src_a, dst_a);
  }
  // `size` sets the store size. A non-empty `data` is read for `size` bytes, so it must hold at
  // least that many.
  void BufferData(Enum target, int size, Enum usage, std::span<const uint8_t> data);
  // Writes `src.size()` bytes at byte `offset` into the existing store of the bound buffer.
  void BufferSubData(Enum target, int offset, std::span<const uint8_t> src);
  // Returns GL's status enum for the framebuffer bound to `target`; GL_FRAMEBUFFER_COMPLETE means
  // it can be used.
  Enum CheckFramebufferStatus(Enum target) {
    return glCheckFramebufferStatus(target);
  }
  void Clear(Enum mask) {
    glClear(mask);
  }
  // Sets the value that later Clear calls write; it does not clear anything itself.
  void ClearColor(float r, float g, float b, float a) {
    glClearColor(r, g, b, a);
  }
  void CompileShader(Shader s) {
    glCompileShader(s.V);
  }
  // Copies from the read framebuffer at (x, y) into the bound texture at (xoff, yoff).
  void CopyTexSubImage2D(Enum target, int level, int xoff, int yoff, int x, int y, int width,
                         int height) {
    glCopyTexSubImage2D(target, level, xoff, yoff, x, y, width, height);
  }
  // Generates one name; GL creates the object itself when the name is first bound.
  Buffer CreateBuffer();
  Framebuffer CreateFramebuffer();
  Program CreateProgram() {
    // A returned name of 0 means creation failed.
    return Program{glCreateProgram()};
  }
  // Aborts when no query entry point was loaded.
  Query CreateQuery();
  Shader CreateShader(Enum type) {
    // A name of 0 means the shader type was rejected or creation failed.
    return Shader{glCreateShader(type)};
  }
  Texture CreateTexture();
  // ES 3 only; aborts when the pointer is null.
  VertexArray CreateVertexArray();
  // Each Delete wrapper passes the address of the handle's name as a one-element array.
  void DeleteBuffer(Buffer b);
  void DeleteFramebuffer(Framebuffer f);
  void DeleteProgram(Program p) {
    glDeleteProgram(p.V);
  }
  void DeleteQuery(Query q);
  void DeleteShader(Shader s) {
    glDeleteShader(s.V);
  }
  void DeleteTexture(Texture t);
  // ES 3 only; aborts when the pointer is null.
  void DeleteVertexArray(VertexArray a);
  // `cap` is a GL capability enum such as GL_BLEND.
  void Disable(Enum cap) {
    glDisable(cap);
  }
  void Enable(Enum cap) {
    glEnable(cap);
  }
  void DisableVertexAttribArray(Attrib a) {
    glDisableVertexAttribArray(a);
  }
  // An attribute reads from its array only while its array is enabled.
  void EnableVertexAttribArray(Attrib a) {
    glEnableVertexAttribArray(a);
  }
  // The group counts are converted to unsigned; aborts when compute is not available.
  void DispatchCompute(int x, int y, int z);
  void DrawArrays(Enum mode, int first, int count) {
    glDrawArrays(mode, first, count);
  }
  // `offset` is a byte offset into the bound element array buffer, not a client pointer.
  void DrawElements(Enum mode, int count, Enum type, int offset);
  // `level` is the mip level attached; 0 is the base image.
  void FramebufferTexture2D(Enum target, Enum attachment, Enum tex_target, Texture t, int level) {
    glFramebufferTexture2D(target, attachment, tex_target, t.V, level);
  }
  // Builds every mip level below the base image of the texture bound to `target`.
  void GenerateMipmap(Enum target) {
    glGenerateMipmap(target);
  }
  // Returns and clears one recorded error flag; it returns GL_NO_ERROR once none remain.
  Enum GetError() {
    return glGetError();
  }
  // The out-of-line version reads into four slots, so parameters with several values do not
  // overrun.
  int GetInteger(Enum pname);
  int GetIntegeri(Enum pname, int index);
  // Returns all four values, such as GL_VIEWPORT's x, y, width and height.
  std::array<int, 4> GetInteger4(Enum pname);
  std::array<float, 4> GetFloat4(Enum pname);
  // Reads a binding such as GL_TEXTURE_BINDING_2D and converts the signed integer to an object
  // name.
  Object GetBinding(Enum pname) {
    return Object{static_cast<uint32_t>(GetInteger(pname))};
  }
  // Goes through GetIntegeri, so it is ES 3 only and aborts when the indexed query is missing.
  Object GetBindingi(Enum pname, int index) {
    return Object{static_cast<uint32_t>(GetIntegeri(pname, index))};
  }
  int GetProgrami(Program p, Enum pname);
  int GetShaderi(Shader s, Enum pname);
  int GetFramebufferAttachmentParameteri(Enum target, Enum attachment, Enum pname);
  int GetVertexAttrib(int index, Enum pname);
  // For attribute parameters whose value is a buffer name, such as the array buffer binding.
  Object GetVertexAttribBinding(int index, Enum pname) {
    return Object{static_cast<uint32_t>(GetVertexAttrib(index, pname))};
  }
  // When a buffer is bound, the value is the byte offset set by VertexAttribPointer.
  uintptr_t GetVertexAttribPointer(int index, Enum pname);
  // Aborts when no query entry point was loaded.
  uint32_t GetQueryObjectuiv(Query q, Enum pname);
  // Both log readers return an empty string when GL reports no log.
  std::string GetProgramInfoLog(Program p);
  std::string GetShaderInfoLog(Shader s);
  std::string GetString(Enum pname);
  // The result holds -1 when `name` is not an active uniform of `p`.
  Uniform GetUniformLocation(Program p, std::string_view name);
  // A no-op when the table has no invalidation pointer.
  void InvalidateFramebuffer(Enum target, Enum attachment);
  // Only GL_TRUE counts as enabled.
  bool IsEnabled(Enum cap) {
    return glIsEnabled(cap) == GL_TRUE;
  }
  void LinkProgram(Program p) {
    glLinkProgram(p.V);
  }
  // The span covers `length` bytes of mapped memory and is valid until UnmapBuffer. It is empty
  // when mapping fails; aborts when the entry point is missing.
  std::span<uint8_t> MapBufferRange(Enum target, int offset, int length, Enum access);
  void MemoryBarrier(Enum barriers);
  // Sets pixel transfer parameters, such as row alignment, for later reads and uploads.
  void PixelStorei(Enum pname, int v) {
    glPixelStorei(pname, v);
  }
  // `dst` must hold width × height pixels in `format` and `type`; only its pointer is passed to
  // GL.
  void ReadPixels(int x, int y, int width, int height, Enum format, Enum type,
                  std::span<uint8_t> dst) {
    glReadPixels(x, y, width, height, format, type, dst.data());
  }
  void ShaderSource(Shader s, std::string_view src);
  // Passes border 0 and null data, so it only allocates storage; the contents are undefined until
  // written or rendered.
  void TexImage2D(Enum target, int level, Enum internal_format, int width, int height, Enum format,
                  Enum type) {
    glTexImage2D(target, level, static_cast<GLint>(internal_format), width, height, 0, format, type,
                 nullptr);
  }
  void TexParameteri(Enum target, Enum pname, int v) {
    glTexParameteri(target, pname, v);
  }
  // ES 3 immutable storage; aborts when the pointer is null.
  void TexStorage2D(Enum target, int levels, Enum internal_format, int width, int height);
  // `data` must cover the whole region in `format` and `type`; only its pointer is passed.
  void TexSubImage2D(Enum target, int level, int x, int y, int width, int height, Enum format,
                     Enum type, std::span<const uint8_t> data) {
    glTexSubImage2D(target, level, x, y, width, height, format, type, data.data());
  }
  // Each Uniform setter writes to the program currently in use.
  void Uniform1f(Uniform u, float v) {
    glUniform1f(u.V, v);
  }
  void Uniform2f(Uniform u, float v0, float v1) {
    glUniform2f(u.V, v0, v1);
  }
  void Uniform3f(Uniform u, float v0, float v1, float v2) {
    glUniform3f(u.V, v0, v1, v2);
  }
  void Uniform4f(Uniform u, float v0, float v1, float v2, float v3) {
    glUniform4f(u.V, v0, v1, v2, v3);
  }
  // For sampler uniforms the value is a texture unit number, not a GL_TEXTURE0 enum.
  void Uniform1i(Uniform u, int v) {
    glUniform1i(u.V, v);
  }
  // Returns false when GL reports that the store was lost while mapped; aborts when the entry
  // point is missing.
  bool UnmapBuffer(Enum target);
  // Program 0 leaves no program in use.
  void UseProgram(Program p) {
    glUseProgram(p.V);
  }
  // `offset` is a byte offset into the bound array buffer; `normalized` maps to GL_TRUE or
  // GL_FALSE.
  void VertexAttribPointer(Attrib a, int size, Enum type, bool normalized, int stride, int offset);
  // Maps clip space onto the rectangle at (x, y) in framebuffer pixels, measured from the
  // bottom-left corner.
  void Viewport(int x, int y, int width, int height) {
    glViewport(x, y, width, height);
  }
};

}  // namespace qelui::gl

#endif  // PLOVIK_QELUI_INTERNAL_GL_FUNCTIONS_H_
