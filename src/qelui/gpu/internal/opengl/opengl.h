// The OpenGL ES backend of the driver interface: ES 2.0 and later, on the context that
// is current on the calling thread, with every GL call going through a run-time loaded
// function table and a state cache.
#ifndef PLOVIK_QELUI_GPU_INTERNAL_OPENGL_OPENGL_H_
#define PLOVIK_QELUI_GPU_INTERNAL_OPENGL_OPENGL_H_

#include <memory>

#include "base/result.h"
#include "qelui/gpu/internal/driver/driver.h"

namespace qelui::opengl {

// A device on the current GL context. Errors: the GL loader's, the version parser's.
plovik::Result<std::unique_ptr<driver::Device>> NewOpenGLDevice(const driver::OpenGL& api);

// Registers `NewOpenGLDevice` with `driver::NewDevice` for `driver::OpenGL` values.
void Register();

}  // namespace qelui::opengl

#endif  // PLOVIK_QELUI_GPU_INTERNAL_OPENGL_OPENGL_H_
