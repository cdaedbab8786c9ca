// The GPU renderer: draws one frame's operation list into a render target through a
// driver backend (OpenGL ES now; Vulkan registers the same way). Paths are rendered as
// coverage masks in float atlases and covered with solid colours, linear gradients or
// image textures; opacity layers go through their own pages. Image textures are cached
// by the image op's handle from frame to frame.
#ifndef PLOVIK_QELUI_GPU_GPU_H_
#define PLOVIK_QELUI_GPU_GPU_H_

#include <memory>

#include "base/result.h"
#include "qelui/gpu/internal/driver/driver.h"
#include "qelui/image/color/color.h"
#include "qelui/image/geom.h"
#include "qelui/op/op.h"

namespace qelui::gpu {

// The device-lost error: frames fail with it (possibly wrapped) when the GPU device or
// context is gone; the window system then rebuilds its context and renderer.
inline constexpr const plovik::Sentinel& kErrLostDevice = driver::kErrLostDevice;

// One renderer per graphics context. Every call comes from the window's frame thread
// with the context current; destroying the renderer releases all its GPU objects and its
// device, so it too needs the context current.
class GPU {
 public:
  virtual ~GPU() = default;
  // The next frame starts by clearing the target to `c` (8-bit sRGB, not premultiplied).
  // The request stays until a frame uses it.
  virtual void Clear(color::NRGBA c) = 0;
  // Draws `ops` into `target`, whose drawn area is `viewport` pixels. Returns the failure
  // of any device work of the frame: `kErrLostDevice` (possibly wrapped) for a lost
  // device, the device's errors for objects it could not make, "gpu: shared images are
  // not supported by this renderer", or an atlas overflow ("clip area <r> is larger than
  // maximum texture size <s>", "layer size <s> is larger than maximum texture size <s>").
  // `ops` must stay unchanged during the call.
  virtual plovik::Status Frame(const op::Ops& ops, const driver::RenderTarget& target,
                               image::Point viewport) = 0;
};

// A renderer on a new device for `api`. Errors: the device's, or "no available GPU
// driver" when it lacks float or sRGB render targets.
plovik::Result<std::unique_ptr<GPU>> New(const driver::API& api);

// A renderer on `device`, which it takes over. Errors as for `New`.
plovik::Result<std::unique_ptr<GPU>> NewWithDevice(std::unique_ptr<driver::Device> device);

}  // namespace qelui::gpu

#endif  // PLOVIK_QELUI_GPU_GPU_H_
