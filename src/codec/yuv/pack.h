// RGBA or BGRA to I420 packing with BT.601 coefficients (limited or full range), a
// 1-2-1 horizontal chroma filter over each row pair, SIMD kernels chosen by the
// processor's features and row bands on parallel threads for large frames.
#ifndef PLOVIK_CODEC_YUV_PACK_H_
#define PLOVIK_CODEC_YUV_PACK_H_

#include <cstdint>

#include "codec/yuv/cpu.h"

namespace plovik::yuv {

// Destination planes of an I420 picture: full-size Y, half-width and half-height U, V.
struct PlanarDst {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  int y_stride = 0;
  int u_stride = 0;
  int v_stride = 0;
};

struct PackFlags {
  bool bgra = false;        // source bytes are B, G, R, A instead of R, G, B, A
  bool full_range = false;  // BT.601 full range instead of limited range
};

// Converts `width` x `height` pixels of `src` (`pitch` bytes per row) into `dst`.
// Width and height are rounded down to even; an odd last row or column is not read.
// The caller guarantees that `src` holds the pixels at that pitch and that `dst` is
// large enough. Frames of kBandMinPixels or more run in row bands (`RowWorkers`).
// Any thread may call it; it returns when every band is done.
void PackI420(const PlanarDst& dst, const uint8_t* src, int pitch, int width, int height,
              PackFlags flags);

// Converts rows [start, end) (rounded to even) with the process-wide kernel level.
void PackI420Rows(const PlanarDst& dst, const uint8_t* src, int pitch, int width, PackFlags flags,
                  int start, int end);

// Converts rows [first, end) with the kernels of `level` (tests and benchmarks force a
// level; a level above the processor's must not be passed). `dst` and `src` point at
// row 0. First is rounded down to even (and raised to 0), end down to even.
void PackToI420(const PlanarDst& dst, const uint8_t* src, int src_stride, int width, int first,
                int end, PackFlags flags, CpuLevel level);

// The level the packing path uses (probed once per process).
CpuLevel PackLevel();

}  // namespace plovik::yuv

#endif  // PLOVIK_CODEC_YUV_PACK_H_
