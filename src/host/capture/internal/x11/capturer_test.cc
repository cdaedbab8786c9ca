// The grabber's rules over a fake facility: creation errors, resizes, failed grabs and
// the two alternating picture buffers; and the pixel conversion.
#include "host/capture/internal/x11/capturer.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "host/capture/internal/source/bounds.h"
#include "host/capture/internal/x11/xcb_facility.h"

namespace plovik::capture::x11 {
namespace {

// Displays as configured; every grab fills the picture with the next counter value.
struct FakeFacility : Facility {
  // Displays returns this list as it stands. Tests change it between calls to model resizes and
  // vanished monitors.
  std::vector<Rect> displays;
  // When one of these is set, Displays or Grab returns that error instead of its normal result.
  std::optional<Error> displays_err, grab_err;
  // The counter is incremented only by successful grabs, so the first picture is all 1s, the
  // second all 2s, and so on.
  uint8_t counter = 0;

  Result<std::vector<Rect>> Displays() override {
    if (displays_err) return *displays_err;
    return displays;
  }
  Status Grab(Rect, std::span<uint8_t> rgba) override {
    if (grab_err) {
      if (!rgba.empty()) rgba[0] = 0xEE;  // a failed grab may scribble on its buffer
      return *grab_err;
    }
    ++counter;
    std::fill(rgba.begin(), rgba.end(), counter);
    return OkStatus();
  }
};

// Each case must fail inside New with exactly the listed message. A display 1 pixel wide or high
// counts as empty.
TEST(X11Capturer, RefusesMissingAndEmptyDisplays) {
  struct Case {
    std::vector<Rect> displays;
    int index;
    const char* want;
  } cases[] = {
      {{}, 0, "no active displays"},
      {{{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}}, 2, "invalid display index 2 (have 2)"},
      {{{0, 0, 1920, 1080}}, -1, "invalid display index -1 (have 1)"},
      {{{0, 0, 1, 1080}}, 0, "display 0 has empty bounds"},
      {{{0, 0, 1920, 1080}, {0, 0, 800, 1}}, 1, "display 1 has empty bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto f = std::make_unique<FakeFacility>();
    f->displays = c.displays;
    Result<std::unique_ptr<X11Capturer>> cap = X11Capturer::New(std::move(f), c.index);
    ASSERT_FALSE(cap.has_value());
    EXPECT_EQ(cap.error().message(), c.want);
  }
  // An error from Displays passes through New unchanged.
  auto f = std::make_unique<FakeFacility>();
  f->displays_err = Errorf("x11: open display \":99\": connection failed");
  EXPECT_EQ(X11Capturer::New(std::move(f), 0).error().message(),
            "x11: open display \":99\": connection failed");
}

TEST(X11Capturer, SecondMonitorKeepsItsDesktopOrigin) {
  auto f = std::make_unique<FakeFacility>();
  f->displays = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
  // Earlier tests leave their bounds in the process-wide store, so it is zeroed first.
  SetDesktopBounds(0, 0, 0, 0);
  Result<std::unique_ptr<X11Capturer>> cap = X11Capturer::New(std::move(f), 1);
  ASSERT_TRUE(cap.has_value()) << cap.error().message();
  EXPECT_EQ(ActiveDesktopBounds(), (Rect{1920, 0, 3200, 1024}));
  Result<Image> img = (*cap)->Capture(20);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->rect, (Rect{1920, 0, 3200, 1024}));
  // The second display is 3200 - 1920 = 1280 pixels wide, so its stride is 5120 bytes and its
  // picture is 1280 x 1024 x 4 bytes.
  EXPECT_EQ(img->stride, 1280 * 4);
  EXPECT_EQ(img->pix.size(), size_t{1280} * 1024 * 4);
}

TEST(X11Capturer, PictureStaysIntactUntilTheGrabAfterNext) {
  auto owned = std::make_unique<FakeFacility>();
  FakeFacility* f = owned.get();
  f->displays = {{0, 0, 64, 32}};
  auto cap = *X11Capturer::New(std::move(owned), 0);
  Image a = *cap->Capture(0);
  Image b = *cap->Capture(0);
  EXPECT_NE(a.pix.data(), b.pix.data());
  EXPECT_EQ(a.pix[0], 1) << "the first picture was overwritten by the second grab";
  EXPECT_EQ(b.pix[0], 2);
  // A failed grab must not touch the picture handed out last.
  f->grab_err = Errorf("x11: get image: X error 8");
  // The failed grab targets a's buffer, not b's: the fake scribbles 0xEE there and leaves b
  // untouched.
  EXPECT_EQ(cap->Capture(0).error().message(), "x11: get image: X error 8");
  EXPECT_EQ(b.pix[0], 2);
  f->grab_err.reset();
  // The retry writes a's buffer again. Its value is 3 because the failed grab did not advance the
  // counter.
  Image c = *cap->Capture(0);
  EXPECT_EQ(c.pix.data(), a.pix.data()) << "buffers alternate";
  EXPECT_EQ(c.pix[0], 3);
  EXPECT_EQ(b.pix[0], 2) << "the previous picture was overwritten by the next grab";
  // d lands in b's buffer, which leaves c intact.
  Image d = *cap->Capture(0);
  EXPECT_EQ(d.pix.data(), b.pix.data());
  EXPECT_EQ(c.pix[0], 3);
}

TEST(X11Capturer, FollowsADisplayResize) {
  auto owned = std::make_unique<FakeFacility>();
  FakeFacility* f = owned.get();
  f->displays = {{0, 0, 800, 600}};
  auto cap = *X11Capturer::New(std::move(owned), 0);
  ASSERT_TRUE(cap->Capture(0).has_value());
  // A new size makes Capture reallocate its target buffer and publish the new bounds to both
  // Bounds and the store.
  f->displays = {{0, 0, 1024, 768}};
  Result<Image> img = cap->Capture(0);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->rect, (Rect{0, 0, 1024, 768}));
  EXPECT_EQ(img->pix.size(), size_t{1024} * 768 * 4);
  EXPECT_EQ(cap->Bounds(), (Rect{0, 0, 1024, 768}));
  EXPECT_EQ(ActiveDesktopBounds(), (Rect{0, 0, 1024, 768}));

  // A failed grab at a new size changes nothing visible.
  f->displays = {{0, 0, 640, 480}};
  f->grab_err = Errorf("x11: get image: X error 8");
  // The target buffer is already resized to 640 x 480 when the grab fails, but bounds are
  // published only after a successful grab.
  EXPECT_FALSE(cap->Capture(0).has_value());
  EXPECT_EQ(cap->Bounds(), (Rect{0, 0, 1024, 768}));
  EXPECT_EQ(ActiveDesktopBounds(), (Rect{0, 0, 1024, 768}));

  // The display disappearing is an error, not a crash.
  f->grab_err.reset();
  // With an empty list, index 0 fails the upper-bound check.
  f->displays = {};
  EXPECT_EQ(cap->Capture(0).error().message(), "invalid display index 0 (have 0)");
  cap->Close();
  // After Close, Capture checks for the facility before any display query.
  EXPECT_EQ(cap->Capture(0).error().message(), "x11: capturer closed");
}

// In every case the four input bytes encode the same colour in that layout, so each output pixel
// must read 10 20 30 ff, with the alpha byte set to ff whatever the fourth byte held.
TEST(ConvertToRgba, HandlesTheServerPixelLayouts) {
  struct Case {
    const char* name;
    PixelFormat f;
    uint8_t in[4];
  } cases[] = {
      {"BGRX little-endian", {16, 8, 0, false}, {0x30, 0x20, 0x10, 0x00}},
      {"XRGB big-endian", {16, 8, 0, true}, {0x00, 0x10, 0x20, 0x30}},
      {"RGBX little-endian", {0, 8, 16, false}, {0x10, 0x20, 0x30, 0x99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 7 x 2 pixels (a vector step and a tail) with a padded source row and a wider
    // destination row.
    constexpr int kW = 7, kSrcStride = 32, kDstStride = 36;
    std::vector<uint8_t> src(2 * kSrcStride);
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < kW; x++)
        std::copy(c.in, c.in + 4, &src[y * kSrcStride + x * 4]);
    std::vector<uint8_t> dst(2 * kDstStride, 0xAB);
    ConvertToRgba(c.f, src.data(), kSrcStride, dst.data(), kDstStride, kW, 2);
    for (int y = 0; y < 2; y++) {
      for (int x = 0; x < kW; x++) {
        const uint8_t* p = &dst[y * kDstStride + x * 4];
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0xff}))
            << "pixel " << x << "," << y;
      }
      EXPECT_EQ(dst[y * kDstStride + 4 * kW], 0xAB) << "wrote past the row";
    }
  }
}

// Writing to a pipe whose read end is closed raises SIGPIPE by default. Inside the guard the write
// must instead fail with EPIPE.
TEST(SigpipeGuard, TurnsAWriteToAClosedPeerIntoEpipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  {
    const SigpipeGuard guard;
    const char b = 'x';
    EXPECT_EQ(::write(fds[1], &b, 1), -1);
    EXPECT_EQ(errno, EPIPE);
  }
  // Nothing left pending, and the signal is deliverable again afterwards.
  sigset_t pending;
  // Once the guard is gone, SIGPIPE must be neither pending nor blocked on this thread.
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
  ::close(fds[1]);
}

}  // namespace
}  // namespace plovik::capture::x11
