// Xcursor files made by xcursorgen, then damaged in every field the reader checks; and
// a file of the Debian cursor themes.
#include "host/input/xcursor.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "host/input/testing/cursor_files.h"

namespace plovik::input {
namespace {

using inputtest::Bitmap;

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Little-endian 32-bit write and read, the byte order of the Xcursor fields.
void Put32(std::vector<uint8_t>& f, size_t off, uint32_t v) {
  for (int i = 0; i < 4; i++)
    f[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t>& f, size_t off) {
  return uint32_t{f[off]} | uint32_t{f[off + 1]} << 8 | uint32_t{f[off + 2]} << 16 |
         uint32_t{f[off + 3]} << 24;
}

class XcursorFile : public ::testing::Test {
 protected:
  // A file with images of the given widths (heights = width / 2 + 1, to tell them apart).
  std::vector<uint8_t> Make(const std::vector<int>& widths) {
    std::vector<Bitmap> images;
    for (int w : widths) {
      Bitmap b(w, w / 2 + 1);
      // A row of opaque pixels across the left half gives each image visible content.
      b.FillRect(0, 0, w / 2, 1);
      images.push_back(b);
    }
    // The counter gives each file its own name in the fixture's temporary directory.
    const std::string path = dir_.Join("c" + std::to_string(n_++));
    Status s = inputtest::MakeXcursor(path, images);
    EXPECT_TRUE(s.has_value()) << s.error().message();
    Result<std::string> data = testkit::ReadFile(path);
    EXPECT_TRUE(data.has_value());
    // A failure has already marked the test failed; the empty vector then just makes the following
    // parse fail too.
    return data ? Bytes(*data) : std::vector<uint8_t>{};
  }
  testkit::TempDir dir_;
  int n_ = 0;
};

TEST_F(XcursorFile, TakesTheImageNearestTheNominalSize) {
  struct Case {
    std::vector<int> widths;
    int nominal;
    int want;
  } cases[] = {
      {{32, 48, 64}, 48, 48}, {{40, 56}, 48, 40},      {{56, 40}, 48, 56},
      {{24, 32, 64}, 0, 32},  {{24, 32, 64}, 100, 64}, {{512}, 48, 512},
  };
  // Widths 40 and 56 at 48 tie, so the first listed wins either way; nominal 0 means 48, where 32
  // and 64 tie and 32 comes first; 100 picks 64; a lone 512-pixel image, the largest allowed, is
  // taken however far away it is.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "nominal " << c.nominal << " first " << c.widths[0]);
    std::vector<uint8_t> f = Make(c.widths);
    std::optional<XcursorImage> img = ParseXcursor(f, c.nominal);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, c.want);
    EXPECT_EQ(img->height, c.want / 2 + 1);
  }
}

TEST_F(XcursorFile, ReadsPixelsAsStoredInRgbaOrder) {
  Bitmap b(4, 2);
  // One pixel of each primary, opaque, and a half-transparent grey (xcursorgen stores
  // it premultiplied).
  const uint8_t px[8][4] = {{255, 0, 0, 255},     {0, 255, 0, 255}, {0, 0, 255, 255},
                            {200, 200, 200, 128}, {0, 0, 0, 0},     {0, 0, 0, 0},
                            {0, 0, 0, 0},         {1, 2, 3, 255}};
  // Each of the 8 pixels is copied in as R, G, B, A, row after row.
  for (int i = 0; i < 8; i++)
    std::copy(px[i], px[i] + 4, &b.rgba[i * 4]);
  const std::string path = dir_.Join("px");
  ASSERT_TRUE(inputtest::MakeXcursor(path, {b}).has_value());
  std::optional<XcursorImage> img = LoadXcursorRGBA(path, 48);
  ASSERT_TRUE(img.has_value());
  ASSERT_EQ(img->rgba.size(), 32u);
  // The grey pixel comes back premultiplied, 200 * 128 / 255 being about 100, and the tolerance of
  // 1 allows for rounding either way; the other pixels come back as written.
  const std::vector<uint8_t> want = {255, 0,   0,   255, 0,   255, 0, 255, 0, 0,  255,
                                     255, 100, 100, 100, 128, 0,   0, 0,   0, 0,  0,
                                     0,   0,   0,   0,   0,   0,   1, 2,   3, 255};
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_NEAR(img->rgba[i], want[i], 1) << "byte " << i;
  }
  // The file reader and the memory parser agree.
  std::optional<XcursorImage> mem = ParseXcursor(Bytes(*testkit::ReadFile(path)), 48);
  ASSERT_TRUE(mem.has_value());
  EXPECT_EQ(mem->rgba, img->rgba);
}

TEST_F(XcursorFile, RejectsDamagedFiles) {
  const std::vector<uint8_t> good = Make({32});
  ASSERT_TRUE(ParseXcursor(good, 48).has_value());
  // header is the table offset from the file header, and pos is the first table entry's chunk
  // position, that of the only image here.
  const uint32_t header = Get32(good, 4);
  const uint32_t pos = Get32(good, header + 8);
  using Damage = std::function<void(std::vector<uint8_t>&)>;
  struct Case {
    const char* name;
    Damage damage;
  } cases[] = {
      {"empty", [](auto& f) { f.clear(); }},
      {"15 bytes", [](auto& f) { f.resize(15); }},
      {"bad magic", [](auto& f) { f[0] = 'x'; }},
      {"header length 15", [](auto& f) { Put32(f, 4, 15); }},
      {"header length past the end", [](auto& f) { Put32(f, 4, 0xffffffffu); }},
      {"no entries", [](auto& f) { Put32(f, 12, 0); }},
      {"65 entries", [](auto& f) { Put32(f, 12, 65); }},
      {"table cut short", [&](auto& f) { f.resize(header + 11); }},
      {"not an image entry", [&](auto& f) { Put32(f, header, 0xfffe0001u); }},
      {"image position past the end", [&](auto& f) { Put32(f, header + 8, 0xfffffff0u); }},
      {"chunk header cut short", [&](auto& f) { f.resize(pos + 35); }},
      {"chunk header length 35", [&](auto& f) { Put32(f, pos, 35); }},
      {"chunk header length overflowing", [&](auto& f) { Put32(f, pos, 0xffffffffu); }},
      {"width 0", [&](auto& f) { Put32(f, pos + 16, 0); }},
      {"width 513", [&](auto& f) { Put32(f, pos + 16, 513); }},
      {"height 0", [&](auto& f) { Put32(f, pos + 20, 0); }},
      {"height 513", [&](auto& f) { Put32(f, pos + 20, 513); }},
      {"huge width and height",
       [&](auto& f) {
         Put32(f, pos + 16, 0xffffffffu);
         Put32(f, pos + 20, 0xffffffffu);
       }},
      {"pixels cut short by one byte", [](auto& f) { f.pop_back(); }},
  };
  // Each damage is applied to a fresh copy of the good file, which is then checked both in memory
  // and through a file on disk; the offsets come from the good file, so each case breaks one
  // checked field or the file length.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> f = good;
    c.damage(f);
    EXPECT_FALSE(ParseXcursor(f, 48).has_value());
    // The same path is rewritten for every case.
    const std::string path = dir_.Join("damaged");
    ASSERT_TRUE(testkit::WriteFile(path, std::string(f.begin(), f.end())).has_value());
    EXPECT_FALSE(LoadXcursorRGBA(path, 48).has_value());
  }
}

TEST_F(XcursorFile, SkipsABrokenImageAndKeepsTheOthers) {
  // MakeXcursor keeps the given order, so the first table entry is the 48-pixel image.
  std::vector<uint8_t> f = Make({48, 32});
  const uint32_t header = Get32(f, 4);
  // Break the 48-pixel image, the better match: the 32-pixel one is taken instead.
  const uint32_t pos48 = Get32(f, header + 8);
  ASSERT_EQ(Get32(f, pos48 + 16), 48u);
  // 600 is above the 512 limit, so only that entry is skipped and the file as a whole still
  // parses.
  Put32(f, pos48 + 16, 600);
  std::optional<XcursorImage> img = ParseXcursor(f, 48);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->width, 32);
}

// A missing path fails to open; a directory and a FIFO open but fail the regular-file check, the
// FIFO without blocking because the open is non-blocking.
TEST(LoadXcursorRGBA, NeedsARegularFile) {
  testkit::TempDir dir;
  EXPECT_FALSE(LoadXcursorRGBA(dir.Join("missing"), 48).has_value());
  EXPECT_FALSE(LoadXcursorRGBA(dir.path(), 48).has_value());
  const std::string fifo = dir.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(LoadXcursorRGBA(fifo, 48).has_value()) << "must not block on a FIFO";
}

TEST(LoadXcursorRGBA, ReadsTheDebianWhiteglassTheme) {
  const std::string path = "/usr/share/icons/whiteglass/cursors/xterm";
  // Needs the installed theme file; the test fails with this message when it is absent.
  ASSERT_TRUE(testkit::Exists(path)) << "package xcursor-themes is missing";
  std::optional<XcursorImage> img = LoadXcursorRGBA(path, 48);
  ASSERT_TRUE(img.has_value());
  EXPECT_GT(img->width, 0);
  EXPECT_EQ(img->rgba.size(), size_t{4} * img->width * img->height);
}

}  // namespace
}  // namespace plovik::input
