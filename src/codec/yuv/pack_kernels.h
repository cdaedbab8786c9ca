// Packing kernels: the coefficient sets and the row-pair kernel family (the scalar
// member defines the results; the SIMD members produce identical bytes).
#ifndef PLOVIK_CODEC_YUV_PACK_KERNELS_H_
#define PLOVIK_CODEC_YUV_PACK_KERNELS_H_

#include <cstdint>

namespace plovik::yuv::internal {

struct PackCoeffs {
  int16_t yr, yg, yb;  // Y from R, G, B
  int16_t ur, ug, ub;  // U from R, G, B
  int16_t vr, vg, vb;  // V from R, G, B
  int16_t yoff;        // Y offset
};

inline constexpr PackCoeffs kPackLimited{66, 129, 25, -38, -74, 112, 112, -94, -18, 16};
inline constexpr PackCoeffs kPackFull{77, 150, 29, -43, -85, 128, 128, -107, -21, 0};

// One row pair: source rows r and r + 1, Y rows r and r + 1, the U and V row r / 2.
struct RowPair {
  const uint8_t* top;
  const uint8_t* bot;
  uint8_t* y0;
  uint8_t* y1;
  uint8_t* u;
  uint8_t* v;
};

// Converts the column pairs from `x` (even) to `end` (even). The left neighbour of
// column 0 is column 0 itself; every other column reads its left neighbour.
void PackPairScalar(const RowPair& p, int x, int end, const PackCoeffs& c, bool bgra);

// From `x` (at least 2, even) while a whole block fits below `width`: 8 pixels per
// block for SSE4.1, 32 for AVX2. Returns the first pixel not converted.
int PackPairSse41(const RowPair& p, int x, int width, const PackCoeffs& c, bool bgra);
int PackPairAvx2(const RowPair& p, int x, int width, const PackCoeffs& c, bool bgra);

}  // namespace plovik::yuv::internal

#endif  // PLOVIK_CODEC_YUV_PACK_KERNELS_H_
