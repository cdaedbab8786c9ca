/*
 * Tests the shared capture records: CloneInto's byte counts, its reuse of a destination, its no-op
 * cases, PackedFrame release running its callback once, and the desktop-bounds store read while
 * another task writes it.
 */
#include "host/capture/internal/source/source.h"

#include <thread>

#include <gtest/gtest.h>

#include "host/capture/internal/source/bounds.h"

namespace plovik::capture {
namespace {

// Byte i holds i*7 truncated to a byte, so a copy from a wrong offset or of a wrong length shows
// up in the comparison. The rect width is pitch/4.
PackedFrame Frame(int pitch, int h, size_t bytes, bool nv12 = false, int uv_offset = 0) {
  PackedFrame f;
  f.pix.resize(bytes);
  for (size_t i = 0; i < bytes; i++)
    f.pix[i] = static_cast<uint8_t>(i * 7);
  f.pitch = pitch;
  f.rect = {0, 0, pitch / 4, h};
  f.nv12 = nv12;
  f.uv_offset = uv_offset;
  return f;
}

TEST(CloneInto, CopiesTheBytesTheLayoutNeeds) {
  struct Case {
    const char* name;
    int pitch, height;
    size_t have;
    bool nv12;
    int uv_offset;
    // want is pitch x height, or for NV12 pitch x height/2 + uv_offset, capped at have. For
    // example, 64 x 4 = 256, which the short buffer cuts to 100.
    size_t want;
  } cases[] = {
      {"packed", 64, 4, 256, false, 0, 256},
      {"packed, longer buffer", 64, 4, 300, false, 0, 256},
      {"packed, short buffer", 64, 4, 100, false, 0, 100},
      {"nv12 1080p", 1920, 1080, 1920 * 1080 * 3 / 2, true, 1920 * 1080, 1920 * 540 + 1920 * 1080},
      {"nv12 short buffer", 1920, 1080, 1000, true, 1920 * 1080, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackedFrame src = Frame(c.pitch, c.height, c.have, c.nv12, c.uv_offset);
    src.bgra = true;
    std::unique_ptr<PackedFrame> dst = CloneInto(&src, nullptr);
    ASSERT_NE(dst, nullptr);
    ASSERT_EQ(dst->pix.size(), c.want);
    // The copy is always a prefix of the source, so the first want bytes of src are the reference.
    EXPECT_TRUE(std::equal(dst->pix.begin(), dst->pix.end(), src.pix.begin()));
    EXPECT_EQ(dst->pitch, c.pitch);
    EXPECT_EQ(dst->rect, src.rect);
    EXPECT_TRUE(dst->bgra);
    EXPECT_EQ(dst->nv12, c.nv12);
    EXPECT_EQ(dst->uv_offset, c.uv_offset);
  }
}

TEST(CloneInto, ReusesTheDestinationAndDropsItsBacking) {
  PackedFrame src = Frame(16, 2, 32);
  auto dst = std::make_unique<PackedFrame>();
  // A capacity of 1024 fits the 32 copied bytes, so assign must keep the same buffer address.
  dst->pix.reserve(1024);
  const uint8_t* buf = dst->pix.data();
  int released = 0;
  dst->release = [&] { released++; };
  dst->native = &released;
  dst->keep = std::make_shared<int>(1);
  PackedFrame* same = dst.get();
  dst = CloneInto(&src, std::move(dst));
  EXPECT_EQ(dst.get(), same);
  EXPECT_EQ(dst->pix.data(), buf);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(dst->native, nullptr);
  EXPECT_EQ(dst->keep, nullptr);
  EXPECT_EQ(dst->pix, src.pix);
}

TEST(CloneInto, LeavesTheDestinationAloneWithoutPixels) {
  EXPECT_EQ(CloneInto(nullptr, nullptr), nullptr);
  auto dst = std::make_unique<PackedFrame>();
  dst->pix = {1, 2, 3};
  PackedFrame* same = dst.get();

  // The pitch and rect are valid but pix is empty, so dst must come back as it was, still holding
  // its three bytes.
  PackedFrame empty;
  empty.pitch = 16;
  empty.rect = {0, 0, 4, 4};
  dst = CloneInto(&empty, std::move(dst));
  EXPECT_EQ(dst.get(), same);
  EXPECT_EQ(dst->pix.size(), 3u);

  // This frame has pixels but a zero pitch, which takes the other early return.
  PackedFrame no_pitch = Frame(0, 4, 64);
  dst = CloneInto(&no_pitch, std::move(dst));
  EXPECT_EQ(dst->pix.size(), 3u);

  // A native-only frame with no destination gives a new empty frame.
  int handle = 0;
  PackedFrame native;
  native.native = &handle;
  std::unique_ptr<PackedFrame> made = CloneInto(&native, nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->pix.empty());
  EXPECT_EQ(made->native, nullptr);
}

TEST(PackedFrame, ReleaseRunsTheCallbackOnce) {
  int runs = 0;
  PackedFrame f = Frame(16, 1, 16);
  f.release = [&] { runs++; };
  f.keep = std::make_shared<int>(0);
  f.native = &runs;
  f.Release();
  // The second Release and the free function find release already cleared, so runs stays at 1.
  // Release(nullptr) must do nothing.
  f.Release();
  Release(&f);
  Release(nullptr);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(f.pix.empty());
  EXPECT_EQ(f.keep, nullptr);
  EXPECT_EQ(f.Native(), nullptr);
}

TEST(DesktopBounds, LastWriterWinsAcrossTasks) {
  // The start rectangle has x0 1920, which no write from the writer task can produce, so a read
  // can tell it apart from the writer's squares.
  SetDesktopBounds(1920, 0, 3840, 1080);
  EXPECT_EQ(ActiveDesktopBounds(), (Rect{1920, 0, 3840, 1080}));
  std::jthread writer([] {
    for (int i = 0; i < 1000; i++)
      SetDesktopBounds(0, 0, i + 1, i + 1);
  });
  // Each read must be either the start rectangle or one of the writer's squares (Dx equal to Dy).
  // Corners mixed from two different writes would fail this check.
  for (int i = 0; i < 1000; i++) {
    const Rect r = ActiveDesktopBounds();
    // Never a torn rectangle.
    ASSERT_TRUE(r.x0 == 1920 || r.Dx() == r.Dy()) << fmt::format("{}", r);
  }
  writer.join();
  // The writer's last write is at i = 999, which leaves (0,0)-(1000,1000).
  EXPECT_EQ(ActiveDesktopBounds(), (Rect{0, 0, 1000, 1000}));
  EXPECT_EQ(fmt::format("{}", Rect{1, 2, 3, 4}), "(1,2)-(3,4)");
}

}  // namespace
}  // namespace plovik::capture
