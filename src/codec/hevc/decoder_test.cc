/*
 * Encodes the synthetic desktop sequence with ffmpeg's libx265 into several variants, splits the
 * Annex B output into access units and feeds them one per call to `Libde265Decoder`, checking PSNR
 * against the RGBA sources. Other tests cover rejected formats, canvas size mismatch, recovery
 * after bad input, empty units and `Close`, the thread clamp, error matching and the stubs.
 * Streams are cached per variant in a static map, so ffmpeg runs once per variant in a process,
 * and tests need ffmpeg on the path.
 */
#include "codec/hevc/decoder.h"

#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "codec/av1/testing/frames.h"

namespace plovik::hevc {
namespace {

namespace t = ::plovik::av1::testing;
using Bytes = std::vector<uint8_t>;

// A 64 x 48 picture keeps encoding fast; canvases use the same size unless a test wants a
// mismatch.
constexpr int kW = 64, kH = 48;

// Splits an Annex B byte stream into access units: a unit starts at a parameter set,
// AUD or prefix SEI that follows a slice, or at a slice that begins a new picture.
std::vector<Bytes> SplitAccessUnits(const Bytes& s) {
  std::vector<size_t> starts;  // offsets of start codes
  for (size_t i = 0; i + 3 <= s.size(); i++) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // A zero just before the start code is taken into this unit, so four-byte start codes do not
      // leave a stray zero on the previous unit.
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      // Together with the loop's increment this skips the whole three-byte start code.
      i += 2;
    }
  }
  std::vector<Bytes> units;
  Bytes cur;
  bool has_slice = false;
  for (size_t k = 0; k < starts.size(); k++) {
    const size_t begin = starts[k];
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    size_t hdr = begin;
    while (s[hdr] == 0)
      hdr++;
    hdr++;  // past the 1 of the start code
    // Needs the two header bytes and one slice byte before the next start; shorter NAL units are
    // dropped entirely.
    if (hdr + 2 >= end) continue;
    // The NAL type is bits 1 to 6 of the first header byte; types below 32 are slices, and the top
    // bit of the byte after the two-byte header flags the first slice of a picture.
    const int type = (s[hdr] >> 1) & 0x3F;
    const bool vcl = type < 32;
    const bool first_slice = vcl && (s[hdr + 2] & 0x80) != 0;
    const bool prefix = type == 32 || type == 33 || type == 34 || type == 35 || type == 39;
    // Example: VPS, SPS, PPS, slice, slice with the first flag: no split happens before the first
    // slice, then the second first slice starts a new unit.
    if (has_slice && (prefix || first_slice)) {
      units.push_back(std::move(cur));
      cur.clear();
      has_slice = false;
    }
    cur.insert(cur.end(), s.begin() + static_cast<ptrdiff_t>(begin),
               s.begin() + static_cast<ptrdiff_t>(end));
    has_slice = has_slice || vcl;
  }
  // Flushes the last unit, which has no following start to close it.
  if (!cur.empty()) units.push_back(std::move(cur));
  return units;
}

struct Stream {
  std::vector<Bytes> frames;  // RGBA sources
  std::vector<Bytes> units;
};

// An x265 stream of the desktop sequence, made once per variant.
const Stream& X265(const std::string& variant) {
  // References stay valid because map nodes never move; a failed generation is cached too, so it
  // is not retried.
  static std::map<std::string, Stream> cache;
  auto it = cache.find(variant);
  if (it != cache.end()) return it->second;
  Stream& s = cache[variant];
  // "full" selects full range, "444" a 4:4:4 input, "10bit" adds a 10-bit output format; every
  // other variant is limited-range 4:2:0.
  const bool full = variant == "full";
  const std::string layout = variant == "444" ? "444" : "420";
  std::string args = full ? "-x265-params log-level=error:keyint=60:range=full"
                          : "-x265-params log-level=error:keyint=60:range=limited";
  if (variant == "10bit") args += " -pix_fmt yuv420p10le";
  for (int i = 0; i < 4; i++)
    s.frames.push_back(t::DesktopFrame(kW, kH, i));
  // Removed when this function returns; only frames and units are kept.
  t::TempDir dir;
  const std::string y4m = dir.path() + "/in.y4m", out = dir.path() + "/out.hevc";
  EXPECT_TRUE(t::WriteY4m(y4m, s.frames, kW, kH, layout, full));
  // The x265 command-line tool refuses inputs this small; ffmpeg's libx265 takes them.
  const Status run = t::RunCommand("ffmpeg -loglevel error -nostdin -y -i " + y4m +
                                   " -c:v libx265 -preset ultrafast -tune zerolatency -crf 16 " +
                                   args + " -f hevc " + out + " >/dev/null 2>&1");
  EXPECT_TRUE(run) << run.error().message();
  Result<Bytes> data = t::ReadFile(out);
  EXPECT_TRUE(data);
  if (data) s.units = SplitAccessUnits(*data);
  // One access unit per source frame is expected.
  EXPECT_EQ(s.units.size(), s.frames.size()) << variant;
  return s;
}

struct Canvas {
  Bytes pix;
  RgbaImage img;
  // Stride 4 * w, zeroed.
  Canvas(int w, int h) : pix(static_cast<size_t>(4 * w * h), 0), img{pix, 4 * w, {0, 0, w, h}} {}
};

std::unique_ptr<Libde265Decoder> Open(int threads = 1) {
  Result<std::unique_ptr<Libde265Decoder>> d = Libde265Decoder::Open(threads);
  EXPECT_TRUE(d) << d.error().message();
  // Records the failure and returns null.
  return d ? std::move(*d) : nullptr;
}

TEST(Libde265Decoder, RoundTripKeepsPsnrInBothRanges) {
  for (const char* variant : {"limited", "full"}) {
    SCOPED_TRACE(variant);
    const Stream& s = X265(variant);
    // Two threads exercise the worker-thread path.
    auto d = Open(2);
    EXPECT_EQ(d->Backend(), "libde265");
    for (size_t i = 0; i < s.units.size(); i++) {
      Canvas c(kW, kH);
      const Status st = d->Decode(s.units[i], c.img, c.img.bounds);
      ASSERT_TRUE(st) << "unit " << i << ": " << st.error().message();
      EXPECT_GT(t::Psnr(c.pix, s.frames[i], kW, kH), 30) << "unit " << i;
      // Every successful decode must have released its picture.
      EXPECT_FALSE(d->HasQueuedPicture());
    }
  }
}

TEST(Libde265Decoder, UnsupportedPicturesFailAndLeaveNothingQueued) {
  const struct {
    const char* variant;
    const char* want;
  } cases[] = {{"444", "hevc: libde265 unsupported chroma format"},
               {"10bit", "hevc: libde265 unsupported bit depth"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    const Stream& s = X265(c.variant);
    auto d = Open();
    for (const Bytes& unit : s.units) {
      Canvas cv(kW, kH);
      const Status st = d->Decode(unit, cv.img, cv.img.bounds);
      // Each unit yields a picture that is rejected, so none returns `kNoPicture`.
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.want);
      EXPECT_FALSE(d->HasQueuedPicture());
    }
  }
}

TEST(Libde265Decoder, SmallerPictureFailsAndIsReleased) {
  const Stream& s = X265("limited");
  auto d = Open();
  Canvas big(kW + 2, kH);
  const Status st = d->Decode(s.units[0], big.img, big.img.bounds);
  ASSERT_FALSE(st);
  // The conversion refuses a decoded 64 x 48 picture for a 66 x 48 canvas; the picture is still
  // released.
  EXPECT_EQ(st.error().message(), "av1: size mismatch got 64x48 want 66x48");
  EXPECT_FALSE(d->HasQueuedPicture());
  Canvas c(kW, kH);
  // Decoding continues with the next unit after the failed blit.
  EXPECT_TRUE(d->Decode(s.units[1], c.img, c.img.bounds));
}

TEST(Libde265Decoder, BadInputFailsAndDecoderKeepsWorking) {
  const Stream& s = X265("limited");
  std::vector<Bytes> bad;
  // Half of the first unit, then 4096 pseudo-random bytes from a fixed-seed linear congruential
  // sequence, then 4 MiB of 0xFF after one start code.
  bad.emplace_back(s.units[0].begin(),
                   s.units[0].begin() + static_cast<ptrdiff_t>(s.units[0].size() / 2));
  Bytes garbage(4096);
  uint32_t x = 99;
  for (auto& b : garbage) {
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 24);
  }
  bad.push_back(garbage);
  Bytes oversize(4 << 20, 0xFF);
  oversize[0] = oversize[1] = 0;
  oversize[2] = 1;
  bad.push_back(oversize);
  auto d = Open();
  for (const Bytes& b : bad) {
    Canvas c(kW, kH);
    (void)d->Decode(b, c.img, c.img.bounds);
  }
  // The stream decodes again from its first unit (parameter sets and an intra picture).
  for (size_t i = 0; i < s.units.size(); i++) {
    Canvas c(kW, kH);
    const Status st = d->Decode(s.units[i], c.img, c.img.bounds);
    // After bad input some units may produce no picture; only `kNoPicture` is accepted as a
    // failure.
    if (!st) {
      EXPECT_TRUE(st.error().Is(kNoPicture)) << st.error().message();
      continue;
    }
    EXPECT_GT(t::Psnr(c.pix, s.frames[i], kW, kH), 30) << "unit " << i;
  }
  EXPECT_FALSE(d->HasQueuedPicture());
}

TEST(Libde265Decoder, EmptyUnitAndClose) {
  auto d = Open();
  Canvas c(kW, kH);
  // An empty unit succeeds even before any data.
  EXPECT_TRUE(d->Decode({}, c.img, c.img.bounds));
  d->Close();
  // A second `Close` must be harmless.
  d->Close();
  const Bytes unit(8, 1);
  EXPECT_EQ(d->Decode(unit, c.img, c.img.bounds).error().message(), "hevc: decoder closed");
}

TEST(SoftDecodeThreads, ClampsToOneThroughFour) {
  EXPECT_EQ(SoftDecodeThreads(1), 1);
  EXPECT_EQ(SoftDecodeThreads(0), 1);
  EXPECT_EQ(SoftDecodeThreads(3), 3);
  EXPECT_EQ(SoftDecodeThreads(16), 4);
}

TEST(ReasonUnavailable, KeepsDetailAndMatchesUnavailable) {
  const Error e = ReasonUnavailable("hevc: libde265 decoder open failed");
  EXPECT_EQ(e.message(), "hevc: libde265 decoder open failed");
  EXPECT_TRUE(e.Is(kUnavailable));
  // Wrapping keeps the match.
  EXPECT_TRUE(e.Wrap("viewer").Is(kUnavailable));
  const Error plain = ReasonUnavailable("");
  EXPECT_EQ(plain.message(), "hevc: unavailable");
  EXPECT_TRUE(plain.Is(kUnavailable));
}

TEST(OpenPresentDecoder, IsLibde265AndQsvIsUnavailable) {
  Result<std::unique_ptr<FrameDecoder>> d = OpenPresentDecoder();
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->Backend(), "libde265");
  Result<std::unique_ptr<FrameEncoder>> e = OpenQSVFPS(1920, 1080, 8000, 60);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().Is(kUnavailable));
}

// Writes the fuzz seed corpus; run by hand (see testdata/fuzz/README.md).
TEST(FuzzSeeds, DISABLED_Write) {
  const char* dir = std::getenv("PLOVIK_FUZZ_SEED_DIR");
  ASSERT_NE(dir, nullptr) << "set PLOVIK_FUZZ_SEED_DIR";
  for (const char* variant : {"limited", "full", "444"}) {
    const Stream& s = X265(variant);
    Bytes out;
    // At most three units each, every one prefixed with a 16-bit little-endian length, the format
    // `DecodeUnits` reads.
    for (size_t i = 0; i < std::min<size_t>(s.units.size(), 3); i++) {
      const Bytes& u = s.units[i];
      out.push_back(static_cast<uint8_t>(u.size() & 0xFF));
      out.push_back(static_cast<uint8_t>(u.size() >> 8));
      out.insert(out.end(), u.begin(), u.end());
    }
    std::ofstream f(std::string(dir) + "/desktop-64x48-" + variant, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    ASSERT_TRUE(f);
  }
}

}  // namespace
}  // namespace plovik::hevc
