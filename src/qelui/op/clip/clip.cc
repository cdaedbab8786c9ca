/*
 * Builds clip shapes in an op list. Path records segment commands inside a macro while tracking
 * the pen, the current contour's start, the bounds and a hash. Begin must come first and End once
 * at the end, returning a PathSpec. Op::Push writes the path, an optional stroke and the clip
 * bounds, and its Stack's Pop closes the clip.
 */
#include "qelui/op/clip/clip.h"

#include <cmath>
#include <random>

#include "base/check.h"
#include "qelui/internal/stroke/stroke.h"

namespace qelui::clip {
namespace {

using f32::Point;

// Drawn once per process and never zero, so path hashes are stable within a run and
// differ between runs.
uint64_t HashSeed() {
  // Initialised once, on first call; the two 32-bit draws fill the high and low halves.
  static const uint64_t seed = [] {
    std::random_device rd;
    uint64_t v = 0;
    while (v == 0)
      v = (uint64_t{rd()} << 32) ^ rd();
    return v;
  }();
  return seed;
}

// Xor-shifts and multiplies spread every input bit over the whole word, so similar command streams
// give unrelated hashes.
uint64_t Mix(uint64_t h) {
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

Point FPt(image::Point p) {
  return f32::FPt(p);
}

}  // namespace

void Path::Begin(op::Ops& o) {
  // Every field is reset, so a Path can be begun again after End; contour numbers start at 1.
  ops_ = &o.Internal;
  contour_ = 1;
  pen_ = {};
  start_ = {};
  has_segments_ = false;
  bounds_ = {};
  macro_.emplace(op::Record(o));
  hash_ = HashSeed();
  ops::BeginMulti(*ops_);
  ops::WriteMulti(*ops_, 1)[0] = static_cast<uint8_t>(ops::OpType::kAux);
}

void Path::Cmd(const scene::Command& c) {
  // Each record is the four-byte contour number followed by the encoded command.
  std::span<uint8_t> d = ops::WriteMulti(*ops_, scene::kRecordSize);
  ops::PutUint32(d.data(), contour_);
  ops::EncodeCommand(d.subspan(4), c);
  // The contour number is left out so that equal commands hash equally.
  for (uint32_t w : c)
    hash_ = Mix(hash_ ^ w);
}

void Path::Expand(Point p) {
  if (!has_segments_) {
    has_segments_ = true;
    bounds_ = {p, p};
    return;
  }
  bounds_.Min = {std::min(bounds_.Min.X, p.X), std::min(bounds_.Min.Y, p.Y)};
  bounds_.Max = {std::max(bounds_.Max.X, p.X), std::max(bounds_.Max.Y, p.Y)};
}

void Path::Gap() {
  // An open contour gets a gap command back to its start, so its commands end where they began.
  if (pen_ != start_) Cmd(scene::Gap(pen_, start_));
}

void Path::MoveTo(Point to) {
  // Moving to the current pen starts no new contour: right after Begin, MoveTo({0, 0}) leaves the
  // contour at 1.
  if (to == pen_) return;
  Gap();
  ++contour_;
  pen_ = to;
  start_ = to;
}

void Path::LineTo(Point to) {
  // Zero-length segments add no bytes, no hash and no bounds.
  if (to == pen_) return;
  Cmd(scene::Line(pen_, to));
  // The start point is added too, because MoveTo alone does not grow the bounds.
  Expand(pen_);
  Expand(to);
  pen_ = to;
}

void Path::QuadTo(Point ctrl, Point to) {
  if (ctrl == pen_ && to == pen_) return;
  Cmd(scene::Quad(pen_, ctrl, to));
  Expand(pen_);
  // Control points count towards the bounds, which can therefore be larger than the curve.
  Expand(ctrl);
  Expand(to);
  pen_ = to;
}

void Path::CubeTo(Point ctrl0, Point ctrl1, Point to) {
  if (ctrl0 == pen_ && ctrl1 == pen_ && to == pen_) return;
  Cmd(scene::Cubic(pen_, ctrl0, ctrl1, to));
  Expand(pen_);
  Expand(ctrl0);
  Expand(ctrl1);
  Expand(to);
  pen_ = to;
}

void Path::ArcTo(Point f1, Point f2, float angle) {
  auto [m, n] = stroke::ArcTransform(pen_, f1, f2, angle);
  for (int i = 0; i < n; ++i) {
    const Point p0 = pen_;
    const Point p1 = m.Transform(p0);
    const Point p2 = m.Transform(p1);
    // The control 2·p1 − (p0+p2)/2 makes the quadratic pass through p1 at t = 0.5; QuadTo moves
    // the pen to p2, where the next piece starts.
    QuadTo(p1.Mul(2).Sub(p0.Add(p2).Div(2)), p2);
  }
}

void Path::Close() {
  if (pen_ != start_) LineTo(start_);
  // Later segments form a new contour even without a MoveTo.
  ++contour_;
}

PathSpec Path::End() {
  // End without Begin, or a second End, stops here.
  PLOVIK_CHECK(ops_ != nullptr && macro_.has_value(), "cannot end non multi ops");
  Gap();
  PathSpec p;
  p.spec_ = macro_->Stop();
  macro_.reset();
  ops::EndMulti(*ops_);
  p.has_segments_ = has_segments_;
  if (has_segments_) p.bounds_ = bounds_.Round();
  p.shape_ = ops::Shape::kPath;
  p.hash_ = hash_;
  return p;
}

Stack Op::Push(op::Ops& o) const {
  auto [id, macro_id] = ops::PushOp(o.Internal, ops::StackKind::kClip);
  PathSpec path = path_;
  // A stroked rectangle spec has no segments, so its outline is built here as a closed four-sided
  // path; an empty kPath stays empty, and any other stroked shape without segments stops.
  if (!path.has_segments() && width_ > 0) {
    switch (path.shape()) {
      case ops::Shape::kPath:
        break;
      case ops::Shape::kRect: {
        const image::Rectangle r = path.bounds();
        clip::Path b;
        b.Begin(o);
        b.MoveTo(FPt(r.Min));
        b.LineTo({static_cast<float>(r.Max.X), static_cast<float>(r.Min.Y)});
        b.LineTo(FPt(r.Max));
        b.LineTo({static_cast<float>(r.Min.X), static_cast<float>(r.Max.Y)});
        b.Close();
        path = b.End();
        break;
      }
      default:
        PLOVIK_PANIC("invalid empty path for shape");
    }
  }
  image::Rectangle bounds = path.bounds();
  if (path.has_segments()) {
    std::span<uint8_t> d = ops::Write(o.Internal, ops::kTypePathLen);
    d[0] = static_cast<uint8_t>(ops::OpType::kPath);
    ops::PutUint64(&d[1], path.hash());
    path.spec().Add(o);
    if (width_ > 0) {
      // Half the width, rounded: width 3 gives 2 and widens each side by 2, width 0.9 gives 0.
      const int half = static_cast<int>(width_ * .5f + .5f);
      bounds.Min = bounds.Min.Sub({half, half});
      bounds.Max = bounds.Max.Add({half, half});
      d = ops::Write(o.Internal, ops::kTypeStrokeLen);
      d[0] = static_cast<uint8_t>(ops::OpType::kStroke);
      ops::PutFloat32(&d[1], width_);
    }
  }
  std::span<uint8_t> d = ops::Write(o.Internal, ops::kTypeClipLen);
  d[0] = static_cast<uint8_t>(ops::OpType::kClip);
  // Negative bounds are stored as their 32-bit unsigned patterns.
  ops::PutUint32(&d[1], static_cast<uint32_t>(bounds.Min.X));
  ops::PutUint32(&d[5], static_cast<uint32_t>(bounds.Min.Y));
  ops::PutUint32(&d[9], static_cast<uint32_t>(bounds.Max.X));
  ops::PutUint32(&d[13], static_cast<uint32_t>(bounds.Max.Y));
  d[17] = outline_ ? 1 : 0;
  d[18] = static_cast<uint8_t>(path.shape());
  return Stack(&o.Internal, id, macro_id);
}

void Stack::Pop() {
  ops::PopOp(*ops_, ops::StackKind::kClip, id_, macro_id_);
  ops::Write(*ops_, 1)[0] = static_cast<uint8_t>(ops::OpType::kPopClip);
}

clip::PathSpec Rect::Path() const {
  // No path is recorded, only the shape and bounds, so no op list is needed.
  PathSpec p;
  p.shape_ = ops::Shape::kRect;
  p.bounds_ = {Min, Max};
  return p;
}

clip::Op Rect::Op() const {
  return clip::Op(Path(), true, 0);
}

clip::Op RRect::Op(op::Ops& o) const {
  // With all radii zero the plain rectangle is used and nothing is recorded.
  if (SE == 0 && SW == 0 && NW == 0 && NE == 0) return clip::Rect(Rect).Op();
  return clip::Op(Path(o), true, 0);
}

clip::PathSpec RRect::Path(op::Ops& o) const {
  constexpr float k = 0.44771525f;  // 1 - 4(sqrt 2 - 1)/3
  const float se = static_cast<float>(SE), sw = static_cast<float>(SW);
  const float nw = static_cast<float>(NW), ne = static_cast<float>(NE);
  const Point mn = FPt(Rect.Min), mx = FPt(Rect.Max);
  clip::Path p;
  p.Begin(o);
  // Runs from just past the top-left corner along the top edge; each corner's controls lie (1 −
  // k)·r from its arc ends, and the last cubic ends at the start, so End adds no gap.
  p.MoveTo({mn.X + nw, mn.Y});
  p.LineTo({mx.X - ne, mn.Y});
  // With a zero radius all the corner's points equal the pen, so CubeTo drops it and the corner
  // stays square.
  p.CubeTo({mx.X - k * ne, mn.Y}, {mx.X, mn.Y + k * ne}, {mx.X, mn.Y + ne});
  p.LineTo({mx.X, mx.Y - se});
  p.CubeTo({mx.X, mx.Y - k * se}, {mx.X - k * se, mx.Y}, {mx.X - se, mx.Y});
  p.LineTo({mn.X + sw, mx.Y});
  p.CubeTo({mn.X + k * sw, mx.Y}, {mn.X, mx.Y - k * sw}, {mn.X, mx.Y - sw});
  p.LineTo({mn.X, mn.Y + nw});
  p.CubeTo({mn.X, mn.Y + k * nw}, {mn.X + k * nw, mn.Y}, {mn.X + nw, mn.Y});
  return p.End();
}

RRect UniformRRect(const image::Rectangle& r, int radius) {
  return RRect{r, radius, radius, radius, radius};
}

clip::Op Ellipse::Op(op::Ops& o) const {
  return clip::Op(Path(o), true, 0);
}

clip::PathSpec Ellipse::Path(op::Ops& o) const {
  const image::Rectangle r{Min, Max};
  // A zero width or height gives an empty kRect spec and records nothing.
  if (r.Dx() == 0 || r.Dy() == 0) {
    PathSpec p;
    p.shape_ = ops::Shape::kRect;
    return p;
  }
  constexpr float q = 0.5522848f;  // 4(sqrt 2 - 1)/3
  const Point c = FPt(Min).Add(FPt(Max)).Div(2);
  const float rad = static_cast<float>(r.Dx()) / 2;
  // A circle of radius Dx/2 scaled vertically by s: for Min (0,0) and Max (20,10), c = (10,5), rad
  // = 10, s = 0.5, top (10,0), right point (20,5).
  const float s = static_cast<float>(r.Dy()) / static_cast<float>(r.Dx());
  const float curve = rad * q;
  const Point top{c.X, c.Y - rad * s};
  clip::Path p;
  p.Begin(o);
  p.MoveTo(top);
  p.CubeTo({c.X + curve, c.Y - rad * s}, {c.X + rad, c.Y - curve * s}, {c.X + rad, c.Y});
  p.CubeTo({c.X + rad, c.Y + curve * s}, {c.X + curve, c.Y + rad * s}, {c.X, c.Y + rad * s});
  p.CubeTo({c.X - curve, c.Y + rad * s}, {c.X - rad, c.Y + curve * s}, {c.X - rad, c.Y});
  p.CubeTo({c.X - rad, c.Y - curve * s}, {c.X - curve, c.Y - rad * s}, top);
  PathSpec spec = p.End();
  // End marks the spec kPath, so it is relabelled here.
  spec.shape_ = ops::Shape::kEllipse;
  return spec;
}

}  // namespace qelui::clip
