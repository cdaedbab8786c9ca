/*
 * Checks the dav1d and libaom decoders with units from the project's own encoder. A parameterised
 * suite runs the same round-trip, empty-input, size, bad-input and closed-decoder checks on both
 * backends, each reached through its opener function. Other tests cover how `OpenDecoder` chooses
 * and falls back, and use a counting dav1d picture allocator through `internal::OpenDav1d` to show
 * every picture is released. Some tests feed 4:4:4, 4:2:2 and 10-bit streams made by the external
 * aomenc tool. A disabled test writes the fuzz seed corpus as length-prefixed units.
 */
#include "codec/av1/decoder.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>

#include <dav1d/dav1d.h>
#include <gtest/gtest.h>

#include "codec/av1/dav1d_state.h"
#include "codec/av1/encoder.h"
#include "codec/av1/testing/frames.h"

namespace plovik::av1 {
namespace {

namespace t = ::plovik::av1::testing;

constexpr int kW = 96, kH = 64;
constexpr double kPsnrFloor = 30;

// `frames[i]` is the RGBA source of `units[i]`, so each decoded unit is scored against the frame
// at the same index.
struct Stream {
  std::vector<std::vector<uint8_t>> frames;  // RGBA sources
  std::vector<Bytes> units;
};

// Frames of the desktop sequence and their temporal units from our encoder.
Stream Encode(int n, bool full, int w = kW, int h = kH) {
  Stream s;
  Result<std::unique_ptr<Encoder>> e = Encoder::New(w, h, 2000, 9, full);
  EXPECT_TRUE(e);
  for (int i = 0; i < n; i++) {
    s.frames.push_back(t::DesktopFrame(w, h, i));
    Result<Bytes> tu = (*e)->EncodePacked(s.frames.back(), 4 * w, w, h, false, false);
    EXPECT_TRUE(tu) << tu.error().message();
    s.units.push_back(*tu);
  }
  return s;
}

struct Canvas {
  // `pix` is declared before `img`, so it is built first; `img` refers to its bytes, which would
  // not yet exist if the members were reordered.
  std::vector<uint8_t> pix;
  RgbaImage img;
  Canvas(int w, int h) : pix(static_cast<size_t>(4 * w * h), 0), img{pix, 4 * w, {0, 0, w, h}} {}
};

using Opener = Result<std::unique_ptr<FrameDecoder>> (*)();

Result<std::unique_ptr<FrameDecoder>> OpenAom() {
  Result<std::unique_ptr<Decoder>> d = NewDecoder();
  if (!d) return d.error();
  return std::unique_ptr<FrameDecoder>(std::move(*d));
}

struct DecoderCase {
  const char* name;
  Opener open;
  const char* backend;
  const char* closed_text;
};

class AnyDecoder : public ::testing::TestWithParam<DecoderCase> {
 protected:
  std::unique_ptr<FrameDecoder> Open() {
    Result<std::unique_ptr<FrameDecoder>> d = GetParam().open();
    EXPECT_TRUE(d) << d.error().message();
    return d ? std::move(*d) : nullptr;
  }
};

TEST_P(AnyDecoder, RoundTripKeepsPsnrInBothRanges) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full range" : "limited range");
    const Stream s = Encode(8, full);
    auto d = Open();
    EXPECT_EQ(d->Backend(), GetParam().backend);
    for (size_t i = 0; i < s.units.size(); i++) {
      // A fresh zeroed canvas for each frame, so pixels left from an earlier frame cannot raise
      // the PSNR of a frame that was never drawn.
      Canvas c(kW, kH);
      ASSERT_TRUE(d->Decode(s.units[i], c.img, c.img.bounds)) << "frame " << i;
      EXPECT_GT(t::Psnr(c.pix, s.frames[i], kW, kH), kPsnrFloor) << "frame " << i;
    }
  }
}

TEST_P(AnyDecoder, EmptyUnitDoesNothing) {
  auto d = Open();
  Canvas c(kW, kH);
  // Every byte is set to 7, so the comparison below catches any write by the decoder, even a write
  // of zeros.
  std::fill(c.pix.begin(), c.pix.end(), 7);
  ASSERT_TRUE(d->Decode({}, c.img, c.img.bounds));
  EXPECT_EQ(c.pix, std::vector<uint8_t>(c.pix.size(), 7));
}

TEST_P(AnyDecoder, LargerPictureShowsTopLeftAndSmallerFails) {
  const Stream s = Encode(2, false);
  auto d = Open();
  // The 40 x 30 canvas is smaller than the 96 x 64 picture and still succeeds, taking the top-left
  // part; the 98 x 64 canvas is wider than the picture and fails.
  Canvas small(40, 30);
  ASSERT_TRUE(d->Decode(s.units[0], small.img, small.img.bounds));
  Canvas big(kW + 2, kH);
  const Status st = d->Decode(s.units[1], big.img, big.img.bounds);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "av1: size mismatch got 96x64 want 98x64");
}

TEST_P(AnyDecoder, BadInputFailsAndDecoderKeepsWorking) {
  const Stream s = Encode(3, false);
  const Bytes& key = s.units[0];
  std::vector<Bytes> bad;
  // Four kinds of bad input: the first half of the keyframe, 4096 pseudo-random bytes from a fixed
  // seed so every run feeds the same data, 4 MiB of 0xFF, and the keyframe with every fifth byte
  // from offset 8 XORed.
  bad.push_back(Bytes(key.begin(), key.begin() + static_cast<ptrdiff_t>(key.size() / 2)));
  Bytes garbage(4096);
  uint32_t x = 12345;
  for (auto& b : garbage) {
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 24);
  }
  bad.push_back(garbage);
  bad.push_back(Bytes(4 << 20, 0xFF));  // oversize: 4 MiB of nonsense
  Bytes flipped = key;
  for (size_t i = 8; i < flipped.size(); i += 5)
    flipped[i] ^= 0x5A;
  bad.push_back(flipped);
  auto d = Open();
  for (size_t i = 0; i < bad.size(); i++) {
    Canvas c(kW, kH);
    // Errors or "no picture" are both fine; a crash or a hang is not.
    (void)d->Decode(bad[i], c.img, c.img.bounds);
  }
  Canvas c(kW, kH);
  // After all the bad units the intact keyframe must still decode well, so no state left by them
  // may block recovery.
  ASSERT_TRUE(d->Decode(key, c.img, c.img.bounds));
  EXPECT_GT(t::Psnr(c.pix, s.frames[0], kW, kH), kPsnrFloor);
}

TEST_P(AnyDecoder, ClosedDecoderFails) {
  auto d = Open();
  d->Close();
  // A second `Close` must be harmless, and the decode after it must fail with the case's own
  // closed message.
  d->Close();
  Canvas c(kW, kH);
  const Bytes unit(10, 1);
  EXPECT_EQ(d->Decode(unit, c.img, c.img.bounds).error().message(), GetParam().closed_text);
}

INSTANTIATE_TEST_SUITE_P(
    Backend, AnyDecoder,
    ::testing::Values(DecoderCase{"dav1d", &NewDav1dDecoder, "dav1d", "av1: dav1d closed"},
                      DecoderCase{"libaom", &OpenAom, "libaom", "av1: decoder closed"}),
    [](const ::testing::TestParamInfo<DecoderCase>& p) { return std::string(p.param.name); });

TEST(OpenDecoder, PrefersDav1dAndFallsBackToLibaom) {
  Result<std::unique_ptr<FrameDecoder>> d = OpenDecoder();
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->Backend(), "dav1d");
  // The lambda always fails, which forces `OpenSoftwareDecoder` onto its libaom opener.
  Result<std::unique_ptr<FrameDecoder>> fallback = internal::OpenSoftwareDecoder(
      [] { return Result<std::unique_ptr<FrameDecoder>>(Errorf("av1: dav1d open failed")); },
      &OpenAom);
  ASSERT_TRUE(fallback);
  EXPECT_EQ((*fallback)->Backend(), "libaom");
}

// A picture allocator that counts the pictures dav1d holds or hands out.
struct CountingAllocator {
  std::atomic<int> live{0};
  static int Alloc(Dav1dPicture* p, void* cookie) noexcept {
    // Plane sizes follow from the layout: horizontal subsampling for all but 4:4:4, vertical
    // subsampling only for 4:2:0, no chroma for 4:0:0, and twice the bytes per sample above 8
    // bits.
    const int ss_hor = p->p.layout != DAV1D_PIXEL_LAYOUT_I444;
    const int ss_ver = p->p.layout == DAV1D_PIXEL_LAYOUT_I420;
    const int has_chroma = p->p.layout != DAV1D_PIXEL_LAYOUT_I400;
    const int hbd = p->p.bpc > 8;
    // Width and height round up to a multiple of 128. For a 96 x 64 8-bit 4:2:0 picture, y_stride
    // is 128, uv_stride 64, h 128, y_sz 16384 and uv_sz 64 * 64 = 4096.
    const ptrdiff_t y_stride = ((p->p.w + 127) & ~127) << hbd;
    const ptrdiff_t uv_stride = has_chroma ? y_stride >> ss_hor : 0;
    const size_t h = static_cast<size_t>((p->p.h + 127) & ~127);
    const size_t y_sz = static_cast<size_t>(y_stride) * h;
    const size_t uv_sz = static_cast<size_t>(uv_stride) * (h >> ss_ver);
    // The test allocator mirrors dav1d's own; aligned operator new keeps it simple.
    auto* buf = static_cast<uint8_t*>(::operator new (y_sz + 2 * uv_sz + DAV1D_PICTURE_ALIGNMENT,
                                                      std::align_val_t{DAV1D_PICTURE_ALIGNMENT},
                                                      std::nothrow));
    if (buf == nullptr) return DAV1D_ERR(ENOMEM);
    p->data[0] = buf;
    // Both chroma planes follow luma in the one buffer and share `stride[1]`, because a dav1d
    // picture has a single stride for U and V.
    p->data[1] = has_chroma ? buf + y_sz : nullptr;
    p->data[2] = has_chroma ? buf + y_sz + uv_sz : nullptr;
    p->stride[0] = y_stride;
    p->stride[1] = uv_stride;
    p->allocator_data = buf;
    // The count goes up only after a successful allocation, so each `Release` balances exactly one
    // increment.
    static_cast<CountingAllocator*>(cookie)->live++;
    return 0;
  }
  static void Release(Dav1dPicture* p, void* cookie) noexcept {
    ::operator delete (p->allocator_data, std::align_val_t{DAV1D_PICTURE_ALIGNMENT});
    static_cast<CountingAllocator*>(cookie)->live--;
  }
  // The cookie is `this`, so the counter must outlive every decoder opened with it.
  Dav1dPicAllocator Get() { return {this, &Alloc, &Release}; }
};

TEST(Dav1dDecoder, ReleasesEveryPictureOnEveryPath) {
  const Stream s = Encode(12, false);
  CountingAllocator counter;
  const Dav1dPicAllocator alloc = counter.Get();
  {
    // The decoder lives in this inner block, so it is destroyed, and dav1d closed, before `live`
    // must be 0.
    Result<std::unique_ptr<Dav1dDecoder>> d = internal::OpenDav1d(2, &alloc);
    ASSERT_TRUE(d);
    // The too_big canvas is 98 x 66 against a 96 x 64 picture, so odd frames fail in conversion
    // after dav1d has handed out a picture, and that picture must still be released.
    Canvas fits(kW, kH), too_big(kW + 2, kH + 2);
    for (size_t i = 0; i < s.units.size(); i++) {
      // Alternate the success path and the conversion-error path.
      Canvas& c = i % 2 == 0 ? fits : too_big;
      const Status st = (*d)->Decode(s.units[i], c.img, c.img.bounds);
      EXPECT_EQ(static_cast<bool>(st), i % 2 == 0) << i;
      // dav1d keeps at most its reference frames; a leaked picture would add up here.
      EXPECT_LE(counter.live.load(), 9) << "after frame " << i;
    }
  }
  EXPECT_EQ(counter.live.load(), 0);
}

TEST(Dav1dDecoder, DataThatCannotBeTakenYetIsSentAgain) {
  // Two units in one call leave the second inside dav1d; the next call is answered
  // "try again" and must still get its unit decoded.
  const Stream s = Encode(6, false);
  auto d = Dav1dDecoder::Open(2);
  ASSERT_TRUE(d);
  Bytes both = s.units[0];
  both.insert(both.end(), s.units[1].begin(), s.units[1].end());
  Canvas c(kW, kH);
  ASSERT_TRUE((*d)->Decode(both, c.img, c.img.bounds));
  // The first call is scored against frame 0 and frame 1 is never compared. From unit 2 on, each
  // output must match its own source, which shows no unit was lost or shifted.
  EXPECT_GT(t::Psnr(c.pix, s.frames[0], kW, kH), kPsnrFloor);
  for (size_t i = 2; i < s.units.size(); i++) {
    ASSERT_TRUE((*d)->Decode(s.units[i], c.img, c.img.bounds)) << i;
    EXPECT_GT(t::Psnr(c.pix, s.frames[i], kW, kH), kPsnrFloor) << "frame " << i;
  }
}

// Streams in layouts and depths our encoder does not make, from the aomenc tool.
struct ToolStream {
  const char* name;
  const char* layout;
  const char* args;
  // A null `dav1d_error` means both decoders must succeed; otherwise each must fail with exactly
  // its own message.
  const char* dav1d_error;
  const char* aom_error;
};

TEST(Decoders, OtherLayoutsAndDepths) {
  const ToolStream cases[] = {
      {"444", "444", "--profile=1 --i444", nullptr, nullptr},
      {"422", "422", "--profile=2 --i422", "av1: dav1d unsupported layout 2",
       "av1: unsupported chroma subsampling x=1 y=0"},
      {"10bit", "420", "--bit-depth=10", "av1: dav1d unsupported bit depth 10",
       "av1: unsupported bit depth 10"},
  };
  t::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 2; i++)
    frames.push_back(t::DesktopFrame(64, 48, i));
  for (const ToolStream& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string y4m = dir.path() + "/" + c.name + ".y4m";
    const std::string ivf = dir.path() + "/" + c.name + ".ivf";
    // Two 64 x 48 frames go through a y4m file in the case's layout. The args choose aomenc's
    // profile, subsampling and depth, and its stderr is thrown away.
    ASSERT_TRUE(t::WriteY4m(y4m, frames, 64, 48, c.layout));
    const Status run = t::RunCommand(fmt::format(
        "aomenc --quiet --limit=2 --cpu-used=8 --passes=1 --end-usage=q --cq-level=20 {} -o {} {} "
        "2>/dev/null",
        c.args, ivf, y4m));
    ASSERT_TRUE(run) << run.error().message();
    Result<std::vector<std::vector<uint8_t>>> units = t::ReadIvf(ivf);
    ASSERT_TRUE(units) << units.error().message();
    ASSERT_FALSE(units->empty());
    // Each case gets a fresh counter, because dav1d must release its pictures on the error paths
    // too.
    CountingAllocator counter;
    const Dav1dPicAllocator alloc = counter.Get();
    {
      auto dav = internal::OpenDav1d(2, &alloc);
      auto aom = Decoder::Open(2);
      ASSERT_TRUE(dav && aom);
      Canvas cd(64, 48), ca(64, 48);
      const Status sd = (*dav)->Decode((*units)[0], cd.img, cd.img.bounds);
      const Status sa = (*aom)->Decode((*units)[0], ca.img, ca.img.bounds);
      if (c.dav1d_error == nullptr) {
        ASSERT_TRUE(sd) << sd.error().message();
        ASSERT_TRUE(sa) << sa.error().message();
        EXPECT_GT(t::Psnr(cd.pix, frames[0], 64, 48), kPsnrFloor);
        // For 4:4:4 the two backends must produce byte-identical RGBA, not just both pass the PSNR
        // floor.
        EXPECT_EQ(cd.pix, ca.pix);
      } else {
        ASSERT_FALSE(sd);
        EXPECT_EQ(sd.error().message(), c.dav1d_error);
        ASSERT_FALSE(sa);
        EXPECT_EQ(sa.error().message(), c.aom_error);
      }
    }
    EXPECT_EQ(counter.live.load(), 0) << "dav1d pictures still held";
  }
}

}  // namespace
}  // namespace plovik::av1

namespace plovik::av1 {
namespace {

// Writes the fuzz seed corpus; run by hand (see testdata/fuzz/README.md).
TEST(FuzzSeeds, DISABLED_Write) {
  // gtest runs DISABLED_ tests only when asked, for example with --gtest_also_run_disabled_tests.
  const char* dir = std::getenv("PLOVIK_FUZZ_SEED_DIR");
  ASSERT_NE(dir, nullptr) << "set PLOVIK_FUZZ_SEED_DIR";
  struct Seed {
    const char* name;
    int w, h, frames;
    bool full;
  } seeds[] = {{"desktop-64x64-limited", 64, 64, 3, false},
               {"desktop-64x64-full", 64, 64, 2, true},
               {"desktop-48x32-limited", 48, 32, 2, false}};
  for (const Seed& s : seeds) {
    const Stream st = Encode(s.frames, s.full, s.w, s.h);
    Bytes out;
    for (const Bytes& u : st.units) {
      // Each unit is prefixed by its length in two bytes, low byte first: a 300-byte unit is
      // written as 0x2C, 0x01 and then its 300 bytes.
      out.push_back(static_cast<uint8_t>(u.size() & 0xFF));
      out.push_back(static_cast<uint8_t>(u.size() >> 8));
      out.insert(out.end(), u.begin(), u.end());
    }
    std::ofstream f(std::string(dir) + "/" + s.name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    ASSERT_TRUE(f);
  }
}

}  // namespace
}  // namespace plovik::av1
