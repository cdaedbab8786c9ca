// YUV to RGBA conversion of decoded 8-bit pictures (4:2:0 or 4:4:4, BT.601 full or
// limited range) into a rectangle of an RGBA framebuffer: the geometry checks, the SIMD
// row kernels with their level dispatch, row bands, and a portable table-driven
// converter with the same arithmetic.
#ifndef PLOVIK_CODEC_YUV_CONVERT_H_
#define PLOVIK_CODEC_YUV_CONVERT_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "codec/yuv/cpu.h"
#include "codec/yuv/image.h"

namespace plovik::yuv {

// The planes of a decoded picture; plane (0, 0) is the top-left sample. The views
// must cover the rows they describe (checked by `CheckDecodeExtents`).
struct Planes {
  std::span<const uint8_t> y, u, v;
  int y_stride = 0;
  int u_stride = 0;
  int v_stride = 0;
};

// Writes a decoded picture of `pic_w` x `pic_h` into `r` of `dst`. A picture larger
// than the rectangle is cut to its top-left part. Nothing is written when a check
// fails. Errors: "av1: size mismatch got %dx%d want %dx%d" and those of
// `CheckDecodeExtents`. Any thread; one call converts in row bands and returns when done.
Status WriteDecodedPlanes(const RgbaImage& dst, Rect r, int pic_w, int pic_h, bool i444,
                          bool full_range, const Planes& planes);

// `WriteDecodedPlanes` of a 4:2:0 picture.
Status BlitI420(const RgbaImage& dst, Rect r, int pic_w, int pic_h, bool full_range,
                const Planes& planes);

// Checks that `r` lies in `dst` and that the destination and planes hold its rows.
// Errors: "av1: empty dest", "av1: dest %v outside dst %v", "av1: stride y=%d u=%d v=%d
// too small for %dx%d", "av1: dst %d bytes short of %dx%d at %v", "av1: Y plane %d bytes
// short of %dx%d stride %d", "av1: chroma planes %d/%d bytes short of %dx%d strides %d/%d".
Status CheckDecodeExtents(const RgbaImage& dst, Rect r, bool i444, const Planes& planes);

// The accelerated converter: the native kernels in row bands. Returns false (and writes
// nothing) when the extents do not check out. Logs "av1: yuv_blit accel=%s" to the
// client log on its first call in the process.
bool BlitYuvToRgba(const RgbaImage& dst, Rect r, bool i444, bool full_range, const Planes& planes);

// The portable converter over the same checked arguments; results equal the kernels'.
void PortableYuvToRgba(const RgbaImage& dst, Rect r, bool i444, bool full_range,
                       const Planes& planes);

// Kernel entry points with an explicit level: rows [first, end) of a `width`-pixel
// rectangle whose top-left pixel is `dst`; the plane pointers are at row 0. They trust
// their arguments. 4:2:0 rounds `first` down to even and pairs rows on one chroma row.
struct KernelArgs {
  uint8_t* dst;
  int dst_stride;
  const uint8_t* y;
  int y_stride;
  const uint8_t* u;
  int u_stride;
  const uint8_t* v;
  int v_stride;
  int width;
};
void I420ToRgba(const KernelArgs& a, int first, int end, bool full_range, CpuLevel level);
void I444ToRgba(const KernelArgs& a, int first, int end, bool full_range, CpuLevel level);

// The level the conversion path uses (its own process-wide cache).
CpuLevel ConvertLevel();
// "avx2", "sse4.1" or "scalar" for `ConvertLevel()`.
std::string_view YuvAccel();

}  // namespace plovik::yuv

#endif  // PLOVIK_CODEC_YUV_CONVERT_H_
