// AVX2 member of the conversion family: 32-bit lanes, 16 pixels per step and a last
// block of 8.
#include <immintrin.h>

#include "codec/yuv/convert_kernels.h"

namespace plovik::yuv::internal {

namespace {

struct Consts {
  __m256i yoff, ymul_round, k128, vr, guv, ub, ones, alpha;
  explicit Consts(const YuvCoeffs& c)
      : yoff(_mm256_set1_epi16(static_cast<int16_t>(c.yoff))),
        ymul_round(_mm256_set1_epi32(c.ymul | (128 << 16))),
        k128(_mm256_set1_epi16(128)),
        vr(_mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(c.vr) << 16))),
        guv(_mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(-c.ug) |
                                                   (static_cast<uint32_t>(-c.vg) << 16)))),
        ub(_mm256_set1_epi32(c.ub & 0xFFFF)),
        ones(_mm256_set1_epi16(1)),
        alpha(_mm256_set1_epi16(255)) {}
};

inline __m256i Widen(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// One channel of 8 pixels in 32-bit lanes: (Y term) + (U, V) pairs times the weights.
inline __m256i Channel(__m256i yt, __m256i uv, __m256i w) {
  return _mm256_srai_epi32(_mm256_add_epi32(yt, _mm256_madd_epi16(uv, w)), 8);
}

// The chroma terms of 16 pixels, shared by every row that uses the same chroma: for
// R, G and B the low and high halves in the in-lane unpack order [0-3 | 8-11] and
// [4-7 | 12-15].
struct Chroma16 {
  __m256i r[2], g[2], b[2];
};

inline Chroma16 ChromaOf(__m256i u16, __m256i v16, const Consts& k) {
  const __m256i uv[2] = {_mm256_unpacklo_epi16(u16, v16), _mm256_unpackhi_epi16(u16, v16)};
  Chroma16 c;
  for (int i = 0; i < 2; i++) {
    c.r[i] = _mm256_madd_epi16(uv[i], k.vr);
    c.g[i] = _mm256_madd_epi16(uv[i], k.guv);
    c.b[i] = _mm256_madd_epi16(uv[i], k.ub);
  }
  return c;
}

// 16 pixels of one row from Y (16-bit, less its offset) and the chroma terms.
inline void Convert16(__m256i y16, const Chroma16& c, const Consts& k, uint8_t* dst) {
  // In-lane unpacks give pixels [0-3 | 8-11] and [4-7 | 12-15]; the packs below undo it.
  const __m256i ylo = _mm256_madd_epi16(_mm256_unpacklo_epi16(y16, k.ones), k.ymul_round);
  const __m256i yhi = _mm256_madd_epi16(_mm256_unpackhi_epi16(y16, k.ones), k.ymul_round);
  auto channel = [&](const __m256i* t) {
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(ylo, t[0]), 8),
                              _mm256_srai_epi32(_mm256_add_epi32(yhi, t[1]), 8));
  };
  const __m256i r = channel(c.r);
  const __m256i g = channel(c.g);
  const __m256i b = channel(c.b);
  const __m256i rb = _mm256_packus_epi16(r, b);
  const __m256i ga = _mm256_packus_epi16(g, k.alpha);
  const __m256i rg = _mm256_unpacklo_epi8(rb, ga);
  const __m256i ba = _mm256_unpackhi_epi8(rb, ga);
  const __m256i lo = _mm256_unpacklo_epi16(rg, ba);  // pixels [0-3 | 8-11]
  const __m256i hi = _mm256_unpackhi_epi16(rg, ba);  // pixels [4-7 | 12-15]
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32),
                      _mm256_permute2x128_si256(lo, hi, 0x31));
}

inline void Convert16(__m256i y16, __m256i u16, __m256i v16, const Consts& k, uint8_t* dst) {
  Convert16(y16, ChromaOf(u16, v16, k), k, dst);
}

}  // namespace

int YuvRowAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int x, int n,
               const YuvCoeffs& c) {
  if (x + 8 > n) return x;
  const Consts k(c);
  for (; x + 16 <= n; x += 16) {
    Convert16(_mm256_subs_epu16(Widen(y + x), k.yoff), _mm256_sub_epi16(Widen(u + x), k.k128),
              _mm256_sub_epi16(Widen(v + x), k.k128), k, dst + 4 * x);
  }
  if (x + 8 <= n) {
    // A last block of 8: widen into the low lane only and store half the result.
    auto widen8 = [](const uint8_t* p) {
      return _mm256_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    };
    alignas(32) uint8_t tmp[64];
    Convert16(_mm256_subs_epu16(widen8(y + x), k.yoff), _mm256_sub_epi16(widen8(u + x), k.k128),
              _mm256_sub_epi16(widen8(v + x), k.k128), k, tmp);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x),
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(tmp)));
    x += 8;
  }
  return x;
}

int YuvRows2Avx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                 uint8_t* d0, uint8_t* d1, int x, int n, const YuvCoeffs& c) {
  const Consts k(c);
  for (; x + 16 <= n; x += 16) {
    const Chroma16 ch =
        ChromaOf(_mm256_sub_epi16(Widen(u + x), k.k128), _mm256_sub_epi16(Widen(v + x), k.k128), k);
    Convert16(_mm256_subs_epu16(Widen(y0 + x), k.yoff), ch, k, d0 + 4 * x);
    Convert16(_mm256_subs_epu16(Widen(y1 + x), k.yoff), ch, k, d1 + 4 * x);
  }
  return x;
}

}  // namespace plovik::yuv::internal
