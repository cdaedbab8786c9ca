/*
 * Creates a surfaceless OpenGL ES context through EGL and gives tests offscreen render targets
 * they can read back and save as PNG. `Open` builds the `Impl`, makes the context current on the
 * calling thread and resolves the GL entry points it uses through eglGetProcAddress, so the helper
 * does not link against the GL library. `NewTarget`, `DeleteTarget` and `ReadTarget` each run
 * under a `Restore` guard, so the framebuffer and texture bindings of the code under test are back
 * in place when they return. `ReadTarget` returns rows top first, which is the order `WritePNG`
 * writes them in.
 */
#include "qelui/internal/egl/testing/headless.h"

#include <png.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>

#include <EGL/egl.h>
#include <EGL/eglext.h>

// The header then supplies only types and constants; every GL call in this file goes through a
// pointer held in `Impl`.
#define GL_GLES_PROTOTYPES 0
#include <GLES2/gl2.h>

#include "base/handle.h"

namespace qelui::egl::testing {

using plovik::Errorf;

// Holds the display, the context and the GL entry points this helper calls. `Open` resolves all of
// them except `GetAttachment`, which `DeleteTarget` resolves each time it runs.
struct HeadlessContext::Impl {
  EGLDisplay dpy = EGL_NO_DISPLAY;
  EGLContext ctx = EGL_NO_CONTEXT;
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
  PFNGLGENTEXTURESPROC GenTextures = nullptr;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
  PFNGLBINDTEXTUREPROC BindTexture = nullptr;
  PFNGLTEXIMAGE2DPROC TexImage2D = nullptr;
  PFNGLTEXPARAMETERIPROC TexParameteri = nullptr;
  PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D = nullptr;
  PFNGLREADPIXELSPROC ReadPixels = nullptr;
  PFNGLFINISHPROC Finish = nullptr;
  PFNGLGETSTRINGPROC GetString = nullptr;
  PFNGLCLEARCOLORPROC ClearColor = nullptr;
  PFNGLCLEARPROC Clear = nullptr;
  PFNGLGETINTEGERVPROC GetIntegerv = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
  PFNGLDELETETEXTURESPROC DeleteTextures = nullptr;
  PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC GetAttachment = nullptr;
};

namespace {

template <typename T>
void Load(T& fn, const char* name) {
  // Casts the address EGL reports for `name` to the pointer type of `fn`, so one template serves
  // every entry point.
  fn = reinterpret_cast<T>(eglGetProcAddress(name));
}

// The test's own GL calls must not disturb what the backend under test believes is
// bound, so every helper restores the bindings it changes.
struct Restore {
  HeadlessContext::Impl& i;
  // The bindings seen at construction, written back by the destructor. `DeleteTarget` edits `fbo`
  // so the guard does not rebind a framebuffer it has just deleted.
  GLint fbo = 0, tex = 0;
  explicit Restore(HeadlessContext::Impl& impl) : i(impl) {
    i.GetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
    i.GetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
  }
  ~Restore() {
    i.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(fbo));
    i.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex));
  }
};

}  // namespace

int HeadlessContext::WantedMajor() {
  const char* v = ::getenv("QELUI_TEST_GLES");
  // An unset variable, and any value other than exactly "2", selects 3.
  return v != nullptr && std::strcmp(v, "2") == 0 ? 2 : 3;
}

plovik::Result<std::unique_ptr<HeadlessContext>> HeadlessContext::Open(int es_major) {
  // The last argument 0 tells setenv to keep a value the caller has already set.
  if (es_major == 2) ::setenv("MESA_GLES_VERSION_OVERRIDE", "2.0", 0);
  auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_display == nullptr) return Errorf("egl: eglGetPlatformDisplayEXT missing");
  // On any error return below `h` is destroyed, and its destructor releases whatever context was
  // created up to that point.
  auto h = std::make_unique<HeadlessContext>();
  h->impl_ = std::make_unique<Impl>();
  Impl& i = *h->impl_;
  // The surfaceless platform has no window or pbuffer, so the context is made current with no
  // surfaces and renders only into framebuffer objects.
  i.dpy = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (i.dpy == EGL_NO_DISPLAY) return Errorf("egl: eglGetPlatformDisplayEXT: {:#x}", eglGetError());
  if (!eglInitialize(i.dpy, nullptr, nullptr))
    return Errorf("egl: eglInitialize: {:#x}", eglGetError());
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return Errorf("egl: eglBindAPI: {:#x}", eglGetError());
  const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, es_major, EGL_NONE};
  // EGL_NO_CONFIG_KHR creates the context without choosing a config; no surface is ever bound to
  // it.
  i.ctx = eglCreateContext(i.dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
  if (i.ctx == EGL_NO_CONTEXT) return Errorf("egl: eglCreateContext: {:#x}", eglGetError());
  if (!eglMakeCurrent(i.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, i.ctx))
    return Errorf("egl: eglMakeCurrent: {:#x}", eglGetError());
  Load(i.GenFramebuffers, "glGenFramebuffers");
  Load(i.GenTextures, "glGenTextures");
  Load(i.BindFramebuffer, "glBindFramebuffer");
  Load(i.BindTexture, "glBindTexture");
  Load(i.TexImage2D, "glTexImage2D");
  Load(i.TexParameteri, "glTexParameteri");
  Load(i.FramebufferTexture2D, "glFramebufferTexture2D");
  Load(i.ReadPixels, "glReadPixels");
  Load(i.Finish, "glFinish");
  Load(i.GetString, "glGetString");
  Load(i.ClearColor, "glClearColor");
  Load(i.Clear, "glClear");
  Load(i.GetIntegerv, "glGetIntegerv");
  Load(i.DeleteFramebuffers, "glDeleteFramebuffers");
  Load(i.DeleteTextures, "glDeleteTextures");
  // Needs a current context, which is why it comes after eglMakeCurrent.
  h->version_ = reinterpret_cast<const char*>(i.GetString(GL_VERSION));
  const std::string want = "OpenGL ES " + std::to_string(es_major) + ".";
  // rfind at position 0 is a prefix test. For es_major 3, "OpenGL ES 3.2 ..." passes and "OpenGL
  // ES 2.0 ..." fails.
  if (h->version_.rfind(want, 0) != 0)
    return Errorf("egl: wanted OpenGL ES {}, got {}", es_major, h->version_);
  h->es_major_ = es_major;
  return h;
}

HeadlessContext::~HeadlessContext() {
  // Only a default-constructed object has no `impl_`. Otherwise the context is unbound from this
  // thread before it is destroyed.
  if (!impl_) return;
  eglMakeCurrent(impl_->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (impl_->ctx != EGL_NO_CONTEXT) eglDestroyContext(impl_->dpy, impl_->ctx);
  // The display stays initialised: other contexts of the process may share it.
}

// Creates the texture first, then a framebuffer that uses it as colour attachment 0. The
// framebuffer name is the only handle callers keep; the texture is found again through the
// attachment.
unsigned HeadlessContext::NewTarget(int w, int h) {
  Impl& i = *impl_;
  Restore keep(i);
  GLuint tex = 0, fbo = 0;
  i.GenTextures(1, &tex);
  i.BindTexture(GL_TEXTURE_2D, tex);
  // Nearest filtering without mipmaps keeps the single-level texture complete.
  i.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  i.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // A null data pointer allocates w × h RGBA8 storage without uploading anything.
  i.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  i.GenFramebuffers(1, &fbo);
  i.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  i.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  return fbo;
}

void HeadlessContext::DeleteTarget(unsigned fbo) {
  Impl& i = *impl_;
  Restore keep(i);
  i.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  GLint tex = 0;
  Load(i.GetAttachment, "glGetFramebufferAttachmentParameteriv");
  // Reads the texture name back from the attachment, so that the caller only has to keep the
  // framebuffer name.
  i.GetAttachment(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                  &tex);
  i.BindFramebuffer(GL_FRAMEBUFFER, 0);
  i.DeleteFramebuffers(1, &fbo);
  const GLuint t = static_cast<GLuint>(tex);
  i.DeleteTextures(1, &t);
  // If the caller had this framebuffer bound, the guard restores 0 instead of the deleted name.
  keep.fbo = keep.fbo == static_cast<GLint>(fbo) ? 0 : keep.fbo;
}

std::vector<uint8_t> HeadlessContext::ReadTarget(unsigned fbo, int w, int h) {
  Impl& i = *impl_;
  Restore keep(i);
  i.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  // Holds w × h pixels of 4 bytes each. GL fills it with rows in bottom-first order, starting at
  // the window origin.
  std::vector<uint8_t> bottom_up(static_cast<size_t>(w * h * 4));
  i.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  std::vector<uint8_t> out(bottom_up.size());
  const size_t row = static_cast<size_t>(w) * 4;
  // Reverses the row order. For h = 3, output row 0 comes from read row 2 and output row 2 from
  // read row 0.
  for (int y = 0; y < h; ++y)
    std::memcpy(&out[static_cast<size_t>(y) * row],
                &bottom_up[static_cast<size_t>(h - 1 - y) * row], row);
  return out;
}

void HeadlessContext::Finish() {
  impl_->Finish();
}

plovik::Status WritePNG(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h) {
  // Declared before the libpng structs, so the file is closed after they are destroyed, on every
  // return path.
  plovik::Unique<FILE, ::fclose> f(::fopen(path.c_str(), "wb"));
  if (!f) return plovik::ErrnoError("png: " + path, errno);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  // A failed png_create_write_struct leaves `png` null; that case falls into the out-of-memory
  // branch as well.
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return Errorf("png: {}: out of memory", path);
  }
  // libpng reports write errors by longjmp back to this point. The branch frees both structs, and
  // `f` closes the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Errorf("png: {}: write failed", path);
  }
  png_init_io(png, f.get());
  // Sets 8 bits per channel RGBA, so each row is w × 4 bytes taken straight from `rgba`, top row
  // first.
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y)
    png_write_row(png, &rgba[static_cast<size_t>(y) * static_cast<size_t>(w) * 4]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return {};
}

}  // namespace qelui::egl::testing
