/*
 * Exercises `Encoder` through its public calls: argument normalisation, keyframe placement,
 * reopening on a size change, rectangle clipping, buffer-size errors, live bitrate changes, the
 * after-pack callback and the closed state. Keyframes are checked with `IsKeyframe` on each
 * returned unit. The after-pack test decodes with libaom to compare pixels.
 */
#include "codec/av1/encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/av1/decoder.h"
#include "codec/av1/testing/frames.h"

namespace plovik::av1 {
namespace {

using testing::DesktopFrame;
using ::testing::HasSubstr;
using testing::IsKeyframe;

std::unique_ptr<Encoder> Open(int w, int h, bool full = false) {
  Result<std::unique_ptr<Encoder>> e = Encoder::New(w, h, 1000, 9, full);
  EXPECT_TRUE(e) << e.error().message();
  return e ? std::move(*e) : nullptr;
}

// Frames are tightly packed RGBA at pitch 4 * w; `kf` asks for a keyframe.
Result<Bytes> EncodeFrame(Encoder& e, int w, int h, int index, bool kf = false) {
  const std::vector<uint8_t> px = DesktopFrame(w, h, index);
  return e.EncodePacked(px, 4 * w, w, h, false, kf);
}

TEST(Encoder, NewNormalisesArguments) {
  Result<std::unique_ptr<Encoder>> e = Encoder::New(1921, 1081, 0, 0, false);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ((*e)->Size(), (av1::Size{1920, 1080}));
  EXPECT_EQ((*e)->bitrate_kbps(), 8000);
  EXPECT_EQ((*e)->cpu_used(), 9);
  EXPECT_GE((*e)->threads(), 2);
  EXPECT_LE((*e)->threads(), 8);
  EXPECT_EQ((*e)->Backend(), "libaom");
  EXPECT_FALSE((*e)->IsHardware());
  EXPECT_NE(As<AfterPackEncoder>(**e), nullptr);
  EXPECT_EQ(As<Nv12Encoder>(**e), nullptr);
}

TEST(Encoder, NewRejectsSizesBelowTwo) {
  for (auto [w, h] : {std::pair{1, 100}, std::pair{100, 1}, std::pair{0, 0}}) {
    Result<std::unique_ptr<FrameEncoder>> e = OpenSoftware(w, h, 0, 0, false);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), fmt::format("av1: invalid size {}x{}", w, h));
  }
}

TEST(Encoder, KeyframeFirstAndOnRequestOnly) {
  auto e = Open(96, 64);
  for (int i = 0; i < 6; i++) {
    // Only frame 0, which starts the stream, and frame 4, which asks for one, may be keyframes.
    Result<Bytes> tu = EncodeFrame(*e, 96, 64, i, i == 4);
    ASSERT_TRUE(tu) << tu.error().message();
    ASSERT_FALSE(tu->empty());
    EXPECT_EQ(IsKeyframe(*tu), i == 0 || i == 4) << "frame " << i;
  }
}

TEST(Encoder, SizeChangeReopensWithKeyframe) {
  auto e = Open(96, 64);
  ASSERT_TRUE(EncodeFrame(*e, 96, 64, 0));
  ASSERT_TRUE(EncodeFrame(*e, 96, 64, 1));
  // An odd size is rounded down to even, so 129 x 81 opens 128 x 80.
  const std::vector<uint8_t> px = DesktopFrame(129, 81, 2);
  Result<Bytes> tu = e->EncodePacked(px, 4 * 129, 129, 81, false, false);
  ASSERT_TRUE(tu) << tu.error().message();
  EXPECT_EQ(e->Size(), (av1::Size{128, 80}));
  EXPECT_TRUE(IsKeyframe(*tu));
  Result<Bytes> next = e->EncodePacked(px, 4 * 129, 129, 81, false, false);
  ASSERT_TRUE(next);
  EXPECT_FALSE(IsKeyframe(*next));
}

TEST(Encoder, EncodeTakesTheRectangleInsideTheImage) {
  auto e = Open(64, 64);
  std::vector<uint8_t> px = DesktopFrame(100, 80, 0);
  // The image covers (10, 20)-(110, 100) with a 400-byte stride, so column 109 is its last.
  const ConstRgbaImage img{px, 400, {10, 20, 110, 100}};
  // Overlapping the image by one column: nothing to encode.
  Result<Bytes> none = e->Encode(img, {109, 20, 200, 100}, false);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
  Result<Bytes> tu = e->Encode(img, {40, 30, 200, 200}, false);
  ASSERT_TRUE(tu) << tu.error().message();
  // The encoder opened at 64 x 64 reopens at the clipped 70 x 70, which explains the keyframe no
  // one asked for.
  EXPECT_EQ(e->Size(), (av1::Size{70, 70}));
  EXPECT_TRUE(IsKeyframe(*tu));
}

TEST(Encoder, RejectsFramesThatDoNotFit) {
  auto e = Open(64, 64);
  const std::vector<uint8_t> px(4 * 64 * 64);
  // Pitch 200 is below 4 * 64 = 256. At pitch 256 the frame needs 4 * 64 + 256 * 63 = 16384 bytes,
  // so one byte short fails.
  struct Case {
    int pitch;
    size_t bytes;
    const char* want;
  } cases[] = {
      {200, px.size(), "av1: frame 64x64 does not fit pitch 200 in 16384 bytes"},
      {256, px.size() - 1, "av1: frame 64x64 does not fit pitch 256 in 16383 bytes"},
  };
  for (const Case& c : cases) {
    Result<Bytes> tu = e->EncodePacked(std::span(px).first(c.bytes), c.pitch, 64, 64, false, false);
    ASSERT_FALSE(tu);
    EXPECT_EQ(tu.error().message(), c.want);
  }
  // A width of 1 is refused before any buffer check.
  Result<Bytes> empty = e->EncodePacked(px, 256, 1, 64, false, false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "av1: empty packed frame");
}

TEST(Encoder, SetBitrateChangesLiveWithoutNewStream) {
  Result<std::unique_ptr<Encoder>> opened = Encoder::New(96, 64, 0, 0, false);
  ASSERT_TRUE(opened);
  Encoder& e = **opened;
  ASSERT_TRUE(EncodeFrame(e, 96, 64, 0));
  // `New` chose the default 8000, so 0 and -5 both map to 8000 and take the unchanged path.
  for (int kbps : {0, -5}) {
    ASSERT_TRUE(e.SetBitrate(kbps));
    EXPECT_EQ(e.bitrate_kbps(), 8000);
  }
  ASSERT_TRUE(e.SetBitrate(300));
  EXPECT_EQ(e.bitrate_kbps(), 300);
  Result<Bytes> tu = EncodeFrame(e, 96, 64, 1);
  ASSERT_TRUE(tu) << tu.error().message();
  // 300 kbps is taken live, so the next frame goes on with the stream instead of restarting it
  // with a keyframe.
  EXPECT_FALSE(IsKeyframe(*tu));
}

TEST(Encoder, AfterPackRunsBeforeEncodingAndPixelsAreNoLongerRead) {
  auto e = Open(64, 48);
  std::vector<uint8_t> px = DesktopFrame(64, 48, 3);
  const std::vector<uint8_t> original = px;
  int calls = 0;
  Result<Bytes> tu = e->EncodePackedAfterPack(px, 256, 64, 48, false, false, [&] {
    calls++;
    std::fill(px.begin(), px.end(), 0);  // the caller may reuse its buffer now
  });
  ASSERT_TRUE(tu) << tu.error().message();
  EXPECT_EQ(calls, 1);
  // Decoding still matches the original after the source buffer was zeroed, so the encode used
  // only the packed planes.
  auto d = Decoder::Open(2);
  ASSERT_TRUE(d);
  std::vector<uint8_t> out(original.size());
  ASSERT_TRUE((*d)->Decode(*tu, {out, 256, {0, 0, 64, 48}}, {0, 0, 64, 48}));
  EXPECT_GT(testing::Psnr(out, original, 64, 48), 28);
}

TEST(Encoder, ClosedEncoderFailsEveryCall) {
  auto e = Open(64, 64);
  e->Close();
  // The second `Close` must be harmless, since resetting an empty pointer does nothing.
  e->Close();
  EXPECT_EQ(e->Size(), (av1::Size{0, 0}));
  const std::vector<uint8_t> px(4 * 64 * 64);
  EXPECT_EQ(e->EncodePacked(px, 256, 64, 64, false, false).error().message(),
            "av1: encoder closed");
  EXPECT_EQ(e->Encode({px, 256, {0, 0, 64, 64}}, {0, 0, 64, 64}, false).error().message(),
            "av1: encoder closed");
  EXPECT_EQ(e->SetBitrate(500).error().message(), "av1: encoder closed");
}

}  // namespace
}  // namespace plovik::av1
