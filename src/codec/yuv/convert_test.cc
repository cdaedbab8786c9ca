/*
 * Checks that every kernel level yields the same bytes as PortableYuvToRgba and that
 * WriteDecodedPlanes keeps its rules. Picture builds seeded random planes with padded strides and
 * Frame an RGBA buffer prefilled with 0xAA, so any stray or missing write shows up as a wrong
 * byte. The variant test sweeps widths, 4:2:0 and 4:4:4, misalignment and both ranges per level.
 * Further tests cover range endpoints, rounding of upsampled chroma, placement inside a larger
 * image, cropping a taller picture and geometry errors.
 */
#include "codec/yuv/convert.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace plovik::yuv {
namespace {

// For 4:2:0 the chroma size rounds up, so width 3 has 2 chroma columns. Rows carry `pad` spare
// bytes (5 by default), so code that stepped by width instead of stride would read the wrong
// bytes.
struct Picture {
  int w, h;
  bool i444;
  int cw, ch;
  std::vector<uint8_t> y, u, v;
  Picture(int width, int height, bool is444, uint32_t seed, int pad = 5)
      : w(width), h(height), i444(is444) {
    cw = i444 ? w : (w + 1) / 2;
    ch = i444 ? h : (h + 1) / 2;
    ys = w + pad;
    cs = cw + pad;
    y.resize(static_cast<size_t>(ys * h));
    u.resize(static_cast<size_t>(cs * ch));
    v.resize(u.size());
    std::mt19937 rng(seed);
    // The padding is random too, and the fixed seed makes every run see the same bytes.
    for (auto* p : {&y, &u, &v}) {
      for (auto& b : *p)
        b = static_cast<uint8_t>(rng());
    }
  }
  Planes P() const { return {y, u, v, ys, cs, cs}; }
  int ys, cs;
};

// `extra` widens the stride by that many pixels beyond the bounds; those bytes stay 0xAA unless
// something writes past the width.
struct Frame {
  std::vector<uint8_t> pix;
  RgbaImage img;
  Frame(int w, int h, int extra = 0)
      : pix(static_cast<size_t>(4 * (w + extra) * h), 0xAA),
        img{pix, 4 * (w + extra), RectOfSize(w, h)} {}
};

class ConvertVariant : public testing::TestWithParam<CpuLevel> {};

TEST_P(ConvertVariant, MatchesPortableConverterAtEveryWidth) {
  // A level the processor lacks cannot run, so it is skipped rather than failed.
  if (GetParam() > ProbeCpuLevel()) GTEST_SKIP() << "cpu below this level";
  std::vector<int> widths;
  // Widths 1 to 140 hit every remainder of the 4, 8, 16 and 32 pixel steps; the larger widths sit
  // just around powers of two.
  for (int w = 1; w <= 140; w++)
    widths.push_back(w);
  for (int w : {1023, 1024, 1025, 1057, 2049})
    widths.push_back(w);
  for (int width : widths) {
    for (bool i444 : {false, true}) {
      for (int misalign : {0, 1, 3}) {
        // Tying the range to parity exercises both coefficient sets. Example: width 7 with
        // misalign 1 gives 8, so full range.
        const bool full = (width + misalign) % 2 == 0;
        SCOPED_TRACE(testing::Message() << "width " << width << " 444 " << i444 << " misalign "
                                        << misalign << " full " << full);
        // A height of 3 gives 4:2:0 chroma 2 rows and leaves the last luma row without a partner
        // row.
        const int h = 3;
        Picture pic(width, h, i444, static_cast<uint32_t>(width * 7 + misalign));
        // Shift the planes by `misalign` bytes so the kernels see unaligned rows.
        std::vector<uint8_t> ybuf(misalign), ubuf(misalign), vbuf(misalign);
        ybuf.insert(ybuf.end(), pic.y.begin(), pic.y.end());
        ubuf.insert(ubuf.end(), pic.u.begin(), pic.u.end());
        vbuf.insert(vbuf.end(), pic.v.begin(), pic.v.end());
        // With one extra pixel per row, the comparison also covers the pad pixel, which must stay
        // 0xAA.
        Frame want(width, h, 1), got(width, h, 1);
        PortableYuvToRgba(want.img, RectOfSize(width, h), i444, full, pic.P());
        // The destination is shifted by `misalign` like the planes; bytes from the offset on are
        // compared, including the pad pixels.
        std::vector<uint8_t> dbuf(misalign + got.pix.size(), 0xAA);
        const KernelArgs a{dbuf.data() + misalign,
                           4 * (width + 1),
                           ybuf.data() + misalign,
                           pic.ys,
                           ubuf.data() + misalign,
                           pic.cs,
                           vbuf.data() + misalign,
                           pic.cs,
                           width};
        if (i444) {
          I444ToRgba(a, 0, h, full, GetParam());
        } else {
          I420ToRgba(a, 0, h, full, GetParam());
        }
        ASSERT_EQ(std::vector<uint8_t>(dbuf.begin() + misalign, dbuf.end()), want.pix);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cpu, ConvertVariant,
                         testing::Values(CpuLevel::kScalar, CpuLevel::kSse41, CpuLevel::kAvx2),
                         [](const testing::TestParamInfo<CpuLevel>& p) {
                           return std::string(
                               p.param == CpuLevel::kAvx2
                                   ? "AVX2"
                                   : (p.param == CpuLevel::kSse41 ? "SSE41" : "Scalar"));
                         });

// One pixel of a uniform 2x2 4:2:0 picture.
std::array<uint8_t, 4> Convert1(uint8_t y, uint8_t u, uint8_t v, bool full) {
  // A uniform 2x2 4:2:0 picture has one chroma sample, so every pixel is the same; the first is
  // returned.
  const std::vector<uint8_t> yp(4, y), up(1, u), vp(1, v);
  Frame f(2, 2);
  EXPECT_TRUE(
      WriteDecodedPlanes(f.img, RectOfSize(2, 2), 2, 2, false, full, {yp, up, vp, 2, 1, 1}));
  return {f.pix[0], f.pix[1], f.pix[2], f.pix[3]};
}

TEST(WriteDecodedPlanes, RangeEndpoints) {
  using P = std::array<uint8_t, 4>;
  // Limited range maps Y 16 to black and 235 to white; Y 3 lies below the offset and must match Y
  // 16. Full range maps 0 and 255 straight to black and white.
  EXPECT_EQ(Convert1(16, 128, 128, false), (P{0, 0, 0, 255}));
  EXPECT_EQ(Convert1(235, 128, 128, false), (P{255, 255, 255, 255}));
  EXPECT_EQ(Convert1(3, 128, 128, false), Convert1(16, 128, 128, false));
  EXPECT_EQ(Convert1(255, 128, 128, true), (P{255, 255, 255, 255}));
  EXPECT_EQ(Convert1(0, 128, 128, true), (P{0, 0, 0, 255}));
}

TEST(WriteDecodedPlanes, OddWidthUpsamplesWithRoundedAverage) {
  // Width 3: column 1 averages chroma 0 and 1 rounding up, column 2 takes sample 1.
  const std::vector<uint8_t> y(3, 128), u{100, 201}, v{128, 128};
  Frame f(3, 1);
  ASSERT_TRUE(WriteDecodedPlanes(f.img, RectOfSize(3, 1), 3, 1, false, true, {y, u, v, 3, 2, 2}));
  Frame col(1, 1);
  // B depends only on Y and U, so a 1x1 4:4:4 conversion with the same Y gives the blue a column
  // should have for a given U.
  auto blue = [&](uint8_t uu) {
    const std::vector<uint8_t> y1{128}, u1{uu}, v1{128};
    EXPECT_TRUE(
        WriteDecodedPlanes(col.img, RectOfSize(1, 1), 1, 1, true, true, {y1, u1, v1, 1, 1, 1}));
    return col.pix[2];
  };
  EXPECT_EQ(f.pix[2], blue(100));
  EXPECT_EQ(f.pix[4 + 2], blue(151));  // (100 + 201 + 1) >> 1
  // Column 2 is even, so it copies sample 1 instead of averaging.
  EXPECT_EQ(f.pix[8 + 2], blue(201));
}

TEST(WriteDecodedPlanes, ConvertsRectangleInsideLargerImage) {
  Picture pic(10, 6, false, 3);
  Frame f(20, 10);
  // The 10x6 picture lands at (4,3) in a 20x10 frame; every byte outside must keep 0xAA.
  const Rect r{4, 3, 14, 9};
  ASSERT_TRUE(WriteDecodedPlanes(f.img, r, 10, 6, false, false, pic.P()));
  Frame want(10, 6);
  PortableYuvToRgba(want.img, RectOfSize(10, 6), false, false, pic.P());
  for (int y = 0; y < 10; y++) {
    for (int x = 0; x < 20; x++) {
      for (int c = 0; c < 4; c++) {
        const bool inside = x >= 4 && x < 14 && y >= 3 && y < 9;
        const uint8_t w = inside ? want.pix[((y - 3) * 10 + (x - 4)) * 4 + c] : 0xAA;
        ASSERT_EQ(f.pix[(y * 20 + x) * 4 + c], w) << x << "," << y;
      }
    }
  }
}

TEST(WriteDecodedPlanes, OneRowPicture) {
  // One row and an odd width of 33 leave a lone luma row and a last chroma sample that serves a
  // single column.
  Picture pic(33, 1, false, 9);
  Frame f(33, 1), want(33, 1);
  ASSERT_TRUE(WriteDecodedPlanes(f.img, RectOfSize(33, 1), 33, 1, false, false, pic.P()));
  PortableYuvToRgba(want.img, RectOfSize(33, 1), false, false, pic.P());
  EXPECT_EQ(f.pix, want.pix);
}

TEST(WriteDecodedPlanes, TallerPictureIsCutAndShorterFails) {
  Picture pic(1920, 1088, false, 4);
  Frame f(1920, 1080);
  // Decoded height 1088 over a 1080-row destination: the extra rows are dropped. The reverse, too
  // few decoded rows, must fail with the message below.
  ASSERT_TRUE(WriteDecodedPlanes(f.img, RectOfSize(1920, 1080), 1920, 1088, false, false, pic.P()));
  Frame want(1920, 1080);
  PortableYuvToRgba(want.img, RectOfSize(1920, 1080), false, false, pic.P());
  EXPECT_EQ(f.pix, want.pix);

  Frame tall(1920, 1088);
  Picture small(1920, 1080, false, 4);
  const Status s =
      WriteDecodedPlanes(tall.img, RectOfSize(1920, 1088), 1920, 1080, false, false, small.P());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "av1: size mismatch got 1920x1080 want 1920x1088");
}

TEST(WriteDecodedPlanes, BandsMatchPortable) {
  for (bool i444 : {false, true}) {
    // A 1024x514 frame in both layouts must match the portable converter byte for byte, whatever
    // work split is used.
    Picture pic(1024, 514, i444, 11);
    Frame f(1024, 514), want(1024, 514);
    ASSERT_TRUE(WriteDecodedPlanes(f.img, RectOfSize(1024, 514), 1024, 514, i444, true, pic.P()));
    PortableYuvToRgba(want.img, RectOfSize(1024, 514), i444, true, pic.P());
    EXPECT_EQ(f.pix, want.pix) << "444 " << i444;
  }
}

TEST(CheckDecodeExtents, RejectsBadGeometryAndLeavesFramebufferUntouched) {
  const Picture pic(8, 4, false, 1);
  const std::vector<uint8_t> y = pic.y, u = pic.u, v = pic.v;
  const std::span<const uint8_t> ys(y), us(u), vs(v);
  struct Case {
    const char* name;
    Rect r;
    Planes planes;
    int dst_bytes;  // -1: whole frame
    // Worked sizes: 8x4 RGBA needs 128 bytes, so 127 fails; Y needs 3 * 13 + 8 = 47 bytes; chroma
    // 4x2 at stride 9 needs 9 + 4 = 13, so the first 12 bytes of V fail.
    const char* want;
  } cases[] = {
      {"empty", {2, 2, 2, 4}, pic.P(), -1, "av1: empty dest"},
      {"outside", {1, 0, 9, 4}, pic.P(), -1, "av1: dest (1,0)-(9,4) outside dst (0,0)-(8,4)"},
      {"stride",
       {0, 0, 8, 4},
       {ys, us, vs, 7, 4, 9},
       -1,
       "av1: stride y=7 u=4 v=9 too small for 8x4"},
      {"dst short", {0, 0, 8, 4}, pic.P(), 127, "av1: dst 127 bytes short of 8x4 at (0,0)"},
      {"y short",
       {0, 0, 8, 4},
       {ys.first(46), us, vs, 13, 9, 9},
       -1,
       "av1: Y plane 46 bytes short of 8x4 stride 13"},
      {"chroma short",
       {0, 0, 8, 4},
       {ys, us, vs.first(12), 13, 9, 9},
       -1,
       "av1: chroma planes 18/12 bytes short of 4x2 strides 9/9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(8, 4);
    RgbaImage img = f.img;
    if (c.dst_bytes >= 0) img.pix = img.pix.first(static_cast<size_t>(c.dst_bytes));
    const Status s = WriteDecodedPlanes(img, c.r, 8, 4, false, false, c.planes);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.want);
    // Every rejection must come before any write, so the frame is still all 0xAA.
    EXPECT_EQ(f.pix, std::vector<uint8_t>(f.pix.size(), 0xAA));
    // BlitYuvToRgba must reject the same geometry.
    EXPECT_FALSE(BlitYuvToRgba(img, c.r, false, false, c.planes));
  }
}

TEST(YuvAccel, NamesTheProbedLevel) {
  EXPECT_EQ(YuvAccel(), CpuLevelName(ProbeCpuLevel()));
}

}  // namespace
}  // namespace plovik::yuv
