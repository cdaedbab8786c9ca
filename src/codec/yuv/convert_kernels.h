// Conversion kernels: coefficient sets, the row kernel family and chroma upsampling.
// The scalar members define the results; the SIMD members produce identical bytes.
#ifndef PLOVIK_CODEC_YUV_CONVERT_KERNELS_H_
#define PLOVIK_CODEC_YUV_CONVERT_KERNELS_H_

#include <cstdint>

namespace plovik::yuv::internal {

struct YuvCoeffs {
  int32_t ymul, yoff, vr, ug, vg, ub;  // Y multiplier, Y offset, V to R, U to G, V to G, U to B
  friend bool operator==(const YuvCoeffs&, const YuvCoeffs&) = default;
};

inline constexpr YuvCoeffs kBt601Limited{298, 16, 409, 100, 208, 516};
inline constexpr YuvCoeffs kBt601Full{256, 0, 359, 88, 183, 454};

// Pixels [x, n) of one row with per-pixel Y, U and V samples, written as R, G, B, A.
void YuvRowScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int x, int n,
                  const YuvCoeffs& c);
// From `x` in whole blocks (SSE4.1: 4 pixels, AVX2: 8); return the first pixel not done.
int YuvRowSse41(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int x, int n,
                const YuvCoeffs& c);
int YuvRowAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int x, int n,
               const YuvCoeffs& c);

// Two rows sharing per-pixel chroma (4:2:0 after upsampling), 16 pixels per step from
// `x` while a whole step fits; returns the first pixel not done in either row.
int YuvRows2Avx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                 uint8_t* d0, uint8_t* d1, int x, int n, const YuvCoeffs& c);

// Horizontal upsampling of output columns [x, end) from chroma samples `c` of a row with
// `cw` samples: even columns copy, odd ones round up the average with the right
// neighbour (the last sample stands in past the end). `out[i]` is column `base + i`.
void UpsampleScalar(const uint8_t* c, int cw, uint8_t* out, int base, int x, int end);
// 32 columns from 16 samples per step while 32 columns of [x, end) remain and sample
// x / 2 + 16 exists, or is the end of the row (the last sample stands in for it);
// returns the first column not done. `x` and `base` are even.
int UpsampleSimd(const uint8_t* c, int cw, uint8_t* out, int base, int x, int end);

}  // namespace plovik::yuv::internal

#endif  // PLOVIK_CODEC_YUV_CONVERT_KERNELS_H_
