/*
 * Packs RGBA or BGRA rows into I420. Each row pair gives two luma rows and one chroma row, whose
 * values come from a 1-2-1 horizontal filter over both rows. PackToI420 does the first column pair
 * with the scalar kernel, hands the middle to the kernel of the requested level and finishes with
 * the scalar kernel again. PackI420 splits the even height into bands for ParallelRows, each band
 * calling PackI420Rows with the cached level.
 */
#include "codec/yuv/pack.h"

#include <algorithm>

#include "codec/yuv/bands.h"
#include "codec/yuv/pack_kernels.h"

namespace plovik::yuv {

namespace internal {

namespace {

inline uint8_t Clamp8(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

inline uint8_t LumaOf(const uint8_t* px, const PackCoeffs& c, int ro, int bo) {
  // Weighted sum with +128 rounding, shifted by 8, then the offset; ro and bo pick the R and B
  // bytes for either byte order.
  return Clamp8(c.yoff + ((c.yr * px[ro] + c.yg * px[1] + c.yb * px[bo] + 128) >> 8));
}

}  // namespace

void PackPairScalar(const RowPair& p, int x, int end, const PackCoeffs& c, bool bgra) {
  const int ro = bgra ? 2 : 0;
  const int bo = bgra ? 0 : 2;
  for (; x < end; x += 2) {
    const uint8_t* t = p.top + 4 * x;
    const uint8_t* b = p.bot + 4 * x;
    p.y0[x] = LumaOf(t, c, ro, bo);
    p.y0[x + 1] = LumaOf(t + 4, c, ro, bo);
    p.y1[x] = LumaOf(b, c, ro, bo);
    p.y1[x + 1] = LumaOf(b + 4, c, ro, bo);
    // Column 0 has no left neighbour, so it stands in for itself, weighting 3 to 1 with column 1.
    const int l = x == 0 ? 0 : -4;
    auto avg = [&](int ch) {
      // The weights total 8, so +4 then >> 3 rounds. Example: all channels at 200 give (1600 + 4)
      // >> 3 = 200.
      return (t[l + ch] + 2 * t[ch] + t[4 + ch] + b[l + ch] + 2 * b[ch] + b[4 + ch] + 4) >> 3;
    };
    const int r = avg(ro);
    const int g = avg(1);
    const int bl = avg(bo);
    p.u[x / 2] = Clamp8(((c.ur * r + c.ug * g + c.ub * bl + 128) >> 8) + 128);
    p.v[x / 2] = Clamp8(((c.vr * r + c.vg * g + c.vb * bl + 128) >> 8) + 128);
  }
}

}  // namespace internal

namespace {

LevelCache& PackCache() {
  static LevelCache cache;
  return cache;
}

}  // namespace

CpuLevel PackLevel() {
  return PackCache().Get();
}

void PackToI420(const PlanarDst& dst, const uint8_t* src, int src_stride, int width, int first,
                int end, PackFlags flags, CpuLevel level) {
  using internal::RowPair;
  // Odd last columns and rows are dropped; first is raised to 0 and rounded down to even, and end
  // is rounded down.
  width &= ~1;
  if (width <= 0) return;
  first = std::max(first, 0) & ~1;
  end &= ~1;
  if (first >= end) return;
  const internal::PackCoeffs& c = flags.full_range ? internal::kPackFull : internal::kPackLimited;
  for (int r = first; r < end; r += 2) {
    const RowPair p{
        src + static_cast<ptrdiff_t>(r) * src_stride,
        src + static_cast<ptrdiff_t>(r + 1) * src_stride,
        dst.y + static_cast<ptrdiff_t>(r) * dst.y_stride,
        dst.y + static_cast<ptrdiff_t>(r + 1) * dst.y_stride,
        dst.u + static_cast<ptrdiff_t>(r / 2) * dst.u_stride,
        dst.v + static_cast<ptrdiff_t>(r / 2) * dst.v_stride,
    };
    // Columns 0 and 1 go scalar because they need the special left edge; the SIMD kernels start at
    // 2 and read column x - 1 as the left neighbour.
    internal::PackPairScalar(p, 0, 2, c, flags.bgra);
    int x = 2;
    if (level == CpuLevel::kAvx2) {
      x = internal::PackPairAvx2(p, x, width, c, flags.bgra);
    } else if (level == CpuLevel::kSse41) {
      x = internal::PackPairSse41(p, x, width, c, flags.bgra);
    }
    // Picks up the columns the SIMD kernel returned undone, or all of them at the scalar level.
    internal::PackPairScalar(p, x, width, c, flags.bgra);
  }
}

void PackI420Rows(const PlanarDst& dst, const uint8_t* src, int pitch, int width, PackFlags flags,
                  int start, int end) {
  PackToI420(dst, src, pitch, width, start, end, flags, PackLevel());
}

void PackI420(const PlanarDst& dst, const uint8_t* src, int pitch, int width, int height,
              PackFlags flags) {
  const int w = width & ~1;
  const int h = height & ~1;
  if (w <= 0 || h <= 0) return;
  // No more workers than row pairs, so no band is left without rows.
  const int workers = std::min(height / 2, RowWorkers(int64_t{w} * h));
  ParallelRows(h, workers, true,
               [&](int start, int end) { PackI420Rows(dst, src, pitch, w, flags, start, end); });
}

}  // namespace plovik::yuv
