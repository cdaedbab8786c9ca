/*
 * Tests that both placeholder hardware encoders report themselves as hardware with a zero size and
 * fail every encode and bitrate call with `kHardwareUnavailable`, that only the NVENC one has the
 * after-pack interface, and that `SetNV12Input` logs a line only when the value actually changes.
 */
#include "codec/av1/hw/hw.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "logfile/logger.h"

namespace plovik::hw {
namespace {

TEST(Placeholders, ReportHardwareAndFailEveryEncode) {
  Encoder nvenc;
  AMFEncoder amf;
  const std::vector<uint8_t> px(4 * 16 * 16);
  // Both pointers are cast to the base so the braced list has a single element type.
  for (av1::FrameEncoder* e :
       {static_cast<av1::FrameEncoder*>(&nvenc), static_cast<av1::FrameEncoder*>(&amf)}) {
    SCOPED_TRACE(std::string(e->Backend()));
    EXPECT_TRUE(e->IsHardware());
    EXPECT_EQ(e->Size(), (av1::Size{0, 0}));
    EXPECT_TRUE(
        e->Encode({px, 64, {0, 0, 16, 16}}, {0, 0, 16, 16}, true).error().Is(kHardwareUnavailable));
    const auto packed = e->EncodePacked(px, 64, 16, 16, false, false);
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().message(), "av1: hardware encoder unavailable");
    EXPECT_TRUE(e->SetBitrate(1000).error().Is(kHardwareUnavailable));
    e->Close();
  }
  EXPECT_EQ(nvenc.Backend(), "NVENC AV1");
  EXPECT_EQ(amf.Backend(), "AMF");
  ASSERT_NE(av1::As<av1::AfterPackEncoder>(nvenc), nullptr);
  EXPECT_TRUE(av1::As<av1::AfterPackEncoder>(nvenc)
                  ->EncodePackedAfterPack(px, 64, 16, 16, false, false, {})
                  .error()
                  .Is(kHardwareUnavailable));
  // `As` gives null for an encoder that lacks the interface, which is how callers tell the two
  // placeholders apart.
  EXPECT_EQ(av1::As<av1::AfterPackEncoder>(amf), nullptr);
  EXPECT_EQ(CaptureAdapterVendor(), 0u);
}

// Rereads the whole capture log on each call, so counts include lines written by earlier tests or
// runs.
int CountLines(const std::string& needle) {
  std::ifstream in(logfile::ActiveLogDir() + "/capture.log");
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    n += line.find(needle) != std::string::npos;
  return n;
}

TEST(SetNV12Input, LogsOnlyChanges) {
  (void)logfile::Capture();
  // Baselines are taken first because the log may already hold matching lines.
  const int on = CountLines("capture: nv12 readback true");
  const int off = CountLines("capture: nv12 readback false");
  SetNV12Input(true);
  // The repeated `true` must not add a second line.
  SetNV12Input(true);
  EXPECT_EQ(CountLines("capture: nv12 readback true"), on + 1);
  SetNV12Input(false);
  EXPECT_EQ(CountLines("capture: nv12 readback false"), off + 1);
}

}  // namespace
}  // namespace plovik::hw
