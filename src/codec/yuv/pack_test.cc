/*
 * Checks the RGBA-to-I420 packer against NaivePack, a plain per-sample reference, for each kernel
 * level the CPU supports, over widths 2 to 200 and 1921 and three source misalignments. I420 fills
 * its planes with 0xAA and pads every row, so any write outside the expected samples shows up in
 * the whole-vector comparisons. The remaining tests pin worked values: a 2x2 chroma case, white
 * and black in both ranges, the BGRA swap, odd sizes, and banded against single-pass scalar
 * output.
 */
#include "codec/yuv/pack.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace plovik::yuv {
namespace {

// Planes start as 0xAA, so bytes the packer must not touch keep that value; U and V get one row
// even when h is 1.
struct I420 {
  int w, h;
  std::vector<uint8_t> y, u, v;
  // Planes with one guard byte past every row and a stride of w + pad.
  I420(int width, int height, int pad = 3)
      : w(width),
        h(height),
        y(static_cast<size_t>((w + pad) * h), 0xAA),
        u(static_cast<size_t>((w / 2 + pad) * std::max(h / 2, 1)), 0xAA),
        v(u.size(), 0xAA),
        pad_(pad) {}
  PlanarDst Dst() { return {y.data(), u.data(), v.data(), w + pad_, w / 2 + pad_, w / 2 + pad_}; }
  int pad_;
};

// The packing formulas written out per output sample, independent of the kernels.
void NaivePack(I420& out, const std::vector<uint8_t>& src, int pitch, PackFlags f) {
  // An odd last row and column are dropped, so the reference converts the same area the packer
  // does.
  const int w = out.w & ~1, h = out.h & ~1;
  const int c[10] = {f.full_range ? 77 : 66,   f.full_range ? 150 : 129,  f.full_range ? 29 : 25,
                     f.full_range ? -43 : -38, f.full_range ? -85 : -74,  f.full_range ? 128 : 112,
                     f.full_range ? 128 : 112, f.full_range ? -107 : -94, f.full_range ? -21 : -18,
                     f.full_range ? 0 : 16};
  // Byte offsets of red and blue inside a pixel; BGRA swaps 0 and 2.
  const int ro = f.bgra ? 2 : 0, bo = f.bgra ? 0 : 2;
  auto px = [&](int x, int y, int ch) { return int{src[y * pitch + 4 * x + ch]}; };
  const PlanarDst d = out.Dst();
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const int v =
          c[9] + ((c[0] * px(x, y, ro) + c[1] * px(x, y, 1) + c[2] * px(x, y, bo) + 128) >> 8);
      d.y[y * d.y_stride + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  for (int y = 0; y < h; y += 2) {
    for (int x = 0; x < w; x += 2) {
      auto avg = [&](int ch) {
        // Column 0 uses itself as its left neighbour; every other even column reads x - 1, the odd
        // column of the previous pair.
        const int l = std::max(x - 1, 0);
        return (px(l, y, ch) + 2 * px(x, y, ch) + px(x + 1, y, ch) + px(l, y + 1, ch) +
                2 * px(x, y + 1, ch) + px(x + 1, y + 1, ch) + 4) >>
               3;
      };
      const int r = avg(ro), g = avg(1), b = avg(bo);
      const int u = ((c[3] * r + c[4] * g + c[5] * b + 128) >> 8) + 128;
      const int v = ((c[6] * r + c[7] * g + c[8] * b + 128) >> 8) + 128;
      d.u[(y / 2) * d.u_stride + x / 2] = static_cast<uint8_t>(std::clamp(u, 0, 255));
      d.v[(y / 2) * d.v_stride + x / 2] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

class PackVariant : public testing::TestWithParam<CpuLevel> {};

TEST_P(PackVariant, MatchesReferenceAtEveryWidthAndMisalignment) {
  if (GetParam() > ProbeCpuLevel()) GTEST_SKIP() << "cpu below this level";
  std::mt19937 rng(1);
  std::vector<int> widths;
  for (int w = 2; w <= 200; w++)
    widths.push_back(w);
  widths.push_back(1921);
  for (int width : widths) {
    for (int misalign : {0, 1, 3}) {
      // Both flags change with width and misalignment, so every combination recurs: width 5 with
      // misalign 0 gives BGRA in limited range, and width 4 with misalign 1 gives BGRA in full
      // range.
      const PackFlags flags{(width + misalign) % 2 == 1, (width / 2 + misalign) % 2 == 1};
      SCOPED_TRACE(testing::Message() << "width " << width << " misalign " << misalign << " bgra "
                                      << flags.bgra << " full " << flags.full_range);
      const int h = 4;
      // One spare pixel per row, so the pitch is wider than the converted data.
      const int pitch = 4 * width + 4;
      std::vector<uint8_t> buf(misalign + pitch * h);
      for (auto& b : buf)
        b = static_cast<uint8_t>(rng());
      // Extremes too, so saturation is exercised.
      for (int i = 0; i < width; i += 7) {
        // This only reaches row 0, because 4 * i stays below the pitch; even i gives 255 and odd i
        // gives 0.
        std::fill_n(buf.begin() + misalign + 4 * i, 4, i % 2 ? 0 : 255);
      }
      // The reference reads an aligned copy of the same bytes, so only the packer sees the
      // misaligned start.
      const std::vector<uint8_t> src(buf.begin() + misalign, buf.end());
      I420 want(width, h), got(width, h);
      NaivePack(want, src, pitch, flags);
      PackToI420(got.Dst(), buf.data() + misalign, pitch, width, 0, h, flags, GetParam());
      ASSERT_EQ(got.y, want.y);
      ASSERT_EQ(got.u, want.u);
      ASSERT_EQ(got.v, want.v);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cpu, PackVariant,
                         testing::Values(CpuLevel::kScalar, CpuLevel::kSse41, CpuLevel::kAvx2),
                         [](const testing::TestParamInfo<CpuLevel>& p) {
                           return std::string(
                               CpuLevelName(p.param) == "sse4.1"
                                   ? "SSE41"
                                   : (p.param == CpuLevel::kAvx2 ? "AVX2" : "Scalar"));
                         });

std::vector<uint8_t> Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px(static_cast<size_t>(4 * w * h));
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = 255;
  }
  return px;
}

// Traced: r = (600 + 40 + 360 + 8 + 4) >> 3 = 126, U = ((-5418 + 128) >> 8) + 128 = -21 + 128 =
// 107, V = 63 + 128 = 191, and full range gives Y = 15528 >> 8 = 60 with no offset.
TEST(PackI420, TwoByTwoUsesColumnZeroAsItsLeftNeighbour) {
  // Red varies by column and row; chroma input is (3*t0 + t1 + 3*b0 + b1 + 4) >> 3.
  const std::vector<uint8_t> px = {200, 0, 0, 255, 40, 0, 0, 255, 120, 0, 0, 255, 8, 0, 0, 255};
  I420 out(2, 2);
  PackI420(out.Dst(), px.data(), 8, 2, 2, {false, true});
  const int r = (3 * 200 + 40 + 3 * 120 + 8 + 4) >> 3;
  EXPECT_EQ(out.u[0], ((-43 * r + 128) >> 8) + 128);
  EXPECT_EQ(out.v[0], ((128 * r + 128) >> 8) + 128);
  EXPECT_EQ(out.y[0], (77 * 200 + 128) >> 8);
}

// Each chroma row's coefficients sum to 0 (for example -38 - 74 + 112), so gray gives 128; pad 0
// makes the vectors hold samples only.
TEST(PackI420, WhiteAndBlackInBothRanges) {
  struct Case {
    uint8_t level;
    bool full;
    uint8_t want_y;
  } cases[] = {{255, false, 235}, {255, true, 255}, {0, false, 16}, {0, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.level} << " full " << c.full);
    const auto px = Solid(64, 4, c.level, c.level, c.level);
    I420 out(64, 4, 0);
    PackI420(out.Dst(), px.data(), 4 * 64, 64, 4, {false, c.full});
    EXPECT_EQ(out.y, std::vector<uint8_t>(out.y.size(), c.want_y));
    EXPECT_EQ(out.u, std::vector<uint8_t>(out.u.size(), 128));
    EXPECT_EQ(out.v, std::vector<uint8_t>(out.v.size(), 128));
  }
}

// Swapping the channel order along with the flag must give identical planes; red in limited range
// gives V = ((112 * 255 + 128) >> 8) + 128 = 240.
TEST(PackI420, BgraFlagSwapsRedAndBlue) {
  const auto rgba = Solid(40, 2, 255, 0, 0);
  const auto bgra = Solid(40, 2, 0, 0, 255);
  I420 a(40, 2), b(40, 2);
  PackI420(a.Dst(), rgba.data(), 160, 40, 2, {false, false});
  PackI420(b.Dst(), bgra.data(), 160, 40, 2, {true, false});
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.u, b.u);
  EXPECT_EQ(a.v, b.v);
  EXPECT_EQ(a.v[0], 240);  // pure red: V at its limited-range top
}

TEST(PackI420, OddSizesLeaveLastRowAndColumnUnread) {
  const int w = 37, h = 5;
  auto px = Solid(w, h, 255, 255, 255);
  I420 out(w, h, 0);
  PackI420(out.Dst(), px.data(), 4 * w, w, h, {false, true});
  const int stride = w;  // I420 above sizes its Y rows as w + pad
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // Width 37 and height 5 are odd, so only columns 0 to 35 and rows 0 to 3 change; everything
      // else keeps the 0xAA fill.
      const uint8_t want = (y < 4 && x < 36) ? 255 : 0xAA;
      ASSERT_EQ(out.y[y * stride + x], want) << x << "," << y;
    }
  }
}

// PackI420 takes no kernel level, so this compares its output with one scalar pass over all rows;
// any seam between bands would show as a difference.
TEST(PackI420, BandsMatchOneThread) {
  // Large enough for row bands on a machine with 4 or more processors.
  const int w = 1024, h = 514;
  std::mt19937 rng(7);
  std::vector<uint8_t> px(static_cast<size_t>(4 * w * h));
  for (auto& b : px)
    b = static_cast<uint8_t>(rng());
  I420 banded(w, h), single(w, h);
  PackI420(banded.Dst(), px.data(), 4 * w, w, h, {false, false});
  PackToI420(single.Dst(), px.data(), 4 * w, w, 0, h, {false, false}, CpuLevel::kScalar);
  EXPECT_EQ(banded.y, single.y);
  EXPECT_EQ(banded.u, single.u);
  EXPECT_EQ(banded.v, single.v);
}

}  // namespace
}  // namespace plovik::yuv
