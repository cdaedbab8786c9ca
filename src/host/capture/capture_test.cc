/*
 * Tests backend choice, the opener fallback and its log lines, monitor enumeration, and the
 * once-made monitor choice over fake display lists. It also covers the fixed platform helpers and,
 * last, the process-wide path against a virtual X server. Log text is read back from an in-memory
 * file, and fake capturers record the waits they are asked for.
 */
#include "host/capture/capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/display.h"
#include "base/testing/temp_dir.h"
#include "host/capture/testing/x_painter.h"

namespace plovik::capture {
namespace {

using ::testing::HasSubstr;

// A logger whose lines the test can read back.
struct MemLog {
  // The logger writes to its own duplicate of the memory file, so `Text` can read back from offset
  // 0 through `fd` everything logged, up to 64 KiB.
  int fd = ::memfd_create("log", MFD_CLOEXEC);
  logfile::Logger logger{ScopedFd(::dup(fd))};
  ~MemLog() { ::close(fd); }
  std::string Text() const {
    std::string out(1 << 16, '\0');
    const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
};

struct FakeCapturer : Capturer {
  std::string name;
  std::vector<uint32_t> waits;
  explicit FakeCapturer(std::string n) : name(std::move(n)) {}
  Rect Bounds() const override { return {0, 0, 4, 4}; }
  Result<Image> Capture(uint32_t timeout_ms) override {
    // Each timeout is recorded so a test can check what the caller asked for.
    waits.push_back(timeout_ms);
    return Image{{0, 0, 4, 4}, {}, 16};
  }
  void Close() override {}
};

// Only a non-blank WAYLAND_DISPLAY, or a session type equal to "wayland" after trimming and in any
// case, selects the portal; "wayland-ish" and a whitespace-only display do not.
TEST(ChooseBackend, FollowsTheSessionType) {
  struct Case {
    const char* wayland_display;
    const char* session_type;
    Backend want;
  } cases[] = {
      {"", "", Backend::kX11ThenPortal},
      {"", "x11", Backend::kX11ThenPortal},
      {"wayland-0", "x11", Backend::kPortal},
      {"  ", " Wayland ", Backend::kPortal},
      {" \t", "", Backend::kX11ThenPortal},
      {"", "WAYLAND", Backend::kPortal},
      {"", "wayland-ish", Backend::kX11ThenPortal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.wayland_display << "\" \"" << c.session_type);
    EXPECT_EQ(ChooseBackend({c.wayland_display, c.session_type}), c.want);
  }
}

inline constexpr Sentinel kPortalDenied{"portal: request denied"};

TEST(NewWith, TriesTheBackendsInOrder) {
  auto ok = [](std::string name) {
    return
        [name] { return Result<std::unique_ptr<Capturer>>(std::make_unique<FakeCapturer>(name)); };
  };
  auto x11_ok = [](int index) {
    return Result<std::unique_ptr<Capturer>>(
        std::make_unique<FakeCapturer>("x11:" + std::to_string(index)));
  };
  auto x11_fails = [](int) {
    return Result<std::unique_ptr<Capturer>>(Errorf("x11: open display \":9\": connection failed"));
  };
  auto portal_fails = [] { return Result<std::unique_ptr<Capturer>>(Error(kPortalDenied)); };

  struct Case {
    const char* name;
    Backend backend;
    Openers openers;
    const char* want_capturer;  // null: an error
    const char* want_error;
    const char* want_log;
  } cases[] = {
      {"x11 works", Backend::kX11ThenPortal, {x11_ok, portal_fails}, "x11:1", nullptr, ""},
      {"x11 fails, portal works",
       Backend::kX11ThenPortal,
       {x11_fails, ok("portal")},
       "portal",
       nullptr,
       "capture: X11 unavailable (x11: open display \":9\": connection failed); trying portal"},
      {"both fail",
       Backend::kX11ThenPortal,
       {x11_fails, portal_fails},
       nullptr,
       "x11: open display \":9\": connection failed",
       "trying portal"},
      {"wayland, portal works", Backend::kPortal, {x11_ok, ok("portal")}, "portal", nullptr, ""},
      {"wayland, portal fails",
       Backend::kPortal,
       {x11_ok, portal_fails},
       nullptr,
       "screen share: portal: request denied",
       ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemLog log;
    // Index 1 is passed, so the X11 fake names itself "x11:1"; in the Wayland cases the X11 opener
    // is never used, even though it would succeed.
    Result<std::unique_ptr<Capturer>> got = NewWith(c.backend, 1, c.openers, log.logger);
    if (c.want_capturer != nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(static_cast<FakeCapturer&>(**got).name, c.want_capturer);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.want_error);
    }
    // An empty expected log means nothing at all may be logged.
    if (*c.want_log == '\0') {
      EXPECT_EQ(log.Text(), "");
    } else {
      EXPECT_THAT(log.Text(), HasSubstr(c.want_log));
    }
  }
  // The portal's cause stays detectable through the wrapper.
  MemLog log;
  EXPECT_TRUE(
      NewWith(Backend::kPortal, 0, {x11_ok, portal_fails}, log.logger).error().Is(kPortalDenied));
}

TEST(EnumerateMonitors, DropsDegenerateDisplaysAndKeepsIndices) {
  // Rectangles are left, top, right, bottom: the first is 1 pixel wide and the third 1 pixel high,
  // so only facility indices 1 and 3 are kept, and the first kept one is primary.
  const std::vector<Rect> displays = {
      {0, 0, 1, 1080}, {0, 0, 1920, 1080}, {1920, 0, 3840, 1}, {1920, 0, 3200, 1024}};
  EXPECT_EQ(
      EnumerateMonitors(displays),
      (std::vector<MonitorInfo>{{1, {0, 0, 1920, 1080}, true}, {3, {1920, 0, 3200, 1024}, false}}));
  EXPECT_TRUE(EnumerateMonitors({}).empty());
}

TEST(MonitorChoice, PicksTheLargestAreaFirstOnATie) {
  // 1920×1080 equals 1080×1920, so the first wins; 2560×1440 beats 1280×720 and 1920×1080; in the
  // last case 1024×768 beats 800×600, and 2 is the facility index, not the position among kept
  // monitors.
  struct Case {
    const char* name;
    std::vector<Rect> displays;
    int want;
  } cases[] = {
      {"none", {}, 0},
      {"equal areas", {{0, 0, 1920, 1080}, {1920, 0, 3000, 1920}}, 0},
      {"middle largest", {{0, 0, 1280, 720}, {1280, 0, 3840, 1440}, {3840, 0, 5760, 1080}}, 1},
      {"largest is not enumerated first",
       {{0, 0, 1, 4000}, {0, 0, 800, 600}, {800, 0, 1824, 768}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemLog log;
    MonitorChoice choice([&] { return c.displays; }, log.logger);
    EXPECT_EQ(choice.Index(), c.want);
  }
}

TEST(MonitorChoice, LogsTheMonitorsAndTheChoice) {
  MemLog log;
  MonitorChoice choice(
      [] {
        return std::vector<Rect>{{0, 0, 1280, 720}, {1280, 0, 3840, 1440}, {3840, 0, 5760, 1080}};
      },
      log.logger);
  // `LogSetup` logs the count of three; the per-monitor lines and the choice come from the first
  // `Index` call.
  choice.LogSetup();
  EXPECT_EQ(choice.Index(), 1);
  EXPECT_EQ(choice.SelectedBounds(), (Rect{1280, 0, 3840, 1440}));
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("display: 3 monitors detected\n"));
  EXPECT_THAT(text, HasSubstr("display[0]: bounds=(0,0)-(1280,720) primary=true\n"));
  EXPECT_THAT(text, HasSubstr("display[1]: bounds=(1280,0)-(3840,1440) primary=false\n"));
  EXPECT_THAT(text, HasSubstr("display: auto-selected monitor 1 (largest area)\n"));

  MemLog none;
  MonitorChoice empty([] { return std::vector<Rect>{}; }, none.logger);
  empty.LogSetup();
  EXPECT_EQ(empty.Index(), 0);
  EXPECT_EQ(empty.SelectedBounds(), Rect{});
  EXPECT_THAT(none.Text(), HasSubstr("display: warning: no attached displays detected\n"));
  // The empty list logs both the warning from `LogSetup` and the fallback to monitor 0 from
  // `Index`.
  EXPECT_THAT(none.Text(), HasSubstr("display: no active displays found, using monitor 0\n"));

  MemLog one;
  MonitorChoice single([] { return std::vector<Rect>{{0, 0, 800, 600}}; }, one.logger);
  single.LogSetup();
  // With one monitor and `Index` never called, nothing is logged.
  EXPECT_EQ(one.Text(), "");
}

TEST(MonitorChoice, KeepsTheFirstAnswerWhenMonitorsChange) {
  MemLog log;
  std::vector<Rect> displays = {{0, 0, 800, 600}, {800, 0, 2720, 1080}};
  std::atomic<int> enumerations{0};
  MonitorChoice choice(
      [&] {
        enumerations++;
        return displays;
      },
      log.logger);
  // Concurrent first callers share one computation.
  std::vector<std::jthread> callers;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; i++) {
    callers.emplace_back([&] {
      if (choice.Index() != 1) wrong++;
    });
  }
  // Clearing the vector joins the eight `jthread`s before the counts are checked.
  callers.clear();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(enumerations.load(), 1);

  displays = {{0, 0, 3840, 2160}};
  // The kept index survives the changed display list, even though the only monitor now has index
  // 0.
  EXPECT_EQ(choice.Index(), 1);
  // The remembered monitor is gone: the first enumerated one stands in.
  EXPECT_EQ(choice.SelectedBounds(), (Rect{0, 0, 3840, 2160}));
  displays = {};
  // With no monitors the zero rectangle comes back.
  EXPECT_EQ(choice.SelectedBounds(), Rect{});
}

TEST(Helpers, BehaveAsFixedOnThisPlatform) {
  EXPECT_EQ(StillImage(nullptr).error().message(), "no capturer");
  FakeCapturer fake("x");
  ASSERT_TRUE(StillImage(&fake).has_value());
  EXPECT_EQ(fake.waits, std::vector<uint32_t>{0});
  OnReady(fake);
  BeforeCapture(fake);

  ClearRequestedViewport();
  EXPECT_FALSE(RequestedViewport().has_value());
  EXPECT_TRUE(DXGIEncodeAllowed());
  EXPECT_EQ(CurrentCursor().gen, 0u);

  std::atomic<int> ran{0};
  // The empty function is ignored; the three others run on their own tasks, so the loop waits up
  // to 10 seconds for all of them.
  StartPinThen(nullptr);
  for (int i = 0; i < 3; i++)
    StartPinThen([&] { ran++; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ran.load() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(ran.load(), 3);
}

// The process-wide path: environment, the X server's monitors, the real openers.
TEST(New, ChoosesTheLargestXMonitorAndFallsBackClearly) {
  // A virtual 2560 by 1024 screen is split into two monitors; the second, 1536 by 1024, has the
  // larger area, so index 1 is expected.
  Result<std::unique_ptr<testkit::Xvfb>> x = testkit::Xvfb::Start({"-screen", "0", "2560x1024x24"});
  ASSERT_TRUE(x.has_value()) << x.error().message();
  ASSERT_TRUE(capturetest::SetMonitors((*x)->display(), {{0, 0, 1024, 768}, {1024, 0, 2560, 1024}})
                  .has_value());
  testkit::ScopedEnv display("DISPLAY", (*x)->display());
  testkit::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  testkit::ScopedEnv session("XDG_SESSION_TYPE", "x11");

  // `Prepare` fixes the process's monitor choice here, so the later environment changes affect
  // only the backend `New` chooses.
  Prepare();
  EXPECT_EQ(MonitorIndex(), 1);
  EXPECT_EQ(SelectedMonitorBounds(), (Rect{1024, 0, 2560, 1024}));
  Result<std::unique_ptr<Capturer>> cap = New(MonitorIndex());
  ASSERT_TRUE(cap.has_value()) << cap.error().message();
  EXPECT_EQ((*cap)->Bounds(), (Rect{1024, 0, 2560, 1024}));
  EXPECT_EQ(ActiveDesktopBounds(), (Rect{1024, 0, 2560, 1024}));
  Result<Image> still = StillImage(cap->get());
  ASSERT_TRUE(still.has_value()) << still.error().message();
  EXPECT_EQ(still->rect, (Rect{1024, 0, 2560, 1024}));
  (*cap)->Close();

  {
    testkit::ScopedEnv on_wayland("XDG_SESSION_TYPE", "wayland");
    // A Wayland session type forces the portal, which reports itself unavailable here and comes
    // back wrapped as "screen share".
    EXPECT_EQ(New(0).error().message(), "screen share: portal capturer not available");
  }
  testkit::ScopedEnv gone("DISPLAY", ":2147483");
  // An unreachable DISPLAY makes X11 fail; the portal fallback fails too, so the X11 error is
  // returned.
  EXPECT_EQ(New(0).error().message(), "x11: open display \":2147483\": connection failed");
}

}  // namespace
}  // namespace plovik::capture
