/*
 * Tests grid building, the match thresholds, the guards against unusable input, mirror merging,
 * and classifier caching, concurrency and logging, then checks an installed theme end to end.
 * Uniform grids make each distance exact. Flat builds bitmaps of one alpha value. MemLog captures
 * logger output in a memory file that the test reads back.
 */
#include "host/input/cursor_shape.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "host/input/cursor_theme.h"
#include "host/input/testing/cursor_files.h"

namespace plovik::input {
namespace {

using inputtest::Bitmap;

// GridDistance(Uniform(a), Uniform(b)) is exactly |a - b|, which makes the threshold cases
// precise.
Grid Uniform(uint8_t v) {
  Grid g;
  g.fill(v);
  return g;
}

CursorShape Shape(uint8_t code, const Grid& g) {
  return CursorShape{code, g};
}

// Theme shapes go through the same AlphaGrid as the queries.
CursorShape ShapeOf(uint8_t code, const Bitmap& b) {
  return CursorShape{code, AlphaGrid(b.rgba, b.w, b.h)};
}

// A w x h bitmap with every alpha `a`.
std::vector<uint8_t> Flat(int w, int h, uint8_t a) {
  // Colour bytes stay zero; only alpha matters to the matcher.
  std::vector<uint8_t> p(size_t{4} * w * h);
  for (size_t i = 3; i < p.size(); i += 4)
    p[i] = a;
  return p;
}

struct MemLog {
  // The logger writes through a dup, so this descriptor stays open for reading until the
  // destructor.
  int fd = ::memfd_create("log", MFD_CLOEXEC);
  logfile::Logger logger{ScopedFd(::dup(fd))};
  ~MemLog() { ::close(fd); }
  std::string Text() const {
    std::string out(4096, '\0');
    // pread from offset 0 reads the whole log regardless of the write position, up to 4096 bytes.
    const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
};

TEST(AlphaGrid, ScalesTheVisibleBoxToFitCentred) {
  // A 10 x 5 opaque block inside a 32 x 32 bitmap, plus faint pixels: one outside the
  // block (ignored for the box) and one inside it (averaged in).
  std::vector<uint8_t> p(4 * 32 * 32);
  auto set = [&](int x, int y, uint8_t a) { p[(y * 32 + x) * 4 + 3] = a; };
  for (int y = 10; y < 15; y++)
    for (int x = 4; x < 14; x++)
      set(x, y, 255);
  set(30, 30, 24);
  set(4, 10, 15);
  const Grid g = AlphaGrid(p, 32, 32);
  // The box is 10 x 5: 48 x 24 cells from row 12.
  for (int r = 0; r < 48; r++) {
    for (int c = 0; c < 48; c++) {
      // The faint pixel alone feeds the first 5 x 5 cells of the box.
      const uint8_t want = (r < 12 || r >= 36) ? 0 : (r < 17 && c < 5) ? 15 : 255;
      ASSERT_EQ(g[r * 48 + c], want) << "cell " << r << "," << c;
    }
  }
  // Alpha 24 is not above the floor, so no pixel passes and the grid is all zero.
  EXPECT_EQ(AlphaGrid(Flat(5, 5, 24), 5, 5), Uniform(0));
  // A 1 x 1 box fills the whole grid: m = 1, gw = gh = 48, and every cell reads that pixel.
  EXPECT_EQ(AlphaGrid(Flat(1, 1, 200), 1, 1), Uniform(200));
  // A 200 x 1 line: one grid row, at (48 - 1) / 2.
  const Grid line = AlphaGrid(Flat(200, 1, 255), 200, 1);
  EXPECT_EQ(std::count(line.begin(), line.end(), 255), 48);
  EXPECT_EQ(line[23 * 48 + 10], 255);
}

// Cases: 43 exceeds 42; in the tie both codes are 10 away, margin 0; code 0 at distance 0 wins but
// means the arrow; code 2's nearest is 1 against code 5's 20; typ 40 is skipped despite distance
// 0.
TEST(MatchGrid, AcceptsOnlyCloseAndClearMatches) {
  const Grid query = Uniform(100);
  struct Case {
    const char* name;
    std::vector<CursorShape> shapes;
    uint8_t want;
  } cases[] = {
      {"best 43", {Shape(1, Uniform(143))}, 0},
      {"best 42, no second", {Shape(1, Uniform(142))}, 1},
      {"best 10, second 17", {Shape(1, Uniform(110)), Shape(2, Uniform(117))}, 0},
      {"best 10, second 18", {Shape(1, Uniform(110)), Shape(2, Uniform(118))}, 1},
      {"a tie", {Shape(1, Uniform(110)), Shape(2, Uniform(90))}, 0},
      {"best is the arrow", {Shape(0, Uniform(100)), Shape(1, Uniform(130))}, 0},
      {"nearest shape of a code counts",
       {Shape(2, Uniform(200)), Shape(2, Uniform(101)), Shape(5, Uniform(120))},
       2},
      {"unknown codes ignored", {Shape(40, Uniform(100)), Shape(3, Uniform(105))}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchGrid(c.shapes, query), c.want);
    // The same through a bitmap whose grid is the query.
    EXPECT_EQ(MatchCursor(c.shapes, Flat(48, 48, 100), 48, 48), c.want);
  }
}

TEST(MatchCursor, GivesTheArrowForUnusableBitmaps) {
  const std::vector<CursorShape> shapes = {Shape(1, Uniform(100))};
  EXPECT_EQ(MatchCursor({}, Flat(48, 48, 100), 48, 48), 0);
  EXPECT_EQ(MatchCursor(shapes, Flat(48, 48, 100), 0, 48), 0);
  EXPECT_EQ(MatchCursor(shapes, Flat(48, 48, 100), 48, -1), 0);
  // 48 x 47 x 4 bytes are fewer than the 48 x 48 x 4 claimed.
  EXPECT_EQ(MatchCursor(shapes, Flat(48, 47, 100), 48, 48), 0) << "too few bytes";
  // Alpha 10 is under the floor, so the grid is all zero and no match is tried.
  EXPECT_EQ(MatchCursor(shapes, Flat(48, 48, 10), 48, 48), 0) << "all-zero grid";
}

// The arrow is included so that arrow-like bitmaps land nearest code 0 and come back as the
// default.
std::vector<CursorShape> TestTheme(int size) {
  return {ShapeOf(kCursorDefault, inputtest::Arrow(size)),
          ShapeOf(kCursorText, inputtest::IBeam(size)),
          ShapeOf(kCursorPointer, inputtest::Hand(size)),
          ShapeOf(kCursorCrosshair, inputtest::Crosshair(size)),
          ShapeOf(kCursorResizeEW, inputtest::DoubleArrowH(size)),
          ShapeOf(kCursorResizeNS, inputtest::DoubleArrowV(size))};
}

TEST(MatchCursor, RecognisesTheThemesOwnBitmaps) {
  const std::vector<CursorShape> theme = TestTheme(32);
  struct Case {
    Bitmap b;
    uint8_t want;
  } cases[] = {
      {inputtest::IBeam(32), kCursorText},
      {inputtest::Hand(32), kCursorPointer},
      {inputtest::Crosshair(32), kCursorCrosshair},
      {inputtest::DoubleArrowH(32), kCursorResizeEW},
      {inputtest::DoubleArrowV(32), kCursorResizeNS},
      {inputtest::Arrow(32), kCursorDefault},
      {inputtest::Blob(32, 7), kCursorDefault},
      // The same glyphs drawn at another size still match.
      {inputtest::IBeam(48), kCursorText},
      {inputtest::Hand(24), kCursorPointer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "want " << int{c.want} << " size " << c.b.w);
    EXPECT_EQ(MatchCursor(theme, c.b.rgba, c.b.w, c.b.h), c.want);
  }
}

TEST(CollapseMirrorCursors, MergesPairsDrawnAlike) {
  // Expected: 9/10 at 15 merge into 8; 11/12 at 16 stay; 13/16 at 0 both become 13; 14 is 10 from
  // the second 15, so all three become 14; code 1 is untouched.
  std::vector<CursorShape> shapes = {
      Shape(kCursorLeftEdge, Uniform(100)),  Shape(kCursorRightEdge, Uniform(115)),   // 15 apart
      Shape(kCursorTopEdge, Uniform(100)),   Shape(kCursorBottomEdge, Uniform(116)),  // 16 apart
      Shape(kCursorTopLeft, Uniform(50)),    Shape(kCursorBottomRight, Uniform(50)),
      Shape(kCursorTopRight, Uniform(10)),   Shape(kCursorBottomLeft, Uniform(200)),
      Shape(kCursorBottomLeft, Uniform(20)),  // one close pair is enough
      Shape(kCursorText, Uniform(100)),
  };
  CollapseMirrorCursors(shapes);
  std::vector<int> codes;
  for (const CursorShape& s : shapes)
    codes.push_back(s.typ);
  EXPECT_THAT(codes, ::testing::ElementsAre(8, 8, 11, 12, 13, 13, 14, 14, 14, 1));
}

// A cursor source the test steps through.
struct FakeCursor {
  // The classifier calls Get from several threads while the test calls Set.
  std::mutex mu;
  capture::CursorImage img;
  void Set(uint64_t gen, const Bitmap& b) {
    std::lock_guard lk(mu);
    img = capture::CursorImage{gen, 1, false, b.w, b.h, b.rgba};
  }
  void Hide(uint64_t gen) {
    std::lock_guard lk(mu);
    img = capture::CursorImage{gen, 1, true, 0, 0, {}};
  }
  capture::CursorImage Get() {
    std::lock_guard lk(mu);
    return img;
  }
};

TEST(CursorClassifier, CachesPerGenerationAndLoadsTheThemeOnce) {
  FakeCursor cursor;
  std::atomic<int> loads{0};
  MemLog log;
  CursorClassifier c([&] { return cursor.Get(); },
                     [&] {
                       loads++;
                       return TestTheme(32);
                     },
                     log.logger);
  // Generation 0 must neither classify nor load the theme.
  EXPECT_EQ(c.Classify(), 0) << "no metadata yet";
  EXPECT_EQ(loads.load(), 0);

  cursor.Set(1, inputtest::IBeam(32));
  // Eight threads race on one generation; clearing the vector joins every jthread before the
  // checks.
  std::vector<std::jthread> callers;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; i++) {
    callers.emplace_back([&] {
      if (c.Classify() != kCursorText) wrong++;
    });
  }
  callers.clear();
  EXPECT_EQ(wrong.load(), 0);
  // One load despite the concurrent first calls.
  EXPECT_EQ(loads.load(), 1);

  // Same generation: the cached code, even if the bitmap were different.
  cursor.Set(1, inputtest::Hand(32));
  EXPECT_EQ(c.Classify(), kCursorText);
  cursor.Set(2, inputtest::Hand(32));
  EXPECT_EQ(c.Classify(), kCursorPointer);
  cursor.Hide(3);
  // Hiding caches 0 for generation 3.
  EXPECT_EQ(c.Classify(), 0);
  cursor.Set(4, inputtest::Hand(32));
  // code_ was reset to 0 by the hide, so this logs "2" a second time.
  EXPECT_EQ(c.Classify(), kCursorPointer) << "a visible cursor after a hidden one";
  cursor.Set(5, Bitmap(32, 32));
  // Code 0 differs from the cached 2, so this produces the fourth log line.
  EXPECT_EQ(c.Classify(), 0);
  EXPECT_EQ(loads.load(), 1);
  // Changes are logged; hiding resets the code without a line.
  std::vector<std::string> lines;
  std::string text = log.Text();
  // Collects each "input: " line up to its newline.
  for (size_t p = 0; (p = text.find("input: ", p)) != std::string::npos; p++) {
    lines.push_back(text.substr(p, text.find('\n', p) - p));
  }
  EXPECT_THAT(lines, ::testing::ElementsAre("input: cursor shape 1", "input: cursor shape 2",
                                            "input: cursor shape 2", "input: cursor shape 0"));
}

TEST(CursorFromMetadata, IsTheArrowWithoutAPortalStream) {
  // Exercises the process-wide classifier; without a portal stream it must give the default code.
  EXPECT_EQ(CursorFromMetadata(), 0);
}

// The Debian theme package as the host's theme: its own bitmaps classify as their names.
TEST(CursorShapes, ClassifyTheWhiteglassTheme) {
  testkit::TempDir dir;
  ASSERT_TRUE(testkit::Exists("/usr/share/icons/whiteglass/cursors")) << "xcursor-themes missing";
  // The theme is reached through a symlink in a temp dir, and XCURSOR_PATH makes CursorIconPaths
  // search only that dir, shutting out user and system themes.
  ASSERT_EQ(::symlink("/usr/share/icons/whiteglass", dir.Join("whiteglass").c_str()), 0);
  testkit::ScopedEnv path("XCURSOR_PATH", dir.path());
  testkit::ScopedEnv theme("XCURSOR_THEME", "whiteglass");
  MemLog log;
  const std::vector<CursorShape> shapes = LoadHostCursorShapes(log.logger);
  // At least 15 of the 36 names must resolve to shapes that are not empty.
  EXPECT_GE(shapes.size(), 15u);
  EXPECT_THAT(log.Text(), ::testing::HasSubstr("input: cursor theme whiteglass ("));

  struct Case {
    const char* file;
    uint8_t want;
  } cases[] = {
      {"xterm", kCursorText},
      {"hand2", kCursorPointer},
      {"crosshair", kCursorCrosshair},
      {"fleur", kCursorMove},
      {"sb_h_double_arrow", kCursorResizeEW},
      {"sb_v_double_arrow", kCursorResizeNS},
      {"left_ptr", kCursorDefault},
      {"watch", kCursorDefault},  // not one of the known names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::optional<XcursorImage> img =
        LoadXcursorRGBA(std::string("/usr/share/icons/whiteglass/cursors/") + c.file, 48);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(MatchCursor(shapes, img->rgba, img->width, img->height), c.want);
  }
}

}  // namespace
}  // namespace plovik::input
