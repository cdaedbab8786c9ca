/*
 * Turns a cursor bitmap into a one-byte shape code by comparing it with theme shapes. AlphaGrid
 * reduces a bitmap's alpha channel to a fixed grid. GridDistance scores two grids, and MatchGrid
 * accepts the nearest code only when it is close and clearly ahead. MatchCursor rejects unusable
 * bitmaps first. CursorClassifier pulls images from its source, caches the code per cursor
 * generation under a mutex, and loads the theme shapes lazily, once; CursorFromMetadata keeps one
 * such classifier for the process.
 */
#include "host/input/cursor_shape.h"

#include <algorithm>
#include <cstdlib>

#include "host/input/cursor_theme.h"

namespace plovik::input {

// Several names map to one code; each name found in the theme adds its own shape, so a code can
// hold several shapes and MatchGrid takes the nearest of them.
const std::array<CursorName, 36> kCursorNames = {{
    {"left_ptr", kCursorDefault},
    {"default", kCursorDefault},
    {"xterm", kCursorText},
    {"text", kCursorText},
    {"hand2", kCursorPointer},
    {"pointer", kCursorPointer},
    {"not-allowed", kCursorNotAllowed},
    {"crossed_circle", kCursorNotAllowed},
    {"crosshair", kCursorCrosshair},
    {"sb_h_double_arrow", kCursorResizeEW},
    {"ew-resize", kCursorResizeEW},
    {"col-resize", kCursorResizeEW},
    {"sb_v_double_arrow", kCursorResizeNS},
    {"ns-resize", kCursorResizeNS},
    {"row-resize", kCursorResizeNS},
    {"left_side", kCursorLeftEdge},
    {"w-resize", kCursorLeftEdge},
    {"right_side", kCursorRightEdge},
    {"e-resize", kCursorRightEdge},
    {"top_side", kCursorTopEdge},
    {"n-resize", kCursorTopEdge},
    {"bottom_side", kCursorBottomEdge},
    {"s-resize", kCursorBottomEdge},
    {"top_left_corner", kCursorTopLeft},
    {"nw-resize", kCursorTopLeft},
    {"nwse-resize", kCursorTopLeft},
    {"top_right_corner", kCursorTopRight},
    {"ne-resize", kCursorTopRight},
    {"nesw-resize", kCursorTopRight},
    {"bottom_left_corner", kCursorBottomLeft},
    {"sw-resize", kCursorBottomLeft},
    {"bottom_right_corner", kCursorBottomRight},
    {"se-resize", kCursorBottomRight},
    {"grab", kCursorMove},
    {"fleur", kCursorMove},
    {"grabbing", kCursorGrabbing},
}};

namespace {

// Marks a code with no shape; it is far above any GridDistance, which cannot exceed 255.
constexpr int kFar = 1 << 30;
// Codes 0..16; MatchGrid skips shapes whose typ is 17 or more.
constexpr int kNumCodes = 17;
// Pixels at or below this alpha are left out of the bounding box, but those inside the box are
// still averaged into cells.
constexpr int kAlphaFloor = 24;
// These limits are on the 0..255 mean-alpha-difference scale that GridDistance returns.
constexpr int kMaxDistance = 42;
constexpr int kMinMargin = 8;
constexpr int kMirrorDistance = 16;

}  // namespace

Grid AlphaGrid(std::span<const uint8_t> rgba, int w, int h) {
  Grid g{};
  // The box starts inverted, so x1 still being -1 after the scan means no pixel passed the floor.
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      if (rgba[(size_t(y) * w + x) * 4 + 3] > kAlphaFloor) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
    }
  }
  if (x1 < 0) return g;
  const int bw = x1 - x0 + 1;
  const int bh = y1 - y0 + 1;
  // Scales by the longer side to keep the aspect: a 10 x 5 box gives m = 10, gw = 48, gh = 24, oy
  // = 12.
  const int m = std::max(bw, bh);
  const int gw = std::max(1, bw * kGridSide / m);
  const int gh = std::max(1, bh * kGridSide / m);
  const int ox = (kGridSide - gw) / 2;
  const int oy = (kGridSide - gh) / 2;
  for (int i = 0; i < gh; i++) {
    // Each cell covers a source span of at least one pixel, so small boxes are upscaled by
    // repeating pixels: bh = 5, gh = 24 gives rows i = 0..4 all reading y0 alone.
    const int sy0 = y0 + i * bh / gh;
    const int sy1 = std::max(sy0 + 1, y0 + (i + 1) * bh / gh);
    for (int j = 0; j < gw; j++) {
      const int sx0 = x0 + j * bw / gw;
      const int sx1 = std::max(sx0 + 1, x0 + (j + 1) * bw / gw);
      int sum = 0;
      int count = 0;
      // The bounds checks keep the last span inside the bitmap; cells outside the centred gw x gh
      // region stay 0.
      for (int y = sy0; y < sy1 && y < h; y++) {
        for (int x = sx0; x < sx1 && x < w; x++) {
          sum += rgba[(size_t(y) * w + x) * 4 + 3];
          count++;
        }
      }
      if (count > 0) g[size_t(oy + i) * kGridSide + ox + j] = static_cast<uint8_t>(sum / count);
    }
  }
  return g;
}

// Integer mean, truncated: Uniform(100) against Uniform(143) gives 43.
int GridDistance(const Grid& a, const Grid& b) {
  int sum = 0;
  for (size_t i = 0; i < a.size(); i++)
    sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<int>(a.size());
}

uint8_t MatchGrid(std::span<const CursorShape> shapes, const Grid& g) {
  // Nearest distance per code, so extra shapes of one code never count as rivals.
  std::array<int, kNumCodes> per_code;
  per_code.fill(kFar);
  for (const CursorShape& s : shapes) {
    if (s.typ >= kNumCodes) continue;
    per_code[s.typ] = std::min(per_code[s.typ], GridDistance(s.grid, g));
  }
  // Every code takes part, including 0 and codes left at kFar; with a single code present, second
  // stays kFar and any margin passes.
  int best = kFar;
  int second = kFar;
  uint8_t best_code = kCursorDefault;
  for (int code = 0; code < kNumCodes; code++) {
    const int d = per_code[code];
    if (d < best) {
      second = best;
      best = d;
      best_code = static_cast<uint8_t>(code);
    } else if (d < second) {
      // Also a tie with the best: then nothing is clearly better.
      second = d;
    }
  }
  // Example: best 10 and second 17 give a margin of 7 below 8, so the arrow is returned.
  if (best_code == kCursorDefault || best > kMaxDistance || second - best < kMinMargin) {
    return kCursorDefault;
  }
  return best_code;
}

uint8_t MatchCursor(std::span<const CursorShape> shapes, std::span<const uint8_t> rgba, int w,
                    int h) {
  // The size check keeps AlphaGrid from reading past `rgba`.
  if (shapes.empty() || w <= 0 || h <= 0 || rgba.size() < size_t{4} * w * h) {
    return kCursorDefault;
  }
  const Grid g = AlphaGrid(rgba, w, h);
  if (std::all_of(g.begin(), g.end(), [](uint8_t v) { return v == 0; })) return kCursorDefault;
  return MatchGrid(shapes, g);
}

void CollapseMirrorCursors(std::vector<CursorShape>& shapes) {
  struct Pair {
    uint8_t a, b, into;
  };
  constexpr Pair kPairs[] = {{kCursorLeftEdge, kCursorRightEdge, kCursorResizeEW},
                             {kCursorTopEdge, kCursorBottomEdge, kCursorResizeNS},
                             {kCursorTopLeft, kCursorBottomRight, kCursorTopLeft},
                             {kCursorTopRight, kCursorBottomLeft, kCursorTopRight}};
  for (const Pair& p : kPairs) {
    // Smallest distance between any shape of `a` and any of `b`.
    int nearest = kFar;
    for (const CursorShape& x : shapes) {
      if (x.typ != p.a) continue;
      for (const CursorShape& y : shapes) {
        if (y.typ == p.b) nearest = std::min(nearest, GridDistance(x.grid, y.grid));
      }
    }
    // The test is strict: pairs exactly 16 apart are kept.
    if (nearest >= kMirrorDistance) continue;
    // Pairs are handled in order, and each pair rewrites every shape of both its codes.
    for (CursorShape& s : shapes) {
      if (s.typ == p.a || s.typ == p.b) s.typ = p.into;
    }
  }
}

CursorClassifier::CursorClassifier(Source source, Loader loader, logfile::Logger& log)
    : source_(std::move(source)), loader_(std::move(loader)), log_(log) {}

uint8_t CursorClassifier::Classify() {
  const capture::CursorImage img = source_();
  // Generation 0 is answered without the lock, and neither the cache nor the loader is touched.
  if (img.gen == 0) return kCursorDefault;
  std::lock_guard lk(mu_);
  // The same generation returns the cached code even if the bitmap has changed.
  if (img.gen == gen_) return code_;
  // The generation is recorded before validation, so hidden or unusable images are cached too.
  gen_ = img.gen;
  if (img.hidden || img.w <= 0 || img.h <= 0 ||
      img.rgba.size() < size_t{4} * size_t(img.w) * size_t(img.h)) {
    // Resetting without logging means the next visible shape is logged again, even if it equals
    // the one before the hide.
    code_ = kCursorDefault;
    return code_;
  }
  // Runs under the lock, and only once a usable bitmap arrives, so hidden cursors never trigger a
  // theme load.
  std::call_once(loaded_, [this] { shapes_ = loader_(); });
  const uint8_t code = MatchCursor(shapes_, img.rgba, img.w, img.h);
  if (code != code_) log_.Printf("input: cursor shape {}", code);
  code_ = code;
  return code_;
}

uint8_t CursorFromMetadata() {
  // Function-local static: built on the first call and shared by every caller, so they all share
  // one cache.
  static CursorClassifier classifier(
      capture::CurrentCursor, [] { return LoadHostCursorShapes(logfile::Host()); },
      logfile::Host());
  return classifier.Classify();
}

}  // namespace plovik::input
