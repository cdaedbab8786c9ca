/*
 * Converts 8-bit YUV planes into a rectangle of an RGBA image. `WriteDecodedPlanes` checks the
 * picture size and buffer extents, then `BlitYuvToRgba` splits the rows into bands with
 * `ParallelRows`; each band runs `I420ToRgba` or `I444ToRgba`, which pass row chunks to the SIMD
 * kernels picked by `CpuLevel` and finish the remaining pixels with the scalar loop.
 * `PortableYuvToRgba` is a table-driven converter with the same fixed-point sums, used when the
 * blit refuses. Process-wide state is the cached level, the log-once flag, and two lazily built
 * tables.
 */
#include "codec/yuv/convert.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "codec/yuv/bands.h"
#include "codec/yuv/convert_kernels.h"
#include "logfile/logger.h"

namespace plovik::yuv {

namespace internal {

namespace {

inline uint8_t Clamp8(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

// Converts pixels [x, n) in 8-bit fixed point: +128 rounds and >> 8 drops the fraction. Y below
// `yoff` is held at 0 before scaling. It starts where the SIMD kernels stopped.
void YuvRowScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int x, int n,
                  const YuvCoeffs& c) {
  for (; x < n; x++) {
    const int yp = std::max(y[x] - c.yoff, 0) * c.ymul;
    const int du = u[x] - 128;
    const int dv = v[x] - 128;
    uint8_t* o = dst + 4 * x;
    o[0] = Clamp8((yp + c.vr * dv + 128) >> 8);
    o[1] = Clamp8((yp - c.ug * du - c.vg * dv + 128) >> 8);
    o[2] = Clamp8((yp + c.ub * du + 128) >> 8);
    o[3] = 255;
  }
}

// Doubles a chroma row horizontally into `out`, indexed from `base` so `out` holds one chunk. Even
// columns copy, odd ones average with the right neighbour, rounding up; past the last sample it
// repeats. For c = {10, 21}, cw = 2: 10, 16, 21, 21.
void UpsampleScalar(const uint8_t* c, int cw, uint8_t* out, int base, int x, int end) {
  for (; x < end; x++) {
    const int s = x / 2;
    if (x % 2 == 0) {
      out[x - base] = c[s];
    } else {
      const int right = s + 1 < cw ? c[s + 1] : c[s];
      out[x - base] = static_cast<uint8_t>((c[s] + right + 1) >> 1);
    }
  }
}

}  // namespace internal

namespace {

using internal::YuvCoeffs;

// Width of the stack buffers in `Rows2`; wider rows are converted in chunks of this size.
constexpr int kChunk = 1024;

LevelCache& ConvertCache() {
  static LevelCache cache;
  return cache;
}

const YuvCoeffs& CoeffsFor(bool full_range) {
  return full_range ? internal::kBt601Full : internal::kBt601Limited;
}

// Each kernel returns the column it reached. The `>=` test relies on ordered levels, so AVX2
// machines also run the SSE4.1 kernel on a tail too short for AVX2. `x` lets a caller skip pixels
// already written.
void RowConvert(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int n,
                const YuvCoeffs& c, CpuLevel level, int x = 0) {
  if (level == CpuLevel::kAvx2) x = internal::YuvRowAvx2(y, u, v, dst, x, n, c);
  if (level >= CpuLevel::kSse41) x = internal::YuvRowSse41(y, u, v, dst, x, n, c);
  internal::YuvRowScalar(y, u, v, dst, x, n, c);
}

// Two rows of 4:2:0 sharing one chroma row, in chunks with chroma upsampled on the stack.
void Rows2(const KernelArgs& a, int r, bool has_bottom, const YuvCoeffs& c, CpuLevel level) {
  // `r` is even, so the chroma row is r / 2; the ptrdiff_t casts keep row times stride from
  // overflowing int.
  const uint8_t* y0 = a.y + static_cast<ptrdiff_t>(r) * a.y_stride;
  const uint8_t* y1 = y0 + a.y_stride;
  const uint8_t* u = a.u + static_cast<ptrdiff_t>(r / 2) * a.u_stride;
  const uint8_t* v = a.v + static_cast<ptrdiff_t>(r / 2) * a.v_stride;
  uint8_t* d0 = a.dst + static_cast<ptrdiff_t>(r) * a.dst_stride;
  uint8_t* d1 = d0 + a.dst_stride;
  const int cw = (a.width + 1) / 2;
  alignas(32) std::array<uint8_t, kChunk> ub;
  alignas(32) std::array<uint8_t, kChunk> vb;
  for (int base = 0; base < a.width; base += kChunk) {
    const int end = std::min(base + kChunk, a.width);
    int x = base;
    // Chunks narrower than 32 stay scalar; the scalar pass then resumes both planes at the column
    // the u call reached.
    if (level >= CpuLevel::kSse41 && end - base >= 32) {
      x = internal::UpsampleSimd(u, cw, ub.data(), base, base, end);
      internal::UpsampleSimd(v, cw, vb.data(), base, base, end);
    }
    internal::UpsampleScalar(u, cw, ub.data(), base, x, end);
    internal::UpsampleScalar(v, cw, vb.data(), base, x, end);
    const int n = end - base;
    int done = 0;
    // The pair kernel needs both rows; an odd last row goes through `RowConvert` alone, with
    // `done` left at 0.
    if (level == CpuLevel::kAvx2 && has_bottom) {
      // Both rows at once: the chroma terms are worked out once for the pair.
      done = internal::YuvRows2Avx2(y0 + base, y1 + base, ub.data(), vb.data(), d0 + 4 * base,
                                    d1 + 4 * base, 0, n, c);
    }
    RowConvert(y0 + base, ub.data(), vb.data(), d0 + 4 * base, n, c, level, done);
    if (has_bottom) RowConvert(y1 + base, ub.data(), vb.data(), d1 + 4 * base, n, c, level, done);
  }
}

}  // namespace

CpuLevel ConvertLevel() {
  return ConvertCache().Get();
}

std::string_view YuvAccel() {
  return CpuLevelName(ConvertLevel());
}

void I420ToRgba(const KernelArgs& a, int first, int end, bool full_range, CpuLevel level) {
  if (a.width <= 0 || first >= end) return;
  const YuvCoeffs& c = CoeffsFor(full_range);
  // Start rounds down to even (negative to 0) so each pair shares chroma row r / 2; the bottom row
  // is skipped when r + 1 reaches `end`. For [0, 5): pairs 0-1 and 2-3, then row 4 alone.
  for (int r = std::max(first, 0) & ~1; r < end; r += 2) {
    Rows2(a, r, r + 1 < end, c, level);
  }
}

void I444ToRgba(const KernelArgs& a, int first, int end, bool full_range, CpuLevel level) {
  if (a.width <= 0) return;
  const YuvCoeffs& c = CoeffsFor(full_range);
  for (int r = first; r < end; r++) {
    RowConvert(a.y + static_cast<ptrdiff_t>(r) * a.y_stride,
               a.u + static_cast<ptrdiff_t>(r) * a.u_stride,
               a.v + static_cast<ptrdiff_t>(r) * a.v_stride,
               a.dst + static_cast<ptrdiff_t>(r) * a.dst_stride, a.width, c, level);
  }
}

// Each buffer needs its last row's start plus one row: (h - 1) * stride + row bytes, in int64. For
// 1920x1080 4:2:0, each chroma plane needs 960 + 539 * stride bytes.
Status CheckDecodeExtents(const RgbaImage& dst, Rect r, bool i444, const Planes& p) {
  const int w = r.Dx();
  const int h = r.Dy();
  if (w <= 0 || h <= 0) return Errorf("av1: empty dest");
  if (!r.In(dst.bounds)) return Errorf("av1: dest {} outside dst {}", r, dst.bounds);
  const int cw = i444 ? w : (w + 1) / 2;
  const int ch = i444 ? h : (h + 1) / 2;
  if (p.y_stride < w || p.u_stride < cw || p.v_stride < cw) {
    return Errorf("av1: stride y={} u={} v={} too small for {}x{}", p.y_stride, p.u_stride,
                  p.v_stride, w, h);
  }
  const int64_t size = static_cast<int64_t>(dst.pix.size());
  const int64_t off = dst.Offset(r.x0, r.y0);
  // Rows must not run backwards or overlap: a short stride would let bands race.
  const bool bad_stride = h > 1 && dst.stride < 4 * w;
  if (off < 0 || bad_stride || size < off + int64_t{dst.stride} * (h - 1) + 4 * int64_t{w}) {
    return Errorf("av1: dst {} bytes short of {}x{} at {}", size, w, h, r.Min());
  }
  const auto ysize = static_cast<int64_t>(p.y.size());
  if (ysize < w + int64_t{h - 1} * p.y_stride) {
    return Errorf("av1: Y plane {} bytes short of {}x{} stride {}", ysize, w, h, p.y_stride);
  }
  const auto usize = static_cast<int64_t>(p.u.size());
  const auto vsize = static_cast<int64_t>(p.v.size());
  if (usize < cw + int64_t{ch - 1} * p.u_stride || vsize < cw + int64_t{ch - 1} * p.v_stride) {
    return Errorf("av1: chroma planes {}/{} bytes short of {}x{} strides {}/{}", usize, vsize, cw,
                  ch, p.u_stride, p.v_stride);
  }
  return OkStatus();
}

// Checks the extents again, so it refuses bad geometry even when called without
// `WriteDecodedPlanes`.
bool BlitYuvToRgba(const RgbaImage& dst, Rect r, bool i444, bool full_range, const Planes& p) {
  if (!CheckDecodeExtents(dst, r, i444, p)) return false;
  static std::atomic<bool> logged{false};
  // `exchange` lets only the first caller in the process write the line, even when several race.
  if (!logged.exchange(true)) logfile::Client().Printf("av1: yuv_blit accel={}", YuvAccel());
  const int w = r.Dx();
  const int h = r.Dy();
  const int64_t pixels = int64_t{w} * h;
  int workers = pixels < kBandMinPixels ? 1 : RowWorkers(pixels);
  // 4:2:0 bands need at least a row pair each: h = 3 gives h / 2 = 1 worker, and h = 1 still gives
  // 1.
  if (!i444) workers = std::max(1, std::min(workers, h / 2));
  const KernelArgs a{dst.pix.data() + dst.Offset(r.x0, r.y0),
                     dst.stride,
                     p.y.data(),
                     p.y_stride,
                     p.u.data(),
                     p.u_stride,
                     p.v.data(),
                     p.v_stride,
                     w};
  // Read once so every band uses the same kernels.
  const CpuLevel level = ConvertLevel();
  // Even bands keep a 4:2:0 band from starting on an odd row, where the rounding in `I420ToRgba`
  // would make two bands write the same row.
  ParallelRows(h, workers, !i444, [&](int start, int end) {
    if (i444) {
      I444ToRgba(a, start, end, full_range, level);
    } else {
      I420ToRgba(a, start, end, full_range, level);
    }
  });
  return true;
}

namespace {

// Five tables per coefficient set; the sums match the kernels' arithmetic.
struct RgbaTables {
  std::array<int, 256> y, vr, ub, ug, vg;
};

RgbaTables BuildRgbaTables(const YuvCoeffs& c) {
  RgbaTables t{};
  for (int i = 0; i < 256; i++) {
    // Each entry is the scalar kernel's product for one byte value; the green terms are stored
    // negated so `PutPix` only adds.
    t.y[i] = std::max(i - c.yoff, 0) * c.ymul;
    t.vr[i] = c.vr * (i - 128);
    t.ub[i] = c.ub * (i - 128);
    t.ug[i] = -c.ug * (i - 128);
    t.vg[i] = -c.vg * (i - 128);
  }
  return t;
}

// Built once on first use; any coefficient set other than `kBt601Full` gets the limited table.
const RgbaTables& RgbaTablesFor(const YuvCoeffs& c) {
  static const RgbaTables full = BuildRgbaTables(internal::kBt601Full);
  static const RgbaTables limited = BuildRgbaTables(internal::kBt601Limited);
  return c == internal::kBt601Full ? full : limited;
}

// Same result as `Clamp8(v >> 8)`: negatives give 0, large sums give 255.
inline uint8_t Clamp8Shift(int v) {
  if (v < 0) return 0;
  return static_cast<uint8_t>(std::min(v >> 8, 255));
}

inline void PutPix(uint8_t* o, const RgbaTables& t, int y, int u, int v) {
  const int yy = t.y[y];
  o[0] = Clamp8Shift(yy + t.vr[v] + 128);
  o[1] = Clamp8Shift(yy + t.ug[u] + t.vg[v] + 128);
  o[2] = Clamp8Shift(yy + t.ub[u] + 128);
  o[3] = 255;
}

// Chroma of column x from a 4:2:0 chroma row of `cw` samples.
inline int ChromaAt(const uint8_t* row, int cw, int x) {
  const int s = x / 2;
  if (x % 2 == 0) return row[s];
  const int right = s + 1 < cw ? row[s + 1] : row[s];
  return (row[s] + right + 1) >> 1;
}

}  // namespace

// Does no checks of its own; callers pass arguments `CheckDecodeExtents` accepted. 4:2:0 rows read
// chroma row row / 2, upsampled per column by `ChromaAt`.
void PortableYuvToRgba(const RgbaImage& dst, Rect r, bool i444, bool full_range, const Planes& p) {
  const RgbaTables& t = RgbaTablesFor(CoeffsFor(full_range));
  const int w = r.Dx();
  const int h = r.Dy();
  const int cw = (w + 1) / 2;
  for (int row = 0; row < h; row++) {
    uint8_t* o = dst.pix.data() + dst.Offset(r.x0, r.y0 + row);
    const uint8_t* y = p.y.data() + static_cast<ptrdiff_t>(row) * p.y_stride;
    const int crow = i444 ? row : row / 2;
    const uint8_t* u = p.u.data() + static_cast<ptrdiff_t>(crow) * p.u_stride;
    const uint8_t* v = p.v.data() + static_cast<ptrdiff_t>(crow) * p.v_stride;
    for (int x = 0; x < w; x++) {
      if (i444) {
        PutPix(o + 4 * x, t, y[x], u[x], v[x]);
      } else {
        PutPix(o + 4 * x, t, y[x], ChromaAt(u, cw, x), ChromaAt(v, cw, x));
      }
    }
  }
}

Status WriteDecodedPlanes(const RgbaImage& dst, Rect r, int pic_w, int pic_h, bool i444,
                          bool full_range, const Planes& planes) {
  // A larger picture passes; only its top-left r.Dx() x r.Dy() is read through the strides.
  if (pic_w < r.Dx() || pic_h < r.Dy()) {
    return Errorf("av1: size mismatch got {}x{} want {}x{}", pic_w, pic_h, r.Dx(), r.Dy());
  }
  if (Status s = CheckDecodeExtents(dst, r, i444, planes); !s) return s;
  if (BlitYuvToRgba(dst, r, i444, full_range, planes)) return OkStatus();
  // Reached only if the blit refuses after the check above has passed.
  PortableYuvToRgba(dst, r, i444, full_range, planes);
  return OkStatus();
}

Status BlitI420(const RgbaImage& dst, Rect r, int pic_w, int pic_h, bool full_range,
                const Planes& planes) {
  return WriteDecodedPlanes(dst, r, pic_w, pic_h, false, full_range, planes);
}

}  // namespace plovik::yuv
