/*
 * Draws simple opaque-black glyphs on transparent RGBA bitmaps, writes bitmaps as 8-bit RGBA PNGs
 * with libpng, and turns lists of bitmaps into Xcursor files. MakeXcursor writes one PNG per
 * bitmap beside the output and a config file naming each PNG with its width as the nominal size
 * and hotspot 0,0. It then runs xcursorgen on that config and waits up to 20 seconds. Every glyph
 * is drawn through Set, which silently clips, so a shape that sticks out of its canvas is cut
 * short rather than written out of bounds.
 */
#include "host/input/testing/cursor_files.h"

#include <png.h>

#include <cstdio>

#include "base/handle.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"

namespace plovik::inputtest {

void Bitmap::Set(int x, int y) {
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  // The index is computed in size_t so a large y * w cannot overflow int; each pixel is 4 bytes
  // with alpha last.
  uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
  p[0] = p[1] = p[2] = 0;
  p[3] = 255;
}

// Fills the half-open rectangle [x0, x1) x [y0, y1); an empty or inverted range draws nothing.
void Bitmap::FillRect(int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++)
      Set(x, y);
}

Bitmap Arrow(int size) {
  Bitmap b(size, size);
  // Row y covers x from 0 to y * 2 / 3, widening downward over the top three quarters; for size 32
  // that is 24 rows, the last spanning x 0 to 15.
  const int n = size * 3 / 4;
  for (int y = 0; y < n; y++)
    for (int x = 0; x <= y * 2 / 3; x++)
      b.Set(x, y);
  return b;
}

Bitmap IBeam(int size) {
  Bitmap b(size, size);
  const int c = size / 2;
  // The stroke half-width is at least 1 so small sizes still draw; for size 32, t is 2, the bar
  // spans x 14 to 17 and y 4 to 27, and the serifs span x 11 to 20.
  const int t = std::max(1, size / 16);
  b.FillRect(c - t, size / 8, c + t, size * 7 / 8);
  b.FillRect(c - size / 6, size / 8, c + size / 6, size / 8 + t);
  b.FillRect(c - size / 6, size * 7 / 8 - t, c + size / 6, size * 7 / 8);
  return b;
}

Bitmap Hand(int size) {
  Bitmap b(size, size);
  b.FillRect(size * 3 / 8, size / 16, size / 2, size / 2);              // finger
  b.FillRect(size / 4, size * 7 / 16, size * 13 / 16, size * 15 / 16);  // palm
  return b;
}

Bitmap Crosshair(int size) {
  Bitmap b(size, size);
  const int c = size / 2;
  b.FillRect(c - 1, 2, c + 1, size - 2);
  b.FillRect(2, c - 1, size - 2, c + 1);
  return b;
}

Bitmap DoubleArrowH(int size) {
  Bitmap b(size, size);
  const int c = size / 2;
  b.FillRect(size / 8, c - 1, size * 7 / 8, c + 1);
  // Each step i draws one column of each head, starting full height next to the shaft ends and
  // losing one pixel top and bottom per step; for size 32 each head has 5 columns.
  for (int i = 0; i < size / 6; i++) {
    b.FillRect(size / 8 + i, c - size / 6 + i, size / 8 + i + 1, c + size / 6 - i);
    b.FillRect(size * 7 / 8 - i - 1, c - size / 6 + i, size * 7 / 8 - i, c + size / 6 - i);
  }
  return b;
}

Bitmap DoubleArrowV(int size) {
  const Bitmap h = DoubleArrowH(size);
  Bitmap b(size, size);
  // Transposes the horizontal arrow: pixel (x, y) is set when the horizontal one has a non-zero
  // alpha byte at column y, row x.
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++)
      if (h.rgba[(size_t(x) * size + y) * 4 + 3] != 0) b.Set(x, y);
  return b;
}

Bitmap Blob(int size, int seed) {
  Bitmap b(size, size);
  // The seed picks the starting state; each 4 x 4 cell advances the state once and is filled when
  // its top four bits are below 7, that is for 7 of the 16 possible values, so different seeds
  // give different patterns.
  uint32_t s = 2654435761u * static_cast<uint32_t>(seed + 1);
  for (int y = 0; y < size; y += 4) {
    for (int x = 0; x < size; x += 4) {
      s = s * 1664525u + 1013904223u;
      if ((s >> 28) < 7) b.FillRect(x, y, x + 4, y + 4);
    }
  }
  return b;
}

Status WritePng(const std::string& path, const Bitmap& b) {
  Unique<FILE, fclose> f(std::fopen(path.c_str(), "wb"));
  if (!f) return Errorf("png: open {}", path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Defer destroy([&] { png_destroy_write_struct(&png, &info); });
  // libpng reports errors by jumping back here; the Defer above still frees its structures and the
  // Unique closes the file on this return.
  if (setjmp(png_jmpbuf(png))) return Errorf("png: write {}", path);
  png_init_io(png, f.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(b.w), static_cast<png_uint_32>(b.h), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < b.h; y++) {
    // libpng takes a non-const row pointer, hence the cast; rows are w * 4 bytes, packed.
    png_write_row(png, const_cast<png_bytep>(&b.rgba[size_t(y) * b.w * 4]));
  }
  png_write_end(png, nullptr);
  return OkStatus();
}

Status MakeXcursor(const std::string& out, const std::vector<Bitmap>& images) {
  std::string config;
  for (size_t i = 0; i < images.size(); i++) {
    const std::string png = fmt::format("{}.{}.png", out, i);
    if (Status s = WritePng(png, images[i]); !s) return s;
    // One config line per image: nominal size, hotspot x, hotspot y, then the PNG file.
    config += fmt::format("{} 0 0 {}\n", images[i].w, png);
  }
  const std::string config_path = out + ".cfg";
  if (Status s = testkit::WriteFile(config_path, config); !s) return s;
  Result<testkit::ChildProcess> p = testkit::ChildProcess::Spawn({"xcursorgen", config_path, out});
  if (!p) return p.error();
  if (Status s = p->Wait(Ctx::Background().WithTimeout(std::chrono::seconds(20))); !s) {
    return s.error().Wrap("xcursorgen");
  }
  // Spawn and wait errors are returned above; here a run that finished with a non-zero status is
  // an error, with its stderr attached.
  if (p->status() != 0) {
    return Errorf("xcursorgen: {}; stderr: {}", testkit::DescribeStatus(p->status()),
                  TrimSpace(p->Stderr()));
  }
  return OkStatus();
}

}  // namespace plovik::inputtest
