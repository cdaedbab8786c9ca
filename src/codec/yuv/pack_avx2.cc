// AVX2 member of the packing family: 32 pixels of a row pair per step.
#include <immintrin.h>

#include "codec/yuv/pack_kernels.h"

namespace plovik::yuv::internal {

namespace {

struct Rgb16 {
  __m256i r, g, b;
};

// R, G, B of 16 pixels (two loads of 8) as 16-bit lanes in the order
// [0-3, 8-11 | 4-7, 12-15]; column pairs stay adjacent. `gather` sorts each lane's
// bytes into R0-3, G0-3, B0-3 (honouring the byte order), the rest interleaves.
inline Rgb16 Unpack16(const uint8_t* px, __m256i gather) {
  const __m256i a =
      _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(px)), gather);
  const __m256i b =
      _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 32)), gather);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i rg = _mm256_unpacklo_epi32(a, b);  // Ra Rb Ga Gb per lane
  const __m256i bx = _mm256_unpackhi_epi32(a, b);  // Ba Bb, then the ignored bytes
  return {_mm256_unpacklo_epi8(rg, zero), _mm256_unpackhi_epi8(rg, zero),
          _mm256_unpacklo_epi8(bx, zero)};
}

struct LumaCoeffs {
  __m256i r, g, b, round, off;
  __m256i Of(const Rgb16& c) const {
    __m256i y = _mm256_add_epi16(_mm256_mullo_epi16(r, c.r), _mm256_mullo_epi16(g, c.g));
    y = _mm256_add_epi16(_mm256_add_epi16(y, _mm256_mullo_epi16(b, c.b)), round);
    return _mm256_add_epi16(_mm256_srli_epi16(y, 8), off);
  }
};

// Filtered chroma input of the 8 column pairs of one 16-pixel half, for two channels
// at once (the low and high 16 bits of each 32-bit lane, in the half's pair order
// [0,1,4,5 | 2,3,6,7]). `even` and `odd` hold the sums of both rows at the pair's
// columns; `carry` holds the odd sums left of the half in every lane and becomes this
// half's last odd sums. Every sum stays below 2^16, so 16-bit lanes are exact.
inline __m256i Filter(__m256i even, __m256i odd, __m256i& carry) {
  // Pair k's left neighbour is pair k - 1's odd column; in this lane order it sits at
  // these positions, and position 0 takes the carry.
  const __m256i left = _mm256_blend_epi32(
      _mm256_permutevar8x32_epi32(odd, _mm256_setr_epi32(0, 0, 5, 2, 1, 4, 3, 6)), carry, 0x01);
  carry = _mm256_permutevar8x32_epi32(odd, _mm256_set1_epi32(7));
  const __m256i t = _mm256_add_epi16(_mm256_add_epi16(left, odd), _mm256_slli_epi16(even, 1));
  return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(4)), 3);
}

// R and G filtered together: R in the low, G in the high 16 bits of each lane.
inline __m256i FilterRg(__m256i r, __m256i g, __m256i& carry) {
  const __m256i even = _mm256_blend_epi16(r, _mm256_slli_epi32(g, 16), 0xAA);
  const __m256i odd = _mm256_blend_epi16(_mm256_srli_epi32(r, 16), g, 0xAA);
  return Filter(even, odd, carry);
}

// B filtered alone, in the low 16 bits.
inline __m256i FilterB(__m256i b, __m256i& carry) {
  return Filter(_mm256_and_si256(b, _mm256_set1_epi32(0xFFFF)), _mm256_srli_epi32(b, 16), carry);
}

inline __m256i PairCoeff(int lo, int hi) {
  return _mm256_set1_epi32(
      static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                       (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16)));
}

struct ChromaCoeffs {
  __m256i u_rg, u_b1, v_rg, v_b1, one_hi, k128;
  // `rg`: filtered R and G (low, high 16 bits); `b`: filtered B.
  void Of(__m256i rg, __m256i b, __m256i& u, __m256i& v) const {
    const __m256i b_one = _mm256_or_si256(b, one_hi);
    u = _mm256_add_epi32(_mm256_madd_epi16(rg, u_rg), _mm256_madd_epi16(b_one, u_b1));
    v = _mm256_add_epi32(_mm256_madd_epi16(rg, v_rg), _mm256_madd_epi16(b_one, v_b1));
    u = _mm256_add_epi32(_mm256_srai_epi32(u, 8), k128);
    v = _mm256_add_epi32(_mm256_srai_epi32(v, 8), k128);
  }
};

// 32 Y values from two halves of 16 in the in-lane order back to pixel order.
inline void StoreLuma(uint8_t* dst, __m256i y0, __m256i y1) {
  const __m256i packed = _mm256_packus_epi16(y0, y1);
  const __m256i ordered =
      _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), ordered);
}

}  // namespace

int PackPairAvx2(const RowPair& p, int x, int width, const PackCoeffs& c, bool bgra) {
  if (x + 32 > width) return x;
  const int ro = bgra ? 2 : 0;
  const int bo = bgra ? 0 : 2;
  const __m256i gather = _mm256_broadcastsi128_si256(_mm_setr_epi8(
      static_cast<char>(ro), static_cast<char>(ro + 4), static_cast<char>(ro + 8),
      static_cast<char>(ro + 12), 1, 5, 9, 13, static_cast<char>(bo), static_cast<char>(bo + 4),
      static_cast<char>(bo + 8), static_cast<char>(bo + 12), 3, 7, 11, 15));
  const LumaCoeffs luma{_mm256_set1_epi16(c.yr), _mm256_set1_epi16(c.yg), _mm256_set1_epi16(c.yb),
                        _mm256_set1_epi16(128), _mm256_set1_epi16(c.yoff)};
  const ChromaCoeffs chroma{PairCoeff(c.ur, c.ug),      PairCoeff(c.ub, 128),
                            PairCoeff(c.vr, c.vg),      PairCoeff(c.vb, 128),
                            _mm256_set1_epi32(1 << 16), _mm256_set1_epi32(128)};
  const uint8_t* lt = p.top + 4 * (x - 1);
  const uint8_t* lb = p.bot + 4 * (x - 1);
  __m256i carry_rg = _mm256_set1_epi32((lt[ro] + lb[ro]) | ((lt[1] + lb[1]) << 16));
  __m256i carry_b = _mm256_set1_epi32(lt[bo] + lb[bo]);
  for (; x + 32 <= width; x += 32) {
    const Rgb16 t0 = Unpack16(p.top + 4 * x, gather);
    const Rgb16 t1 = Unpack16(p.top + 4 * x + 64, gather);
    const Rgb16 b0 = Unpack16(p.bot + 4 * x, gather);
    const Rgb16 b1 = Unpack16(p.bot + 4 * x + 64, gather);
    StoreLuma(p.y0 + x, luma.Of(t0), luma.Of(t1));
    StoreLuma(p.y1 + x, luma.Of(b0), luma.Of(b1));

    const __m256i rg0 =
        FilterRg(_mm256_add_epi16(t0.r, b0.r), _mm256_add_epi16(t0.g, b0.g), carry_rg);
    const __m256i bl0 = FilterB(_mm256_add_epi16(t0.b, b0.b), carry_b);
    const __m256i rg1 =
        FilterRg(_mm256_add_epi16(t1.r, b1.r), _mm256_add_epi16(t1.g, b1.g), carry_rg);
    const __m256i bl1 = FilterB(_mm256_add_epi16(t1.b, b1.b), carry_b);
    __m256i u0, v0, u1, v1;
    chroma.Of(rg0, bl0, u0, v0);
    chroma.Of(rg1, bl1, u1, v1);
    // Pair order after the packs: lane 0 holds pairs 0,1,4,5,8,9,12,13 of U then V,
    // lane 1 pairs 2,3,6,7,10,11,14,15; interleaving 16-bit units restores the order.
    const __m256i uv = _mm256_packus_epi16(_mm256_packs_epi32(u0, u1), _mm256_packs_epi32(v0, v1));
    const __m128i lo = _mm256_castsi256_si128(uv);
    const __m128i hi = _mm256_extracti128_si256(uv, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p.u + x / 2), _mm_unpacklo_epi16(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p.v + x / 2), _mm_unpackhi_epi16(lo, hi));
  }
  return x;
}

}  // namespace plovik::yuv::internal
