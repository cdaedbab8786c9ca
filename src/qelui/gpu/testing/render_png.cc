// Renders the renderer's test scenes to PNG files for looking at them:
//   qelui_gpu_render_png <out_dir> [scene...]
// QELUI_TEST_GLES=2 renders on OpenGL ES 2.
#include <cstdio>

#include "qelui/gpu/testing/scenes.h"

// Renders each chosen scene into its own offscreen target and writes it as <out_dir>/<name>.png,
// printing each written path. With no scene arguments every scene is chosen; otherwise only the
// scenes whose name matches an argument. A context that fails to open ends the run at once with
// status 1. A failed render or write is reported and counted, and turns the final status into 1.
// Too few arguments give status 2.
int main(int argc, char** argv) {
  using namespace qelui;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out_dir> [scene...]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  int failed = 0;
  for (const gpu::testing::Scene& s : gpu::testing::Scenes()) {
    bool wanted = argc == 2;
    for (int i = 2; i < argc; ++i)
      wanted = wanted || s.name == argv[i];
    if (!wanted) continue;
    auto off = gpu::testing::Offscreen::Open(egl::testing::HeadlessContext::WantedMajor(), s.size);
    if (!off) {
      std::fprintf(stderr, "%s: %s\n", s.name.c_str(), off.error().message().c_str());
      return 1;
    }
    op::Ops o;
    s.build(o);
    auto px = (*off)->Render(o);
    plovik::Status w =
        px ? egl::testing::WritePNG(dir + "/" + s.name + ".png", *px, s.size.X, s.size.Y)
           : plovik::Status(px.error());
    if (!w) {
      std::fprintf(stderr, "%s: %s\n", s.name.c_str(), w.error().message().c_str());
      ++failed;
      continue;
    }
    std::printf("%s/%s.png\n", dir.c_str(), s.name.c_str());
  }
  return failed == 0 ? 0 : 1;
}
