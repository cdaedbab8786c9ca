// A surfaceless EGL context on Mesa's software rasteriser for GPU tests, tools and
// benchmarks, with render targets that behave like a window's linear framebuffer.
// Test-only: the window system owns the program's real EGL contexts.
#ifndef PLOVIK_QELUI_INTERNAL_EGL_TESTING_HEADLESS_H_
#define PLOVIK_QELUI_INTERNAL_EGL_TESTING_HEADLESS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace qelui::egl::testing {

class HeadlessContext {
 public:
  // Makes an OpenGL ES context of major version `es_major` (2 or 3) current on the
  // calling thread. Version 2 needs MESA_GLES_VERSION_OVERRIDE=2.0 before the process's
  // first context; it is set here when unset. Errors name the failing EGL call, or
  // "egl: wanted OpenGL ES <n>, got <version>".
  static plovik::Result<std::unique_ptr<HeadlessContext>> Open(int es_major);
  // The major version the tests should run with: QELUI_TEST_GLES, else 3.
  static int WantedMajor();
  HeadlessContext(const HeadlessContext&) = delete;
  HeadlessContext& operator=(const HeadlessContext&) = delete;
  ~HeadlessContext();

  // GL_VERSION of the context.
  const std::string& version() const { return version_; }
  int es_major() const { return es_major_; }

  // A framebuffer with a linear RGBA8 texture of `w` × `h`, cleared to transparent.
  unsigned NewTarget(int w, int h);
  void DeleteTarget(unsigned fbo);
  // The RGBA8 pixels of `fbo`, the top row first (GL stores the bottom row first).
  std::vector<uint8_t> ReadTarget(unsigned fbo, int w, int h);
  // Waits for the GL work issued so far.
  void Finish();

  struct Impl;
  // Use `Open`.
  HeadlessContext() = default;

 private:
  std::unique_ptr<Impl> impl_;
  std::string version_;
  int es_major_ = 0;
};

// Writes RGBA8 pixels (top row first) as a PNG file. Errors: "png: <path>: <what>".
plovik::Status WritePNG(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h);

}  // namespace qelui::egl::testing

#endif  // PLOVIK_QELUI_INTERNAL_EGL_TESTING_HEADLESS_H_
