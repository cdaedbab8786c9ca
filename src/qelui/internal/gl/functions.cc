/*
 * Loads the OpenGL ES libraries at run time and fills a `Functions` table with entry points looked
 * up by name. `OpenOnce` opens each distinct list of library names once and keeps the result in a
 * process-wide cache that is never torn down. `Lookup` searches those libraries in list order, and
 * `LoadFrom` fills the required and optional pointers through the X-macro lists in the header. The
 * out-of-line wrappers convert handle types and pass ES 3 or extension pointers through `Need`,
 * which ends the process with a fatal error when a pointer is null.
 */
#include "qelui/internal/gl/functions.h"

#include <memory>
#include <new>
#include <vector>

#include "base/check.h"
#include "base/dynlib.h"

namespace qelui::gl {
namespace {

using plovik::Result;

// Tried in this order; `Lookup` prefers a symbol from the earlier library.
constexpr const char* kLibraries[] = {"libGLESv2.so.3.0", "libGLESv2.so.2"};

// The opened libraries of each name list stay loaded for the life of the process: a
// table's entry points must never dangle, and tearing GL down at exit buys nothing.
struct LoadedLibs {
  // Only the libraries that opened; empty when none of the names could be opened.
  std::vector<plovik::DynLib> libs;
};

// Finds the cache slot for this exact name list, or creates one. A new list opens each name and is
// cached even when nothing opened, so a failed list is not retried.
LoadedLibs& OpenOnce(std::span<const char* const> names) {
  struct Slot {
    std::vector<const char*> names;
    LoadedLibs loaded;
  };
  // Never destroyed, see above.
  alignas(std::vector<std::unique_ptr<Slot>>) static unsigned char
      storage[sizeof(std::vector<std::unique_ptr<Slot>>)];
  // Built with placement new into static storage and never destroyed, so no exit-time destructor
  // closes the libraries.
  static auto* slots = ::new (storage) std::vector<std::unique_ptr<Slot>>();
  for (auto& s : *slots) {
    // Compares string contents in order, so ["a","b"] and ["b","a"] get separate slots.
    if (std::equal(s->names.begin(), s->names.end(), names.begin(), names.end(),
                   [](const char* a, const char* b) { return std::string_view(a) == b; }))
      return s->loaded;
  }
  // Slots live behind unique_ptr, so a reference returned earlier stays valid when a later
  // push_back reallocates the vector.
  auto slot = std::make_unique<Slot>();
  slot->names.assign(names.begin(), names.end());
  for (const char* n : names) {
    // A name that fails to open is skipped without an error.
    if (Result<plovik::DynLib> lib = plovik::DynLib::Open({n}))
      slot->loaded.libs.push_back(std::move(*lib));
  }
  slots->push_back(std::move(slot));
  return slots->back()->loaded;
}

// The first library in list order that exports `name` wins; the result is null when none does.
void* Lookup(const LoadedLibs& l, const char* name) {
  for (const plovik::DynLib& lib : l.libs) {
    if (void* p = lib.Raw(name)) return p;
  }
  return nullptr;
}

template <typename T>
T Need(T fn, const char* name) {
  // Guards pointers that may legitimately be null. Calling a missing one aborts with its name
  // instead of jumping through a null pointer.
  if (fn == nullptr) [[unlikely]]
    plovik::internal::Fatal("gl: entry point not available: ", name);
  return fn;
}

}  // namespace

Result<Functions> Functions::New(const void* context, bool /*es*/) {
  // The `es` flag is ignored; the same library list serves both cases.
  PLOVIK_CHECK(context == nullptr, "non-nil context");
  return LoadFrom(kLibraries);
}

Result<Functions> Functions::LoadFrom(std::span<const char* const> names) {
  const LoadedLibs& libs = OpenOnce(names);
  // When no library opened, the error lists every name tried, each quoted and separated by spaces.
  if (libs.libs.empty()) {
    std::string tried;
    for (const char* n : names) {
      if (!tried.empty()) tried += ' ';
      tried += fmt::format("{:?}", std::string_view(n));
    }
    return plovik::Errorf("gl: no OpenGL implementation could be loaded (tried [{}])", tried);
  }
  Functions f;
  std::optional<plovik::Error> err;
// Each missing required symbol overwrites `err`, so loading continues and the error names the last
// missing one in list order.
#define QELUI_GL_LOAD_REQUIRED(type, name)              \
  f.name = reinterpret_cast<type>(Lookup(libs, #name)); \
  if (f.name == nullptr)                                \
    err = plovik::Errorf("gl: failed to load symbol {:?}", std::string_view(#name));
  // Optional entry points are loaded after this whatever the outcome. A missing one stays null, or
  // takes the pointer of its fallback name, as when glInvalidateFramebuffer falls back to
  // glDiscardFramebufferEXT.
  QELUI_GL_REQUIRED(QELUI_GL_LOAD_REQUIRED)
#undef QELUI_GL_LOAD_REQUIRED
#define QELUI_GL_LOAD_OPTIONAL(type, name, fallback)    \
  f.name = reinterpret_cast<type>(Lookup(libs, #name)); \
  if (f.name == nullptr && (fallback) != nullptr)       \
    f.name = reinterpret_cast<type>(Lookup(libs, static_cast<const char*>(fallback)));
  QELUI_GL_OPTIONAL(QELUI_GL_LOAD_OPTIONAL)
#undef QELUI_GL_LOAD_OPTIONAL
  if (err) return *err;
  // Reached only when every required pointer is non-null.
  return f;
}

// Afterwards the `Need`-checked wrappers abort for the cleared entry points. InvalidateFramebuffer
// becomes a no-op unless the discard extension is offered, and the query wrappers run on the EXT
// pointers.
void Functions::RestrictToES2(bool has_discard_framebuffer, bool has_disjoint_timer_query) {
  // The EXT forms have the same signatures as the core ones, so their pointers can be stored under
  // the core names.
  glInvalidateFramebuffer = has_discard_framebuffer ? glDiscardFramebufferEXT : nullptr;
  glBeginQuery = has_disjoint_timer_query ? glBeginQueryEXT : nullptr;
  glDeleteQueries = has_disjoint_timer_query ? glDeleteQueriesEXT : nullptr;
  glEndQuery = has_disjoint_timer_query ? glEndQueryEXT : nullptr;
  glGenQueries = has_disjoint_timer_query ? glGenQueriesEXT : nullptr;
  glGetQueryObjectuiv = has_disjoint_timer_query ? glGetQueryObjectuivEXT : nullptr;
  glBindBufferBase = nullptr;
  glBindVertexArray = nullptr;
  glGetIntegeri_v = nullptr;
  glGetUniformBlockIndex = nullptr;
  glUniformBlockBinding = nullptr;
  glGetStringi = nullptr;
  glDeleteVertexArrays = nullptr;
  glGenVertexArrays = nullptr;
  glMemoryBarrier = nullptr;
  glDispatchCompute = nullptr;
  glMapBufferRange = nullptr;
  glUnmapBuffer = nullptr;
  glBindImageTexture = nullptr;
  glTexStorage2D = nullptr;
  glBlitFramebuffer = nullptr;
  glGetProgramBinary = nullptr;
}

void Functions::BeginQuery(Enum target, Query q) {
  Need(glBeginQuery, "glBeginQuery")(target, q.V);
}
void Functions::EndQuery(Enum target) {
  Need(glEndQuery, "glEndQuery")(target);
}

void Functions::BindAttribLocation(Program p, Attrib a, std::string_view name) {
  // Copied into a std::string because GL needs a NUL-terminated name, which a string_view need not
  // have.
  const std::string n(name);
  glBindAttribLocation(p.V, a, n.c_str());
}

void Functions::BindBufferBase(Enum target, int index, Buffer b) {
  Need(glBindBufferBase, "glBindBufferBase")(target, static_cast<GLuint>(index), b.V);
}

void Functions::BindVertexArray(VertexArray a) {
  Need(glBindVertexArray, "glBindVertexArray")(a.V);
}

void Functions::BindImageTexture(int unit, Texture t, int level, bool layered, int layer,
                                 Enum access, Enum format) {
  Need(glBindImageTexture, "glBindImageTexture")(
      static_cast<GLuint>(unit), t.V, level, layered ? GL_TRUE : GL_FALSE, layer, access, format);
}

void Functions::BufferData(Enum target, int size, Enum usage, std::span<const uint8_t> data) {
  // An empty span passes null, so GL allocates `size` bytes without initialising them. `size` is
  // used as given, not taken from `data`.
  glBufferData(target, static_cast<GLsizeiptr>(size), data.empty() ? nullptr : data.data(), usage);
}

void Functions::BufferSubData(Enum target, int offset, std::span<const uint8_t> src) {
  glBufferSubData(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(src.size()),
                  src.data());
}

Buffer Functions::CreateBuffer() {
  GLuint n = 0;
  glGenBuffers(1, &n);
  return Buffer{n};
}

Framebuffer Functions::CreateFramebuffer() {
  GLuint n = 0;
  glGenFramebuffers(1, &n);
  return Framebuffer{n};
}

Query Functions::CreateQuery() {
  GLuint n = 0;
  Need(glGenQueries, "glGenQueries")(1, &n);
  return Query{n};
}

Texture Functions::CreateTexture() {
  GLuint n = 0;
  glGenTextures(1, &n);
  return Texture{n};
}

VertexArray Functions::CreateVertexArray() {
  GLuint n = 0;
  Need(glGenVertexArrays, "glGenVertexArrays")(1, &n);
  return VertexArray{n};
}

void Functions::DeleteBuffer(Buffer b) {
  glDeleteBuffers(1, &b.V);
}
void Functions::DeleteFramebuffer(Framebuffer f) {
  glDeleteFramebuffers(1, &f.V);
}
void Functions::DeleteQuery(Query q) {
  Need(glDeleteQueries, "glDeleteQueries")(1, &q.V);
}
void Functions::DeleteTexture(Texture t) {
  glDeleteTextures(1, &t.V);
}
void Functions::DeleteVertexArray(VertexArray a) {
  Need(glDeleteVertexArrays, "glDeleteVertexArrays")(1, &a.V);
}

void Functions::DispatchCompute(int x, int y, int z) {
  Need(glDispatchCompute, "glDispatchCompute")(static_cast<GLuint>(x), static_cast<GLuint>(y),
                                               static_cast<GLuint>(z));
}

void Functions::DrawElements(Enum mode, int count, Enum type, int offset) {
  // `offset` is a byte offset into the bound element array buffer, passed in the pointer argument
  // as GL expects.
  glDrawElements(mode, count, type, reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
}

int Functions::GetInteger(Enum pname) {
  // Four slots because some parameters return several values; only the first is returned.
  GLint v[4] = {};
  glGetIntegerv(pname, v);
  return v[0];
}

int Functions::GetIntegeri(Enum pname, int index) {
  GLint v[4] = {};
  Need(glGetIntegeri_v, "glGetIntegeri_v")(pname, static_cast<GLuint>(index), v);
  return v[0];
}

std::array<int, 4> Functions::GetInteger4(Enum pname) {
  GLint v[4] = {};
  glGetIntegerv(pname, v);
  return {v[0], v[1], v[2], v[3]};
}

std::array<float, 4> Functions::GetFloat4(Enum pname) {
  GLfloat v[4] = {};
  glGetFloatv(pname, v);
  return {v[0], v[1], v[2], v[3]};
}

int Functions::GetProgrami(Program p, Enum pname) {
  GLint v = 0;
  glGetProgramiv(p.V, pname, &v);
  return v;
}

int Functions::GetShaderi(Shader s, Enum pname) {
  GLint v = 0;
  glGetShaderiv(s.V, pname, &v);
  return v;
}

int Functions::GetFramebufferAttachmentParameteri(Enum target, Enum attachment, Enum pname) {
  GLint v = 0;
  glGetFramebufferAttachmentParameteriv(target, attachment, pname, &v);
  return v;
}

int Functions::GetVertexAttrib(int index, Enum pname) {
  GLint v[4] = {};
  glGetVertexAttribiv(static_cast<GLuint>(index), pname, v);
  return v[0];
}

uintptr_t Functions::GetVertexAttribPointer(int index, Enum pname) {
  void* p = nullptr;
  // Returns the attribute's pointer value as an integer.
  glGetVertexAttribPointerv(static_cast<GLuint>(index), pname, &p);
  return reinterpret_cast<uintptr_t>(p);
}

uint32_t Functions::GetQueryObjectuiv(Query q, Enum pname) {
  GLuint v = 0;
  Need(glGetQueryObjectuiv, "glGetQueryObjectuiv")(q.V, pname, &v);
  return v;
}

std::string Functions::GetProgramInfoLog(Program p) {
  const int n = GetProgrami(p, GL_INFO_LOG_LENGTH);
  // A zero or negative length yields an empty string without fetching the log.
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  glGetProgramInfoLog(p.V, n, nullptr, s.data());
  return s;
}

std::string Functions::GetShaderInfoLog(Shader sh) {
  const int n = GetShaderi(sh, GL_INFO_LOG_LENGTH);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  glGetShaderInfoLog(sh.V, n, nullptr, s.data());
  return s;
}

std::string Functions::GetString(Enum pname) {
  const GLubyte* s = glGetString(pname);
  // A null result from GL becomes an empty string.
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

Uniform Functions::GetUniformLocation(Program p, std::string_view name) {
  const std::string n(name);
  return Uniform{glGetUniformLocation(p.V, n.c_str())};
}

void Functions::InvalidateFramebuffer(Enum target, Enum attachment) {
  // A no-op when neither the core nor the EXT entry point is available.
  if (glInvalidateFramebuffer == nullptr) return;
  const GLenum a[1] = {attachment};
  glInvalidateFramebuffer(target, 1, a);
}

std::span<uint8_t> Functions::MapBufferRange(Enum target, int offset, int length, Enum access) {
  void* p = Need(glMapBufferRange, "glMapBufferRange")(target, static_cast<GLintptr>(offset),
                                                       static_cast<GLsizeiptr>(length), access);
  // A failed mapping returns an empty span.
  if (p == nullptr) return {};
  return {static_cast<uint8_t*>(p), static_cast<size_t>(length)};
}

void Functions::MemoryBarrier(Enum barriers) {
  Need(glMemoryBarrier, "glMemoryBarrier")(barriers);
}

void Functions::ShaderSource(Shader s, std::string_view src) {
  // Passes an explicit length, so `src` need not be NUL-terminated.
  const GLchar* text[1] = {src.data()};
  const GLint len[1] = {static_cast<GLint>(src.size())};
  glShaderSource(s.V, 1, text, len);
}

void Functions::TexStorage2D(Enum target, int levels, Enum internal_format, int width, int height) {
  Need(glTexStorage2D, "glTexStorage2D")(target, levels, internal_format, width, height);
}

bool Functions::UnmapBuffer(Enum target) {
  // GL_FALSE from GL means the buffer's contents became invalid while it was mapped.
  return Need(glUnmapBuffer, "glUnmapBuffer")(target) == GL_TRUE;
}

void Functions::VertexAttribPointer(Attrib a, int size, Enum type, bool normalized, int stride,
                                    int offset) {
  // `offset` is a byte offset into the bound array buffer, passed in the pointer argument.
  glVertexAttribPointer(a, size, type, normalized ? GL_TRUE : GL_FALSE, stride,
                        reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
}

}  // namespace qelui::gl
