/*
 * Defines the renderer's test scenes and the offscreen renderer that draws them. Each scene pairs
 * an op-list builder with a per-pixel expectation in linear premultiplied light. Most expectations
 * come from analytic inside-tests, averaged over the pixel by Coverage and blended over white with
 * Mix. That matches the white clear Render does by default. Offscreen::Open makes a headless
 * context, then the GPU, then the render target, and Render draws one frame into that target and
 * reads it back.
 */
#include "qelui/gpu/testing/scenes.h"

#include <cmath>
#include <numbers>

#include "qelui/internal/f32/rect.h"
#include "qelui/internal/ops/ops.h"
#include "qelui/op/clip/clip.h"
#include "qelui/op/paint/paint.h"

namespace qelui::gpu::testing {
namespace {

using f32color::RGBA;

constexpr color::NRGBA kRed{255, 0, 0, 255};
constexpr color::NRGBA kBlue{0, 0, 255, 255};
constexpr color::NRGBA kGreen{0, 160, 0, 255};
constexpr RGBA kWhite{1, 1, 1, 1};

RGBA Lin(color::NRGBA c) {
  return f32color::LinearFromSRGB(c);
}

// Interpolates each channel linearly, so t = 0 gives a and t = 1 gives b. With a = white and t a
// coverage, this is an opaque colour drawn over white at that coverage.
RGBA Mix(RGBA a, RGBA b, float t) {
  return {a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t,
          a.A + (b.A - a.A) * t};
}

// A shape of colour `c` over white.
std::function<RGBA(int, int)> Over(std::function<bool(float, float)> inside, color::NRGBA c) {
  // The predicate is moved into the closure, so the returned function keeps it after Over returns.
  return [inside = std::move(inside), c](int x, int y) {
    return Mix(kWhite, Lin(c), Coverage(x, y, inside));
  };
}

// Points outside the box are rejected first. Inside it, the point is clamped to the box shrunk by
// r on each side, and it counts only if it lies within r of that clamped point. For box
// (8,8)-(88,56) with r = 16, the point (9,9) clamps to (24,24); its squared distance is 450, which
// exceeds 256, so the corner is cut away.
bool InRRect(float x, float y, float x0, float y0, float x1, float y1, float r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  const float cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool InEllipse(float x, float y, float x0, float y0, float x1, float y1) {
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
  // Dividing by the half-axes turns the ellipse into the unit circle. For box (4,4)-(60,60) the
  // centre is 32 and both half-axes are 28, so (32,4) gives dy = -1 and lies on the edge.
  const float dx = (x - cx) / rx, dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1;
}

void PushOpacity(op::Ops& o, float opacity) {
  // Writes the op bytes directly: one type byte followed by the float opacity at offset 1, five
  // bytes in all.
  std::span<uint8_t> d = ops::Write(o.Internal, 5);
  d[0] = static_cast<uint8_t>(ops::OpType::kPushOpacity);
  ops::PutFloat32(&d[1], opacity);
}

void PopOpacity(op::Ops& o) {
  // The pop is the type byte alone; each scene matches every PushOpacity with one PopOpacity,
  // innermost first.
  ops::Write(o.Internal, 1)[0] = static_cast<uint8_t>(ops::OpType::kPopOpacity);
}

// A checkerboard of single black and white pixels.
std::shared_ptr<image::RGBA> Checker(int n) {
  auto img = std::make_shared<image::RGBA>(image::Rectangle{{0, 0}, {n, n}});
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Pixels where x + y is odd are white and the rest black, so neighbouring pixels always
      // differ.
      const uint8_t v = (x + y) % 2 ? 255 : 0;
      img->Set(x, y, {v, v, v, 255});
    }
  }
  return img;
}

// An image scaled from 64 × 64 to 16 × 16 at (x, y).
void MinifiedImage(op::Ops& o, int x, int y, paint::ImageFilter filter) {
  // Built once on first use and reused by both calls.
  static const std::shared_ptr<image::RGBA> kChecker = Checker(64);
  paint::ImageOp img = paint::NewImageOp(kChecker);
  img.Filter = filter;
  // Scales by 0.25 about the origin and then offsets, so the 64-pixel image covers 16 pixels
  // starting at (x, y).
  op::TransformStack t =
      op::Affine(f32::AffineId().Scale({}, {0.25f, 0.25f}).Offset({float(x), float(y)})).Push(o);
  img.Add(o);
  // As in the gradient scene, the paint source is set first and PaintOp then paints with it.
  paint::PaintOp{}.Add(o);
  // Restores the transform, so the second image is not drawn with the first one's offset.
  t.Pop();
}

}  // namespace

void PrintTo(const Scene& s, std::ostream* os) {
  *os << s.name;
}

// Tests the centres of an n × n grid of sub-cells inside the pixel. With n = 8, each hit adds
// 1/64; a pixel covered on its left half gives 32 hits and 0.5.
float Coverage(int x, int y, const std::function<bool(float, float)>& inside, int n) {
  int hits = 0;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      if (inside(static_cast<float>(x) + (static_cast<float>(i) + .5f) / static_cast<float>(n),
                 static_cast<float>(y) + (static_cast<float>(j) + .5f) / static_cast<float>(n)))
        ++hits;
    }
  }
  return static_cast<float>(hits) / static_cast<float>(n * n);
}

color::RGBA ToSRGB(const RGBA& c) {
  auto enc = [](float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    // The sRGB encoding: linear below 0.0031308, a 1/2.4 power above. For example, 0.5 encodes to
    // about 0.735, which is byte 188.
    const float s = v < 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(s * 255));
  };
  // Alpha has no transfer curve, so it is only scaled to a byte.
  return {enc(c.R), enc(c.G), enc(c.B), static_cast<uint8_t>(std::lround(c.A * 255))};
}

std::vector<Scene> Scenes() {
  std::vector<Scene> s;
  s.push_back(
      {"solid_fill",
       {64, 48},
       [](op::Ops& o) {
         // The clip is half-open, so (10,8)-(50,40) covers columns 10 to 49, matching x < 50 in
         // the expectation.
         paint::FillShape(o, kRed, clip::Rect(image::Rectangle{{10, 8}, {50, 40}}).Op());
       },
       [](int x, int y) { return x >= 10 && x < 50 && y >= 8 && y < 40 ? Lin(kRed) : kWhite; }});
  s.push_back(
      {"fractional_fill",
       {32, 32},
       [](op::Ops& o) {
         // Offsetting by (4.5, 3.25) puts every edge inside a pixel. For example, column 4 is half
         // covered and gets 0.5 blue over white.
         op::TransformStack t = op::Affine(f32::AffineId().Offset({4.5f, 3.25f})).Push(o);
         paint::FillShape(o, kBlue, clip::Rect(image::Rectangle{{0, 0}, {20, 20}}).Op());
         t.Pop();
       },
       Over([](float x, float y) { return x >= 4.5f && x < 24.5f && y >= 3.25f && y < 23.25f; },
            kBlue)});
  s.push_back(
      {"square_path",
       {32, 32},
       [](op::Ops& o) {
         clip::Path p;
         p.Begin(o);
         p.MoveTo({10, 10});
         p.LineTo({20, 10});
         p.LineTo({20, 20});
         p.LineTo({10, 20});
         p.Close();
         paint::FillShape(o, kRed, clip::Outline{p.End()}.Op());
       },
       [](int x, int y) { return x >= 10 && x < 20 && y >= 10 && y < 20 ? Lin(kRed) : kWhite; },
       // On whole pixels the mask holds exactly 1 inside and 0 outside.
       0.003f,
       0.003f});
  s.push_back({"rounded_rect",
               {96, 64},
               [](op::Ops& o) {
                 paint::FillShape(o, kBlue,
                                  clip::UniformRRect(image::Rectangle{{8, 8}, {88, 56}}, 16).Op(o));
               },
               Over([](float x, float y) { return InRRect(x, y, 8, 8, 88, 56, 16); }, kBlue)});
  s.push_back({"stroked_arc",
               {80, 80},
               [](op::Ops& o) {
                 clip::Path p;
                 p.Begin(o);
                 p.MoveTo({70, 40});
                 // Starts at (70,40) on a circle of radius 30 about (40,40) and sweeps π; the
                 // expectation treats the result as the lower half ending at (10,40).
                 p.ArcTo({40, 40}, {40, 40}, std::numbers::pi_v<float>);
                 // A width of 6 gives half-width 3, which is the 3 in |d − 30| <= 3 and the radius
                 // of the caps (3² = 9).
                 paint::FillShape(o, kRed, clip::Stroke{p.End(), 6}.Op());
               },
               Over(
                   [](float x, float y) {
                     const float dx = x - 40, dy = y - 40;
                     const float d = std::sqrt(dx * dx + dy * dy);
                     // The lower half (y down), with round caps at both ends.
                     auto cap = [&](float cx, float cy) {
                       return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 9;
                     };
                     return (dy >= 0 && std::abs(d - 30) <= 3) || cap(70, 40) || cap(10, 40);
                   },
                   kRed)});
  s.push_back({"nested_clips",
               {64, 64},
               [](op::Ops& o) {
                 clip::Stack a = clip::Ellipse(image::Rectangle{{4, 4}, {60, 60}}).Push(o);
                 clip::Stack b = clip::UniformRRect(image::Rectangle{{20, 0}, {64, 44}}, 8).Push(o);
                 // Fill paints within both pushed clips, which the expectation models as the
                 // intersection of ellipse and rounded rectangle.
                 paint::Fill(o, kGreen);
                 // The clips are popped in the reverse order of pushing.
                 b.Pop();
                 a.Pop();
               },
               Over(
                   [](float x, float y) {
                     return InEllipse(x, y, 4, 4, 60, 60) && InRRect(x, y, 20, 0, 64, 44, 8);
                   },
                   kGreen),
               // Where both masks are partial the product of two coverages is not the
               // coverage of the intersection.
               0.2f});
  s.push_back({"linear_gradient",
               {100, 20},
               [](op::Ops& o) {
                 paint::LinearGradientOp{{10, 0}, kRed, {90, 0}, kBlue}.Add(o);
                 paint::PaintOp{}.Add(o);
               },
               [](int x, int) {
                 // Each pixel is sampled at its centre and the gradient runs from x = 10 to x =
                 // 90. Pixel 50 gives t = 40.5/80 ≈ 0.506, and pixels left of 10 or right of 90
                 // clamp to pure red or blue. The mix is taken in linear light.
                 const float t = std::clamp((static_cast<float>(x) + .5f - 10) / 80, 0.0f, 1.0f);
                 return Mix(Lin(kRed), Lin(kBlue), t);
               },
               0.02f,
               0.02f});
  s.push_back({"images",
               {40, 16},
               [](op::Ops& o) {
                 MinifiedImage(o, 0, 0, paint::ImageFilter::kFilterLinear);
                 MinifiedImage(o, 24, 0, paint::ImageFilter::kFilterNearest);
               },
               {}});
  s.push_back({"opacity_layer",
               {48, 32},
               [](op::Ops& o) {
                 PushOpacity(o, 0.5f);
                 paint::FillShape(o, kRed, clip::Rect(image::Rectangle{{8, 8}, {40, 24}}).Op());
                 PopOpacity(o);
               },
               [](int x, int y) {
                 // Half opacity over white gives the colour halfway between white and red.
                 return x >= 8 && x < 40 && y >= 8 && y < 24 ? Mix(kWhite, Lin(kRed), 0.5f)
                                                             : kWhite;
               }});
  s.push_back({"nested_layers",
               {48, 32},
               [](op::Ops& o) {
                 PushOpacity(o, 0.5f);
                 paint::FillShape(o, kBlue, clip::Rect(image::Rectangle{{4, 4}, {20, 28}}).Op());
                 // The inner layer sits inside the outer one, so the red is at 0.5 × 0.5 = 0.25
                 // strength.
                 PushOpacity(o, 0.5f);
                 paint::FillShape(o, kRed, clip::Rect(image::Rectangle{{24, 4}, {44, 28}}).Op());
                 PopOpacity(o);
                 PopOpacity(o);
               },
               [](int x, int y) {
                 if (y < 4 || y >= 28) return kWhite;
                 if (x >= 4 && x < 20) return Mix(kWhite, Lin(kBlue), 0.5f);
                 // The inner layer's half-strength red, drawn at half strength again.
                 if (x >= 24 && x < 44) return Mix(kWhite, Lin(kRed), 0.25f);
                 return kWhite;
               }});
  return s;
}

plovik::Result<std::unique_ptr<Offscreen>> Offscreen::Open(int es_major, image::Point size) {
  plovik::Result<std::unique_ptr<egl::testing::HeadlessContext>> c =
      egl::testing::HeadlessContext::Open(es_major);
  // Returns before anything else is made when the context fails; an early return destroys the
  // partly built Offscreen.
  if (!c) return c.error();
  auto o = std::make_unique<Offscreen>();
  o->ctx_ = std::move(*c);
  o->size_ = size;
  // The GPU is created only after the context has been opened.
  plovik::Result<std::unique_ptr<GPU>> g = New(driver::OpenGL{});
  if (!g) return g.error();
  o->gpu_ = std::move(*g);
  // The target handle is stored as given. The destructor deletes it only when it is non-zero.
  o->fbo_ = o->ctx_->NewTarget(size.X, size.Y);
  return o;
}

Offscreen::~Offscreen() {
  // The GPU is released explicitly first, so it is gone before the target is deleted and while the
  // context still exists.
  gpu_.reset();
  if (ctx_ && fbo_ != 0) ctx_->DeleteTarget(fbo_);
}

plovik::Result<std::vector<uint8_t>> Offscreen::Render(const op::Ops& o, bool clear_white) {
  // The scene expectations assume this white background; with clear_white false, whatever the
  // target already holds stays under the frame.
  if (clear_white) gpu_->Clear({255, 255, 255, 255});
  if (plovik::Status s = gpu_->Frame(o, driver::OpenGLRenderTarget{fbo_}, size_); !s)
    return s.error();
  // Pixels are read from the target only after Frame has succeeded.
  return ctx_->ReadTarget(fbo_, size_.X, size_.Y);
}

}  // namespace qelui::gpu::testing
