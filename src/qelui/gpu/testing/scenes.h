// Test scenes for the renderer (op lists with the coverage they should produce) and an
// offscreen renderer on a headless EGL context that reads frames back. Test-only.
#ifndef PLOVIK_QELUI_GPU_TESTING_SCENES_H_
#define PLOVIK_QELUI_GPU_TESTING_SCENES_H_

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/result.h"
#include "qelui/gpu/gpu.h"
#include "qelui/image/color/color.h"
#include "qelui/image/image.h"
#include "qelui/internal/egl/testing/headless.h"
#include "qelui/op/op.h"

namespace qelui::gpu::testing {

struct Scene {
  std::string name;
  image::Point size{};
  // Writes the scene into `o`. Images it refers to are kept by the op list.
  std::function<void(op::Ops& o)> build;
  // The expected colour of pixel (x, y) in linear premultiplied light, as averaged over
  // the pixel (coverage blended). Empty for scenes checked by hand.
  std::function<f32color::RGBA(int x, int y)> expect;
  // Allowed difference per channel in linear light at pixels next to a change of the
  // expected colour (edges: a coverage error of 0.1 is 0.1 here), and elsewhere.
  float edge_tolerance = 0.1f, tolerance = 0.02f;
};

// The scenes: solid fills, a rounded rectangle, a stroked arc, nested clips, a linear
// gradient, images minified with and without filtering, an opacity layer.
std::vector<Scene> Scenes();
// Prints the scene's name in test output.
void PrintTo(const Scene& s, std::ostream* os);

// The average of `inside` over a pixel, sampled on an n × n grid.
float Coverage(int x, int y, const std::function<bool(float, float)>& inside, int n = 8);

// Encodes a linear premultiplied colour as 8-bit sRGB (alpha kept).
color::RGBA ToSRGB(const f32color::RGBA& c);

// A renderer on a headless context drawing into a linear RGBA8 framebuffer, like a
// window whose surface does not encode sRGB.
class Offscreen {
 public:
  static plovik::Result<std::unique_ptr<Offscreen>> Open(int es_major, image::Point size);
  ~Offscreen();
  // Clears to white, draws `o` and returns the pixels, top row first.
  plovik::Result<std::vector<uint8_t>> Render(const op::Ops& o, bool clear_white = true);
  GPU& gpu() { return *gpu_; }
  egl::testing::HeadlessContext& context() { return *ctx_; }
  unsigned target() const { return fbo_; }
  image::Point size() const { return size_; }

 private:
  std::unique_ptr<egl::testing::HeadlessContext> ctx_;
  std::unique_ptr<GPU> gpu_;
  unsigned fbo_ = 0;
  image::Point size_{};
};

}  // namespace qelui::gpu::testing

#endif  // PLOVIK_QELUI_GPU_TESTING_SCENES_H_
