// The renderer's compiled shader records: GLSL ES 1.00 text with the reflection of
// uniforms, inputs and textures, generated at build time from qelui/gpu/shaders.
#ifndef PLOVIK_QELUI_GPU_SHADERS_H_
#define PLOVIK_QELUI_GPU_SHADERS_H_

#include "qelui/gpu/internal/driver/driver.h"

namespace qelui::gpu::shaders {

extern const driver::ShaderSources kStencilVert;
extern const driver::ShaderSources kStencilFrag;
extern const driver::ShaderSources kIntersectVert;
extern const driver::ShaderSources kIntersectFrag;
extern const driver::ShaderSources kBlitVert;
extern const driver::ShaderSources kBlitFragColor;
extern const driver::ShaderSources kBlitFragGradient;
extern const driver::ShaderSources kBlitFragTexture;
extern const driver::ShaderSources kCoverVert;
extern const driver::ShaderSources kCoverFragColor;
extern const driver::ShaderSources kCoverFragGradient;
extern const driver::ShaderSources kCoverFragTexture;

}  // namespace qelui::gpu::shaders

#endif  // PLOVIK_QELUI_GPU_SHADERS_H_
