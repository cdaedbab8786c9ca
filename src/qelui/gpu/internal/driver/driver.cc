/*
 * Keeps one device constructor per alternative of `API`, names the API and render-target
 * alternatives for error texts, and checks an image's byte span before handing it to a texture
 * upload. `NewDevice` finds its constructor by the API value's variant index, so a backend must
 * call `RegisterDevice` with that index before its first device is made.
 */
#include "qelui/gpu/internal/driver/driver.h"

#include <array>

#include "base/check.h"

namespace qelui::driver {
namespace {

// A function-local static, so a registration made from any static initialiser finds the table
// already built; every entry starts empty.
std::array<DeviceCtor, std::variant_size_v<API>>& Registry() {
  static std::array<DeviceCtor, std::variant_size_v<API>> r;
  return r;
}

}  // namespace

std::string_view APITypeName(const API& api) {
  return api.index() == 0 ? "driver::OpenGL" : "driver::Vulkan";
}

std::string_view RenderTargetTypeName(const RenderTarget& t) {
  switch (t.index()) {
    case 0:
      return "nil";
    case 1:
      return "driver::OpenGLRenderTarget";
    case 2:
      return "driver::VulkanRenderTarget";
    default:
      return "driver::Texture";
  }
}

void RegisterDevice(size_t index, DeviceCtor ctor) {
  PLOVIK_CHECK(index < Registry().size(), "driver: unknown API index");
  Registry()[index] = std::move(ctor);
}

Result<std::unique_ptr<Device>> NewDevice(const API& api) {
  const DeviceCtor& ctor = Registry()[api.index()];
  if (!ctor) return plovik::Errorf("driver: no driver available for the API {}", APITypeName(api));
  return ctor(api);
}

void UploadImage(Texture* t, image::Point offset, const image::RGBA& img) {
  const image::Point size = img.Rect.Size();
  if (size.X <= 0 || size.Y <= 0) return;
  // Rows after the last need no padding: a 5 × 3 image with stride 32 passes 2 × 32 + 20 = 84
  // bytes, not 96.
  const size_t n = static_cast<size_t>(size.Y - 1) * static_cast<size_t>(img.Stride) +
                   static_cast<size_t>(size.X) * 4;
  PLOVIK_CHECK(n <= img.Pix.size(), "driver: image pixels shorter than its bounds");
  t->Upload(offset, size, std::span<const uint8_t>(img.Pix.data(), n), img.Stride);
}

}  // namespace qelui::driver
