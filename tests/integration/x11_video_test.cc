// The first real video path: an Xvfb screen with two RandR monitors of different sizes,
// a host that grabs the larger one, encodes AV1 and sends frames through its scheduler
// over loopback TCP, and a viewer that decodes them. The decoded picture matches a
// direct grab, follows what is drawn on the screen, and the session ends cleanly when
// the X server goes away.
#include <gtest/gtest.h>

#include "base/testing/display.h"
#include "base/testing/temp_dir.h"
#include "host/capture/capture.h"
#include "host/capture/testing/x_painter.h"
#include "tests/integration/video_path.h"

namespace plovik {
namespace {

using namespace std::chrono_literals;
using capture::Rect;
using videotest::TestHost;
using videotest::TestViewer;

constexpr Rect kSmall{0, 0, 640, 480};
constexpr Rect kLarge{640, 0, 1600, 600};
// Far above what a broken path gives (below 15 dB), below what the encoder reaches here.
constexpr double kPsnrFloor = 30;

class X11Video : public ::testing::Test {
 protected:
  void SetUp() override {
    // One test ends the server: its number must not be reused by another test's server.
    Result<std::unique_ptr<testkit::Xvfb>> x =
        capturetest::StartXvfbToKill({"-screen", "0", "1600x600x24"});
    ASSERT_TRUE(x.has_value()) << x.error().message();
    xvfb_ = std::move(*x);
    ASSERT_TRUE(capturetest::SetMonitors(xvfb_->display(), {kSmall, kLarge}).has_value());
    Result<std::unique_ptr<capturetest::XPainter>> p =
        capturetest::XPainter::Open(xvfb_->display());
    ASSERT_TRUE(p.has_value()) << p.error().message();
    painter_ = std::move(*p);
    // Real content: gradients and blocks on both monitors.
    ASSERT_TRUE(
        painter_->Picture({0, 0, 1600, 600}, capturetest::TestPattern(1600, 600, 1)).has_value());
    display_.emplace("DISPLAY", xvfb_->display());

    ASSERT_EQ(capture::MonitorIndex(), 1) << "the larger monitor";
    Result<std::unique_ptr<capture::Capturer>> cap = capture::New(capture::MonitorIndex());
    ASSERT_TRUE(cap.has_value()) << cap.error().message();
    Result<videotest::TcpPair> pair = videotest::ConnectTcpPair();
    ASSERT_TRUE(pair.has_value()) << pair.error().message();
    viewer_ = std::make_unique<TestViewer>(pair->viewer);
    host_ = std::make_unique<TestHost>(pair->host, std::move(*cap), TestHost::Options{});
  }

  // A direct grab of the large monitor, as the host sees it now.
  std::vector<uint8_t> DirectGrab() {
    Result<std::unique_ptr<capture::Capturer>> cap = capture::New(1);
    EXPECT_TRUE(cap.has_value()) << cap.error().message();
    if (!cap) return {};
    Result<capture::Image> img = (*cap)->Capture(0);
    EXPECT_TRUE(img.has_value()) << img.error().message();
    return img ? videotest::Copy(*img) : std::vector<uint8_t>{};
  }

  std::unique_ptr<testkit::Xvfb> xvfb_;
  std::unique_ptr<capturetest::XPainter> painter_;
  std::optional<testkit::ScopedEnv> display_;
  testkit::ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
  testkit::ScopedEnv session_type_{"XDG_SESSION_TYPE", "x11"};
  std::unique_ptr<TestViewer> viewer_;
  std::unique_ptr<TestHost> host_;
};

// The RGB distance of pixel (x, y), in desktop coordinates, from `rgb`.
int Distance(const TestViewer::Picture& p, int x, int y, uint32_t rgb) {
  const uint8_t* px = &p.rgba[(size_t(y - p.rect.y0) * p.rect.Dx() + (x - p.rect.x0)) * 4];
  return std::abs(px[0] - int(rgb >> 16 & 0xff)) + std::abs(px[1] - int(rgb >> 8 & 0xff)) +
         std::abs(px[2] - int(rgb & 0xff));
}

TEST_F(X11Video, ViewerSeesTheLargerMonitorAndWhatIsDrawnOnIt) {
  const std::vector<uint8_t> want = DirectGrab();
  // A few frames in, the picture has settled on the still screen.
  std::optional<TestViewer::Picture> p = viewer_->WaitFor(
      [&](const TestViewer::Picture& v) {
        return !v.error.empty() || (v.frames >= 3 && videotest::Psnr(v.rgba, want) >= kPsnrFloor);
      },
      20s);
  ASSERT_TRUE(p.has_value()) << "PSNR stayed below the floor";
  ASSERT_EQ(p->error, "");
  EXPECT_EQ(p->rect, kLarge);
  EXPECT_EQ(p->cursor, 0) << "no cursor metadata on X11: the arrow";

  // Draw on the screen: the viewer's picture follows.
  const Rect box{900, 200, 1100, 330};
  ASSERT_TRUE(painter_->Fill(box, 0xd02020).has_value());
  const int before = p->frames;
  p = viewer_->WaitFor(
      [&](const TestViewer::Picture& v) {
        return !v.error.empty() || (v.frames > before && Distance(v, 1000, 265, 0xd02020) < 30);
      },
      20s);
  ASSERT_TRUE(p.has_value()) << "the drawn box never showed up";
  ASSERT_EQ(p->error, "");
  const std::vector<uint8_t> after = DirectGrab();
  p = viewer_->WaitFor(
      [&](const TestViewer::Picture& v) { return videotest::Psnr(v.rgba, after) >= kPsnrFloor; },
      20s);
  ASSERT_TRUE(p.has_value()) << "PSNR below the floor after the change";
  EXPECT_LT(Distance(*p, 904, 204, 0xd02020), 60) << "inside the box's corner";
  EXPECT_TRUE(host_->stats().grab_errors.empty());
}

TEST_F(X11Video, SessionEndsCleanlyWhenTheDisplayGoesAway) {
  ASSERT_TRUE(viewer_->WaitFor([](const TestViewer::Picture& v) { return v.frames >= 1; }, 20s));
  painter_.reset();
  xvfb_.reset();  // the X server ends mid-session
  // The host keeps going, retrying the grab and reporting why it fails.
  ASSERT_TRUE(
      host_->WaitFor([](const TestHost::Stats& s) { return s.grab_errors.size() >= 3; }, 20s));
  const TestHost::Stats mid = host_->stats();
  EXPECT_FALSE(mid.ended);
  EXPECT_NE(mid.grab_errors[0].find("connection lost"), std::string::npos) << mid.grab_errors[0];
  EXPECT_NE(mid.grab_errors.back().find("x11: open display"), std::string::npos)
      << mid.grab_errors.back();
  // The viewer leaves; the host's session ends with its input stream.
  viewer_->Close();
  ASSERT_TRUE(host_->WaitFor([](const TestHost::Stats& s) { return s.ended; }, 20s));
  EXPECT_NE(host_->stats().input_end, "");
  // A new session cannot open its capture source, with a clear error.
  Result<std::unique_ptr<capture::Capturer>> again = capture::New(capture::MonitorIndex());
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().message().find("connection failed"), std::string::npos)
      << again.error().message();
}

}  // namespace
}  // namespace plovik
