// SSE4.1 member of the packing family: 8 pixels of a row pair per step.
#include <immintrin.h>

#include <cstring>

#include "codec/yuv/pack_kernels.h"

namespace plovik::yuv::internal {

namespace {

// One channel of 8 pixels (two loads of 4) as 16-bit lanes in pixel order.
inline __m128i Channel(__m128i a, __m128i b, int shift) {
  // Each 32-bit lane is one pixel, so a right shift of 0, 8 or 16 and a mask of 0xFF isolate byte
  // 0, 1 or 2; the unsigned pack puts a's 4 lanes before b's 4 as 8 16-bit values from 0 to 255.
  const __m128i m = _mm_set1_epi32(0xFF);
  return _mm_packus_epi32(_mm_and_si128(_mm_srl_epi32(a, _mm_cvtsi32_si128(shift)), m),
                          _mm_and_si128(_mm_srl_epi32(b, _mm_cvtsi32_si128(shift)), m));
}

struct Luma {
  __m128i r, g, b, round, off;
  // Products wrap modulo 2^16 and the shift is logical, so sums are read unsigned: full-range
  // white gives 256 * 255 + 128 = 65408, which fits, and >> 8 gives 255.
  __m128i Of(__m128i cr, __m128i cg, __m128i cb) const {
    __m128i y = _mm_add_epi16(_mm_mullo_epi16(cr, r), _mm_mullo_epi16(cg, g));
    y = _mm_add_epi16(_mm_add_epi16(y, _mm_mullo_epi16(cb, b)), round);
    return _mm_add_epi16(_mm_srli_epi16(y, 8), off);
  }
};

// The 1-2-1 filtered chroma input of 4 column pairs from the channel sums of both rows
// (16-bit, pixel order); `prev` holds the sum of the column left of the block in its
// last 32-bit lane and is replaced by this block's last odd sum.
inline __m128i Filter(__m128i sum, __m128i& prev) {
  // Each 32-bit lane is one column pair: the low half holds the even column's two-row sum and the
  // high half the odd column's.
  const __m128i even = _mm_and_si128(sum, _mm_set1_epi32(0xFFFF));
  const __m128i odd = _mm_srli_epi32(sum, 16);
  // Lane 0 takes prev's last lane and lanes 1 to 3 take odd lanes 0 to 2, so each pair gets the
  // odd sum of the pair before it.
  const __m128i left = _mm_alignr_epi8(odd, prev, 12);
  prev = odd;
  // Weights 1-2-1 total 8, hence +4 and >> 3; for example, left 100, even 200 and odd 50 give (100
  // + 400 + 50 + 4) >> 3 = 69.
  const __m128i t = _mm_add_epi32(_mm_add_epi32(left, odd), _mm_slli_epi32(even, 1));
  return _mm_srli_epi32(_mm_add_epi32(t, _mm_set1_epi32(4)), 3);
}

// One _mm_madd_epi16 then gives lo times the low half plus hi times the high half of each lane.
inline __m128i PairCoeff(int lo, int hi) {
  return _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                                         (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16)));
}

}  // namespace

int PackPairSse41(const RowPair& p, int x, int width, const PackCoeffs& c, bool bgra) {
  if (x + 8 > width) return x;
  const int rs = bgra ? 16 : 0;
  const int bs = bgra ? 0 : 16;
  const int ro = rs / 8;
  const int bo = bs / 8;
  const __m128i cyr = _mm_set1_epi16(c.yr);
  const __m128i cyg = _mm_set1_epi16(c.yg);
  const __m128i cyb = _mm_set1_epi16(c.yb);
  const __m128i round16 = _mm_set1_epi16(128);
  const __m128i yoff = _mm_set1_epi16(c.yoff);
  const __m128i u_rg = PairCoeff(c.ur, c.ug);
  const __m128i u_b1 = PairCoeff(c.ub, 128);
  const __m128i v_rg = PairCoeff(c.vr, c.vg);
  const __m128i v_b1 = PairCoeff(c.vb, 128);
  const __m128i one_hi = _mm_set1_epi32(1 << 16);
  const __m128i k128 = _mm_set1_epi32(128);
  // Column x - 1 seeds the first pair's left neighbour; Filter reads only the last lane of these
  // broadcasts.
  const uint8_t* lt = p.top + 4 * (x - 1);
  const uint8_t* lb = p.bot + 4 * (x - 1);
  __m128i prev_r = _mm_set1_epi32(lt[ro] + lb[ro]);
  __m128i prev_g = _mm_set1_epi32(lt[1] + lb[1]);
  __m128i prev_b = _mm_set1_epi32(lt[bo] + lb[bo]);
  for (; x + 8 <= width; x += 8) {
    const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.top + 4 * x));
    const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.top + 4 * x + 16));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.bot + 4 * x));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.bot + 4 * x + 16));
    const Luma top{Channel(t0, t1, rs), Channel(t0, t1, 8), Channel(t0, t1, bs), round16, yoff};
    const Luma bot{Channel(b0, b1, rs), Channel(b0, b1, 8), Channel(b0, b1, bs), round16, yoff};
    const __m128i yt = top.Of(cyr, cyg, cyb);
    const __m128i yb = bot.Of(cyr, cyg, cyb);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p.y0 + x), _mm_packus_epi16(yt, yt));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p.y1 + x), _mm_packus_epi16(yb, yb));

    const __m128i r = Filter(_mm_add_epi16(top.r, bot.r), prev_r);
    const __m128i g = Filter(_mm_add_epi16(top.g, bot.g), prev_g);
    const __m128i b = Filter(_mm_add_epi16(top.b, bot.b), prev_b);
    const __m128i rg = _mm_or_si128(r, _mm_slli_epi32(g, 16));
    // With 1 in each high half, the second madd adds ub * b + 128, the rounding term.
    const __m128i b_one = _mm_or_si128(b, one_hi);
    __m128i u = _mm_add_epi32(_mm_madd_epi16(rg, u_rg), _mm_madd_epi16(b_one, u_b1));
    __m128i v = _mm_add_epi32(_mm_madd_epi16(rg, v_rg), _mm_madd_epi16(b_one, v_b1));
    u = _mm_add_epi32(_mm_srai_epi32(u, 8), k128);
    v = _mm_add_epi32(_mm_srai_epi32(v, 8), k128);
    // Saturating packs clamp to 0..255; bytes 0 to 3 are the 4 U samples and bytes 4 to 7 the 4 V
    // samples.
    const __m128i uv = _mm_packus_epi16(_mm_packs_epi32(u, v), _mm_setzero_si128());
    const uint32_t u4 = static_cast<uint32_t>(_mm_cvtsi128_si32(uv));
    const uint32_t v4 = static_cast<uint32_t>(_mm_extract_epi32(uv, 1));
    std::memcpy(p.u + x / 2, &u4, 4);
    std::memcpy(p.v + x / 2, &v4, 4);
  }
  return x;
}

}  // namespace plovik::yuv::internal
