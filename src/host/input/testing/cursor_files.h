// Test fixtures for cursor themes: simple cursor bitmaps, PNG files, and Xcursor files
// made by the real "xcursorgen" tool. Test-only.
#ifndef PLOVIK_HOST_INPUT_TESTING_CURSOR_FILES_H_
#define PLOVIK_HOST_INPUT_TESTING_CURSOR_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace plovik::inputtest {

struct Bitmap {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> rgba;  // opaque black shape on transparent ground

  Bitmap(int width, int height) : w(width), h(height), rgba(size_t{4} * width * height) {}
  // Sets pixel (x, y) opaque black (nothing outside the bitmap).
  void Set(int x, int y);
  void FillRect(int x0, int y0, int x1, int y1);
};

// Cursor-like glyphs drawn on a `size` x `size` canvas.
Bitmap Arrow(int size);           // the default pointer: a triangle at the top left
Bitmap IBeam(int size);           // text: a bar with serifs
Bitmap Hand(int size);            // pointing hand: a finger over a palm
Bitmap Crosshair(int size);       // a thin plus
Bitmap DoubleArrowH(int size);    // horizontal resize
Bitmap DoubleArrowV(int size);    // vertical resize
Bitmap Blob(int size, int seed);  // an irregular shape, distinct per seed

// Writes `b` as an 8-bit RGBA PNG. Error: "png: ...".
Status WritePng(const std::string& path, const Bitmap& b);

// Runs xcursorgen to make the Xcursor file `out` with one image per bitmap, in this
// order (the nominal size written is the bitmap's width). PNGs go next to `out`.
Status MakeXcursor(const std::string& out, const std::vector<Bitmap>& images);

}  // namespace plovik::inputtest

#endif  // PLOVIK_HOST_INPUT_TESTING_CURSOR_FILES_H_
