// Cursor-shape classification: the one-byte shape code the host sends to the viewer,
// found by comparing the portal's cursor bitmap with the host's own Xcursor theme on a
// normalised 48 x 48 alpha grid. A match must be close and clearly better than the
// second best; everything else is the default arrow (0).
#ifndef PLOVIK_HOST_INPUT_CURSOR_SHAPE_H_
#define PLOVIK_HOST_INPUT_CURSOR_SHAPE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "host/capture/capture.h"
#include "logfile/logger.h"

namespace plovik::input {

// Shape codes.
inline constexpr uint8_t kCursorDefault = 0;  // also unknown, hidden and no cursor
inline constexpr uint8_t kCursorText = 1;
inline constexpr uint8_t kCursorPointer = 2;
inline constexpr uint8_t kCursorMove = 3;
inline constexpr uint8_t kCursorGrabbing = 4;
inline constexpr uint8_t kCursorCrosshair = 5;
inline constexpr uint8_t kCursorNotAllowed = 6;
inline constexpr uint8_t kCursorResizeNS = 7;
inline constexpr uint8_t kCursorResizeEW = 8;
inline constexpr uint8_t kCursorLeftEdge = 9;
inline constexpr uint8_t kCursorRightEdge = 10;
inline constexpr uint8_t kCursorTopEdge = 11;
inline constexpr uint8_t kCursorBottomEdge = 12;
inline constexpr uint8_t kCursorTopLeft = 13;   // also the NW-SE diagonal
inline constexpr uint8_t kCursorTopRight = 14;  // also the NE-SW diagonal
inline constexpr uint8_t kCursorBottomLeft = 15;
inline constexpr uint8_t kCursorBottomRight = 16;

// The theme cursor names looked up, in order, with their codes.
struct CursorName {
  std::string_view name;
  uint8_t code;
};
extern const std::array<CursorName, 36> kCursorNames;

inline constexpr int kGridSide = 48;
using Grid = std::array<uint8_t, kGridSide * kGridSide>;

struct CursorShape {
  uint8_t typ = 0;
  Grid grid{};
};

// The bitmap's pixels with alpha above 24, bounding-boxed, scaled to fit 48 x 48 with
// the aspect kept and centred; each cell the mean alpha of its source pixels. All zero
// when no pixel passes. `rgba` must hold `w` x `h` x 4 bytes.
Grid AlphaGrid(std::span<const uint8_t> rgba, int w, int h);

// Mean absolute difference of two grids, in integer arithmetic.
int GridDistance(const Grid& a, const Grid& b);

// The code of the closest theme shape when it is not 0, at most 42 away and at least 8
// closer than the best shape of any other code; else 0.
uint8_t MatchGrid(std::span<const CursorShape> shapes, const Grid& g);

// `MatchGrid` of the bitmap's grid; 0 without shapes, for a non-positive size, fewer
// than w x h x 4 bytes or an all-zero grid.
uint8_t MatchCursor(std::span<const CursorShape> shapes, std::span<const uint8_t> rgba, int w,
                    int h);

// Merges mirror shapes a theme draws alike: (9, 10) into 8, (11, 12) into 7, (13, 16)
// into 13, (14, 15) into 14, each when some pair of their shapes is less than 16 apart.
void CollapseMirrorCursors(std::vector<CursorShape>& shapes);

// Classifies the current cursor, caching the code per cursor generation. Safe from
// several tasks: one lock serialises classification, and the theme shapes are loaded
// once, on the first visible cursor.
class CursorClassifier {
 public:
  using Source = std::function<capture::CursorImage()>;
  using Loader = std::function<std::vector<CursorShape>()>;
  // Logs "input: cursor shape %d" to `log` whenever the code changes.
  CursorClassifier(Source source, Loader loader, logfile::Logger& log);

  // 0 before any cursor metadata (generation 0), for a hidden or empty cursor and for
  // an unknown shape; else the matched code.
  uint8_t Classify();

 private:
  Source source_;
  Loader loader_;
  logfile::Logger& log_;
  std::once_flag loaded_;
  std::vector<CursorShape> shapes_;  // written once under `loaded_`
  std::mutex mu_;
  // Guarded by mu_.
  uint64_t gen_ = 0;
  uint8_t code_ = 0;
};

// The host's classifier: `capture::CurrentCursor` against the host's cursor theme
// (`LoadHostCursorShapes` with the host log). The host session calls it before each
// frame.
uint8_t CursorFromMetadata();

}  // namespace plovik::input

#endif  // PLOVIK_HOST_INPUT_CURSOR_SHAPE_H_
