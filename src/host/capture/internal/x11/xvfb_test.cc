// The X11 grabber against a real Xvfb: RandR monitors, exact pixels through MIT-SHM
// and GetImage, the alternating buffers with real grabs, monitor changes, and the
// server going away under a running grabber.
#include <gtest/gtest.h>

#include "base/testing/display.h"
#include "base/testing/temp_dir.h"
#include "host/capture/internal/source/bounds.h"
#include "host/capture/internal/x11/capturer.h"
#include "host/capture/internal/x11/x11.h"
#include "host/capture/internal/x11/xcb_facility.h"
#include "host/capture/testing/x_painter.h"

namespace plovik::capture::x11 {
namespace {

using capturetest::SetMonitors;
using capturetest::XPainter;

// Two RandR monitors on the 2560x1024 Xvfb screen: a 1024x768 left one, leaving the 256 rows below
// it uncovered, and a 1536x1024 right one.
constexpr Rect kLeft{0, 0, 1024, 768};
constexpr Rect kRight{1024, 0, 2560, 1024};

class XvfbGrab : public ::testing::Test {
 protected:
  void SetUp() override {
    // A depth-24 screen, the only depth XPainter::Open accepts.
    Result<std::unique_ptr<testkit::Xvfb>> x =
        testkit::Xvfb::Start({"-screen", "0", "2560x1024x24"});
    ASSERT_TRUE(x.has_value()) << x.error().message();
    xvfb_ = std::move(*x);
    // Monitors are set before any facility opens, so ListDisplays and every new capturer see both.
    ASSERT_TRUE(SetMonitors(display(), {kLeft, kRight}).has_value());
    Result<std::unique_ptr<XPainter>> p = XPainter::Open(display());
    ASSERT_TRUE(p.has_value()) << p.error().message();
    painter_ = std::move(*p);
  }
  std::string display() const { return xvfb_->display(); }
  // shm = false opens facilities that grab with GetImage.
  Options opts(bool shm = true) const { return Options{display(), shm}; }

  // The RGBA value at desktop point (x, y) of `img`.
  static uint32_t At(const Image& img, int x, int y) {
    // Indexes by desktop coordinates through the image's own rect and stride, then packs R, G, B,
    // A into one value; opaque orange reads 0xff8000ff.
    const uint8_t* p = &img.pix[size_t(y - img.rect.y0) * img.stride + size_t(x - img.rect.x0) * 4];
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }

  std::unique_ptr<testkit::Xvfb> xvfb_;
  std::unique_ptr<XPainter> painter_;
};

TEST_F(XvfbGrab, ListsTheRandrMonitorsInServerOrder) {
  Result<std::vector<Rect>> d = ListDisplays(opts());
  ASSERT_TRUE(d.has_value()) << d.error().message();
  // The result must list kLeft then kRight, the order SetMonitors created them in.
  EXPECT_EQ(*d, (std::vector<Rect>{kLeft, kRight}));
}

TEST_F(XvfbGrab, GrabsExactPixelsOfTheChosenMonitor) {
  // Both grab paths must give the same pixels for the same painting.
  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "MIT-SHM" : "GetImage");
    ASSERT_TRUE(painter_->Clear().has_value());
    // Paints the right monitor, then a 100x100 orange square in it whose corners 1100,50 and
    // 1199,149 are inside and 1200,150 is not.
    ASSERT_TRUE(painter_->Fill({1024, 0, 2560, 1024}, 0x102030).has_value());
    ASSERT_TRUE(painter_->Fill({1100, 50, 1200, 150}, 0xff8000).has_value());
    // Straddles both monitors: only its right part belongs to the grab.
    ASSERT_TRUE(painter_->Fill({1000, 500, 1050, 520}, 0x00ff00).has_value());

    // Index 1 selects kRight.
    Result<std::unique_ptr<Capturer>> cap = NewX11Capturer(1, opts(shm));
    ASSERT_TRUE(cap.has_value()) << cap.error().message();
    EXPECT_EQ((*cap)->Bounds(), kRight);
    EXPECT_EQ(ActiveDesktopBounds(), kRight);
    Result<Image> img = (*cap)->Capture(0);
    ASSERT_TRUE(img.has_value()) << img.error().message();
    EXPECT_EQ(img->rect, kRight);
    EXPECT_EQ(At(*img, 1024, 0), 0x102030ffu);
    EXPECT_EQ(At(*img, 1100, 50), 0xff8000ffu);
    EXPECT_EQ(At(*img, 1199, 149), 0xff8000ffu);
    EXPECT_EQ(At(*img, 1200, 150), 0x102030ffu);
    // Columns 1024 to 1049 of the green bar fall inside the grab; columns 1000 to 1023 lie on
    // kLeft.
    EXPECT_EQ(At(*img, 1024, 510), 0x00ff00ffu);
    EXPECT_EQ(At(*img, 1049, 519), 0x00ff00ffu);
    EXPECT_EQ(At(*img, 2559, 1023), 0x102030ffu);
  }
}

TEST_F(XvfbGrab, UsesSharedMemoryOnALocalServer) {
  Result<std::unique_ptr<XcbFacility>> f = XcbFacility::Open(opts());
  ASSERT_TRUE(f.has_value()) << f.error().message();
  std::vector<uint8_t> rgba(4 * 64 * 64);
  // using_shm is read after a grab, since a failing segment setup only switches to GetImage inside
  // Grab.
  ASSERT_TRUE((*f)->Grab({0, 0, 64, 64}, rgba).has_value());
  EXPECT_TRUE((*f)->using_shm());
  Result<std::unique_ptr<XcbFacility>> plain = XcbFacility::Open(opts(false));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE((*plain)->using_shm());
}

TEST_F(XvfbGrab, PicturesSurviveTheNextGrab) {
  Result<std::unique_ptr<Capturer>> cap = NewX11Capturer(0, opts());
  ASSERT_TRUE(cap.has_value()) << cap.error().message();
  ASSERT_TRUE(painter_->Fill(kLeft, 0xff0000).has_value());
  Image red = *(*cap)->Capture(0);
  ASSERT_TRUE(painter_->Fill(kLeft, 0x0000ff).has_value());
  Image blue = *(*cap)->Capture(0);
  // The host encodes `red` while the next grab (`blue`) runs.
  EXPECT_EQ(At(red, 10, 10), 0xff0000ffu);
  EXPECT_EQ(At(blue, 10, 10), 0x0000ffffu);
  ASSERT_TRUE(painter_->Fill(kLeft, 0x00ff00).has_value());
  Image green = *(*cap)->Capture(0);
  // The third capture reuses the first image's buffer, so the capturer alternates two buffers and
  // each picture stays valid until the grab after next.
  EXPECT_EQ(green.pix.data(), red.pix.data());
  EXPECT_EQ(At(green, 10, 10), 0x00ff00ffu);
  EXPECT_EQ(At(blue, 10, 10), 0x0000ffffu);
}

TEST_F(XvfbGrab, FollowsMonitorChangesBetweenGrabs) {
  Result<std::unique_ptr<Capturer>> cap = NewX11Capturer(0, opts());
  ASSERT_TRUE(cap.has_value()) << cap.error().message();
  ASSERT_EQ((*cap)->Capture(0)->rect, kLeft);
  const Rect smaller{0, 0, 800, 600};
  // The server's own output can be given to one monitor at a time.
  Status del = capturetest::Xrandr(display(), {"--delmonitor", "M0", "--delmonitor", "M1"});
  ASSERT_TRUE(del.has_value()) << del.error().message();
  // The new 800x600 left monitor replaces kLeft without reopening the capturer, which must pick up
  // the change on its next Capture.
  ASSERT_TRUE(SetMonitors(display(), {smaller, {800, 0, 2560, 1024}}).has_value());
  Result<Image> img = (*cap)->Capture(0);
  ASSERT_TRUE(img.has_value()) << img.error().message();
  EXPECT_EQ(img->rect, smaller);
  // The buffer follows the new monitor size: 800 * 600 * 4 bytes.
  EXPECT_EQ(img->pix.size(), size_t{800} * 600 * 4);
  EXPECT_EQ((*cap)->Bounds(), smaller);
  EXPECT_EQ(ActiveDesktopBounds(), smaller);
}

TEST_F(XvfbGrab, ReportsAServerThatWentAway) {
  // A server whose display number nobody takes over once it is gone.
  painter_.reset();
  Result<std::unique_ptr<testkit::Xvfb>> x =
      capturetest::StartXvfbToKill({"-screen", "0", "2560x1024x24"});
  ASSERT_TRUE(x.has_value()) << x.error().message();
  xvfb_ = std::move(*x);
  ASSERT_TRUE(SetMonitors(display(), {kLeft, kRight}).has_value());
  Result<std::unique_ptr<Capturer>> cap = NewX11Capturer(1, opts());
  ASSERT_TRUE(cap.has_value()) << cap.error().message();
  ASSERT_TRUE((*cap)->Capture(0).has_value());
  const std::string name = display();
  xvfb_.reset();  // ends the server
  // The first grab after the server ends finds the connection broken and reports kConnectionLost
  // with the quoted display name.
  Result<Image> lost = (*cap)->Capture(0);
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(lost.error().Is(kConnectionLost)) << lost.error().message();
  EXPECT_EQ(lost.error().message(), "x11: display \"" + name + "\" connection lost");
  // Later calls try to reconnect and keep failing clearly.
  for (int i = 0; i < 3; i++) {
    Result<Image> again = (*cap)->Capture(0);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "x11: open display \"" + name + "\": connection failed");
  }
  // Bounds keep the last known monitor while the server is gone.
  EXPECT_EQ((*cap)->Bounds(), kRight);
  EXPECT_EQ(NewX11Capturer(0, Options{name, true}).error().message(),
            "x11: open display \"" + name + "\": connection failed");
}

TEST(X11Open, NeedsADisplay) {
  // With DISPLAY unset and no display in the options, no connection is attempted.
  testkit::ScopedEnv no_display("DISPLAY", std::nullopt);
  EXPECT_EQ(ListDisplays().error().message(), "x11: DISPLAY is not set");
  EXPECT_EQ(NewX11Capturer(0).error().message(), "x11: DISPLAY is not set");
  // A name xcb cannot parse is reported with the parse-error reason.
  EXPECT_EQ(NewX11Capturer(0, Options{"nonsense::", true}).error().message(),
            "x11: open display \"nonsense::\": invalid display name");
}

}  // namespace
}  // namespace plovik::capture::x11
