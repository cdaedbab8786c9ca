// SSE4.1 members of the conversion family: 4 pixels per block in 32-bit lanes, and the
// byte-average chroma upsampling.
#include <immintrin.h>

#include <cstring>

#include "codec/yuv/convert_kernels.h"

namespace plovik::yuv::internal {

namespace {

// Copies exactly 4 bytes through memcpy, so the 4-pixel tail never reads past pixel x + 3 and the
// pointer may have any alignment; the bytes land in the low 32 bits and the rest of the register
// is zero.
inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Coefficients laid out as 16-bit pairs for _mm_madd_epi16. ymul_round pairs ymul (low) with 128
// (high), so a (Y - off, 1) pair yields (Y - off) * ymul + 128, the rounding term before >> 8. vr
// puts 0 low and vr high, so only V counts; guv holds (-ug, -vg); ub holds (ub, 0), so only U
// counts.
struct Consts {
  __m128i yoff, ymul_round, k128, vr, guv, ub;
  explicit Consts(const YuvCoeffs& c)
      : yoff(_mm_set1_epi16(static_cast<int16_t>(c.yoff))),
        ymul_round(_mm_set1_epi32(c.ymul | (128 << 16))),
        k128(_mm_set1_epi16(128)),
        vr(_mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(c.vr) << 16))),
        guv(_mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(-c.ug) |
                                                (static_cast<uint32_t>(-c.vg) << 16)))),
        ub(_mm_set1_epi32(c.ub & 0xFFFF)) {}
};

// R, G, B of 4 pixels in 32-bit lanes from (Y - off, 1) and (U - 128, V - 128) pairs.
inline void Rgb4(__m128i ypair, __m128i uv, const Consts& k, __m128i& r, __m128i& g, __m128i& b) {
  // Example, limited range with Y = 235: (235 - 16) * 298 + 128 = 65390, and with U = V = 128
  // every chroma term is 0, so each channel is 65390 >> 8 = 255.
  const __m128i yt = _mm_madd_epi16(ypair, k.ymul_round);
  // The arithmetic shift keeps negative sums negative; the unsigned byte packs in Store8 and the
  // tail later clamp them to 0, and values above 255 to 255.
  r = _mm_srai_epi32(_mm_add_epi32(yt, _mm_madd_epi16(uv, k.vr)), 8);
  g = _mm_srai_epi32(_mm_add_epi32(yt, _mm_madd_epi16(uv, k.guv)), 8);
  b = _mm_srai_epi32(_mm_add_epi32(yt, _mm_madd_epi16(uv, k.ub)), 8);
}

// Interleaves 8 pixels of 16-bit R, G, B (pixel order) into R, G, B, A bytes.
inline void Store8(uint8_t* dst, __m128i r, __m128i g, __m128i b) {
  // rb holds R0-7 then B0-7 and ga holds G0-7 then 255s; the byte unpacks give R G and B A pairs,
  // and the 16-bit unpacks join them into R G B A per pixel.
  const __m128i rb = _mm_packus_epi16(r, b);
  const __m128i ga = _mm_packus_epi16(g, _mm_set1_epi16(255));
  const __m128i rg = _mm_unpacklo_epi8(rb, ga);
  const __m128i ba = _mm_unpackhi_epi8(rb, ga);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(rg, ba));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(rg, ba));
}

}  // namespace

int YuvRowSse41(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int x, int n,
                const YuvCoeffs& c) {
  // Under 4 pixels nothing runs and `x` comes back unchanged for the scalar kernel to finish.
  if (x + 4 > n) return x;
  const Consts k(c);
  const __m128i ones = _mm_set1_epi16(1);
  for (; x + 8 <= n; x += 8) {
    // Saturating subtraction turns a Y below the offset into 0, so limited-range Y = 3 gives the
    // same pixel as Y = 16. U and V minus 128 fit in -128..127.
    const __m128i y16 = _mm_subs_epu16(
        _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x))), k.yoff);
    const __m128i u16 = _mm_sub_epi16(
        _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x))), k.k128);
    const __m128i v16 = _mm_sub_epi16(
        _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x))), k.k128);
    __m128i r0, g0, b0, r1, g1, b1;
    // Pairing each Y with 1 feeds the rounding term through the same madd; the low halves are
    // pixels 0-3, the high halves 4-7.
    Rgb4(_mm_unpacklo_epi16(y16, ones), _mm_unpacklo_epi16(u16, v16), k, r0, g0, b0);
    Rgb4(_mm_unpackhi_epi16(y16, ones), _mm_unpackhi_epi16(u16, v16), k, r1, g1, b1);
    Store8(dst + 4 * x, _mm_packs_epi32(r0, r1), _mm_packs_epi32(g0, g1), _mm_packs_epi32(b0, b1));
  }
  // After the 8-pixel loop fewer than 8 pixels remain, so this loop runs at most once.
  for (; x + 4 <= n; x += 4) {
    const __m128i y16 = _mm_subs_epu16(_mm_cvtepu8_epi16(Load4(y + x)), k.yoff);
    const __m128i u16 = _mm_sub_epi16(_mm_cvtepu8_epi16(Load4(u + x)), k.k128);
    const __m128i v16 = _mm_sub_epi16(_mm_cvtepu8_epi16(Load4(v + x)), k.k128);
    __m128i r, g, b;
    Rgb4(_mm_unpacklo_epi16(y16, ones), _mm_unpacklo_epi16(u16, v16), k, r, g, b);
    // Each pack duplicates its input; only the low 4 R, G and B bytes are used, and the final
    // 16-bit unpack yields exactly the 4 R, G, B, A pixels that the 16-byte store writes.
    const __m128i r16 = _mm_packs_epi32(r, r);
    const __m128i rb = _mm_packus_epi16(r16, _mm_packs_epi32(b, b));
    const __m128i ga = _mm_packus_epi16(_mm_packs_epi32(g, g), _mm_set1_epi16(255));
    const __m128i rgba = _mm_unpacklo_epi16(_mm_unpacklo_epi8(rb, ga), _mm_unpackhi_epi8(rb, ga));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), rgba);
  }
  return x;
}

namespace {

// Reads 17 samples, c[0..16]. _mm_avg_epu8 computes (a + b + 1) >> 1, the rounded-up average the
// scalar kernel uses; interleaving samples with averages gives 32 columns, even ones copies.
inline void Upsample32(const uint8_t* c, uint8_t* out) {
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
  const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 1));
  const __m128i odd = _mm_avg_epu8(s, right);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(s, odd));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(s, odd));
}

}  // namespace

int UpsampleSimd(const uint8_t* c, int cw, uint8_t* out, int base, int x, int end) {
  // Upsample32 reads sample x / 2 + 16, so it must lie inside the row. Example: cw = 40 runs steps
  // at x = 0 and 32; at x = 64, 48 is neither below nor equal to 40, so 64 is returned for the
  // scalar kernel.
  while (x + 32 <= end && x / 2 + 16 < cw) {
    Upsample32(c + x / 2, out + (x - base));
    x += 32;
  }
  if (x + 32 <= end && x / 2 + 16 == cw) {
    // The row's last 16 samples: their right neighbour is the last sample itself, so a
    // padded copy lets the same step finish the row.
    uint8_t tail[17];
    std::memcpy(tail, c + x / 2, 16);
    tail[16] = tail[15];
    Upsample32(tail, out + (x - base));
    x += 32;
  }
  // The first column still to do; it may equal `x` as passed when no step fits.
  return x;
}

}  // namespace plovik::yuv::internal
