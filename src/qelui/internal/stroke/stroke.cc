/*
 * Turns encoded path records into the outline of their stroke as quadratic segments.
 * DecodeToStrokeQuads reads the records into quads tagged with their contour number, splitting
 * cubics and turning lines into degenerate quads. StrokePathCommands offsets each contour by half
 * the width on both sides through Offset. Offset flattens every segment into straight pieces and
 * adds round joins and caps, drawn as arcs built from ArcTransform.
 */
#include "qelui/internal/stroke/stroke.h"

#include <cmath>
#include <numbers>

#include "base/check.h"
#include "qelui/internal/f32/rect.h"
#include "qelui/internal/ops/ops.h"
#include "qelui/internal/scene/scene.h"

namespace qelui::stroke {
namespace {

using f32::Point;

Point Mid(Point a, Point b) {
  return a.Add(b).Mul(0.5f);
}

// Squares of floats are exact in double and their sum cannot overflow, so this needs
// none of hypot's care (and runs much faster).
double Length(Point p) {
  const double x = p.X, y = p.Y;
  return std::sqrt(x * x + y * y);
}

// A line becomes a quadratic with its control halfway along, so (0,0)-(2,0) gets control (1,0).
QuadSegment LineSegment(Point from, Point to) {
  return {from, Mid(from, to), to};
}

// The outline being built; `pen` is the end of its last segment.
class Quads {
 public:
  bool empty() const { return q_.empty(); }
  Point pen() const { return q_.back().Quad.To; }
  void Push(const QuadSegment& s) { q_.push_back({0, s}); }
  void LineTo(Point p) { Push(LineSegment(pen(), p)); }
  void Close() {
    const Point start = q_.front().Quad.From;
    if (pen() != start) LineTo(start);
  }
  // Appends `ps`, bridging a gap below 0.01 with a straight segment.
  void Append(const Quads& ps) {
    if (ps.empty()) return;
    if (!empty()) {
      const Point from = ps.q_.front().Quad.From;
      if (pen() != from && static_cast<float>(Length(pen().Sub(from))) < 0.01f) LineTo(from);
    }
    q_.insert(q_.end(), ps.q_.begin(), ps.q_.end());
  }
  // Swapping each segment's ends as well as reversing their order makes the outline run backwards
  // along the same curves.
  Quads Reversed() const {
    Quads r;
    r.q_.reserve(q_.size());
    for (auto it = q_.rbegin(); it != q_.rend(); ++it) {
      r.q_.push_back({it->Contour, {it->Quad.To, it->Quad.Ctrl, it->Quad.From}});
    }
    return r;
  }
  // A circular or elliptical arc from the pen; the foci are given relative to the pen.
  void Arc(Point f1_off, Point f2_off, float angle) {
    const Point p = pen();
    auto [m, n] = ArcTransform(p, p.Add(f1_off), p.Add(f2_off), angle);
    for (int i = 0; i < n; ++i) {
      const Point p0 = pen();
      const Point p1 = m.Transform(p0);
      const Point p2 = m.Transform(p1);
      // ctl = 2*p1 - (p0 + p2)/2 makes the quadratic pass through p1 at t = 0.5, where the curve
      // equals (p0 + 2*ctl + p2)/4.
      const Point ctl = p1.Mul(2).Sub(p0.Add(p2).Mul(.5f));
      Push({p0, ctl, p2});
    }
  }
  StrokeQuads& quads() { return q_; }

 private:
  StrokeQuads q_;
};

// Scales p to length l, and a negative l flips it; a zero vector or zero l gives the origin. Axis
// vectors already of length |l|, and lengths within 1e-10, skip the division and stay exact. For
// example, (3,4) with l = 10 has length 5 and becomes (6,8).
Point NormPt(Point p, float l) {
  if ((p.X == 0 && p.Y == 0) || l == 0) return {};
  const bool on_axis =
      (p.X == 0 && (p.Y == l || p.Y == -l)) || (p.Y == 0 && (p.X == l || p.X == -l));
  const double d = Length(p);
  if (on_axis || std::abs(d - l) < 1e-10) return l < 0 ? Point{-p.X, -p.Y} : p;
  const auto f = static_cast<float>(l / d);
  return {p.X * f, p.Y * f};
}

// Takes the tangent at the start (t = 0) or end (t = 1), turns it to (tan.Y, -tan.X) and scales it
// to d, so (1,0) gives (0,-d); a zero tangent gives no normal.
Point StrokePathNorm(Point p0, Point p1, Point p2, int t, float d) {
  Point tan;
  switch (t) {
    case 0:
      tan = p1.Sub(p0);
      break;
    case 1:
      tan = p2.Sub(p1);
      break;
    default:
      PLOVIK_PANIC("impossible");
  }
  if (tan == Point{}) return {};
  return NormPt({tan.Y, -tan.X}, d);
}

void AddLine(Quads& qs, Point p0, Point ctrl, Point p1, float d) {
  const Point start = qs.empty() ? p0.Add(StrokePathNorm(p0, ctrl, p1, 0, d)) : qs.pen();
  const Point end = p1.Add(StrokePathNorm(p0, ctrl, p1, 1, d));
  qs.Push(LineSegment(start, end));
}

std::pair<QuadSegment, QuadSegment> QuadBezierSplit(Point p0, Point p1, Point p2, float t) {
  const float u = 1 - t;
  const Point q0 = p0.Mul(u).Add(p1.Mul(t));
  const Point q1 = p1.Mul(u).Add(p2.Mul(t));
  const Point s = p0.Mul(u * u).Add(p1.Mul(2 * t * u)).Add(p2.Mul(t * t));
  return {{p0, q0, s}, {s, q1, p2}};
}

// The curve offset by `d` along its normal, as a polyline of straight segments.
Quads FlattenQuadBezier(Point p0, Point p1, Point p2, float d, float flatness) {
  Quads qs;
  // The step is t = 2*sqrt((flatness/3)/s3), where s3 is the distance of p2 from the line p0-p1;
  // s3 = 3 with flatness 0.01 gives t near 0.067. The loop restarts on the remainder, so each t is
  // relative to what is left.
  const double f3 = static_cast<double>(flatness) / 3;
  float t = 0;
  while (t < 1) {
    const double s2 =
        static_cast<double>((p2.X - p0.X) * (p1.Y - p0.Y) - (p2.Y - p0.Y) * (p1.X - p0.X));
    const double h = Length(p1.Sub(p0));
    // Collinear points or a zero first leg end the splitting, and the final AddLine covers the
    // rest.
    if (s2 * h == 0) break;
    const double s3 = std::abs(s2 / h);
    t = static_cast<float>(2 * std::sqrt(f3 / s3));
    if (t >= 1) break;
    auto [first, rest] = QuadBezierSplit(p0, p1, p2, t);
    AddLine(qs, first.From, first.Ctrl, first.To, d);
    p0 = rest.From;
    p1 = rest.Ctrl;
    p2 = rest.To;
  }
  AddLine(qs, p0, p1, p2, d);
  return qs;
}

double AngleBetween(Point n0, Point n1) {
  return std::remainder(
      std::atan2(double{n1.Y}, double{n1.X}) - std::atan2(double{n0.Y}, double{n0.X}),
      2 * std::numbers::pi);
}

// The sign of the turn picks the side that gets a circular arc around the pivot, with both foci
// there; the other side only gets a straight line to its new offset point.
void RoundJoin(Quads& rhs, Quads& lhs, Point pivot, Point n0, Point n1) {
  const Point rp = pivot.Add(n1);
  const Point lp = pivot.Sub(n1);
  const auto angle = static_cast<float>(AngleBetween(n0, n1));
  if (angle <= 0) {
    const Point c = pivot.Sub(lhs.pen());
    lhs.Arc(c, c, angle);
    lhs.LineTo(lp);  // absorbs rounding errors of the arc
    rhs.LineTo(rp);
  } else {
    const Point c = pivot.Sub(rhs.pen());
    rhs.Arc(c, c, angle);
    rhs.LineTo(rp);
    lhs.LineTo(lp);
  }
}

void RoundCap(Quads& qs, Point pivot) {
  const Point c = pivot.Sub(qs.pen());
  qs.Arc(c, c, std::numbers::pi_v<float>);
}

struct StrokeState {
  Point p0, p1, n0, n1, ctl;
};

// Sums (b.X - a.X)*(b.Y + a.Y) over consecutive segment ends, ignoring control points; a zero sum,
// as for a degenerate contour, counts as true.
bool Ccw(std::span<const StrokeQuad> qs) {
  float area = 0;
  for (size_t i = 1; i < qs.size(); ++i) {
    const Point a = qs[i - 1].Quad.To, b = qs[i].Quad.To;
    area += (b.X - a.X) * (b.Y + a.Y);
  }
  return area <= 0;
}

// (rhs, lhs, closed); an open contour comes back as one closed loop in rhs.
struct Offsets {
  Quads rhs, lhs;
  bool closed;
};

// Needs a non-empty contour, which counts as closed only when its last end equals its first start
// exactly. Joins are added only where an end normal differs from the next start normal, and a
// closed contour also joins its last segment to its first.
Offsets Offset(std::span<const StrokeQuad> contour, float hw) {
  Offsets o;
  o.closed = contour.front().Quad.From == contour.back().Quad.To;
  std::vector<StrokeState> states;
  states.reserve(contour.size());
  for (const StrokeQuad& q : contour) {
    const Point p0 = q.Quad.From, ctl = q.Quad.Ctrl, p1 = q.Quad.To;
    states.push_back(
        {p0, p1, StrokePathNorm(p0, ctl, p1, 0, hw), StrokePathNorm(p0, ctl, p1, 1, hw), ctl});
  }
  for (size_t i = 0; i < states.size(); ++i) {
    const StrokeState& s = states[i];
    o.rhs.Append(FlattenQuadBezier(s.p0, s.ctl, s.p1, hw, 0.01f));
    o.lhs.Append(FlattenQuadBezier(s.p0, s.ctl, s.p1, -hw, 0.01f));
    const StrokeState* next = nullptr;
    if (i + 1 < states.size()) {
      next = &states[i + 1];
    } else if (o.closed) {
      next = &states[0];
    }
    if (next != nullptr && next->n0 != s.n1) RoundJoin(o.rhs, o.lhs, s.p1, s.n1, next->n0);
  }
  if (o.closed) {
    o.rhs.Close();
    o.lhs.Close();
    return o;
  }
  // An open contour becomes one loop: the right side, the end cap, the left side backwards and the
  // start cap; lhs is then emptied.
  Quads back = o.lhs.Reversed();
  RoundCap(o.rhs, states.back().p1);
  o.rhs.Append(back);
  RoundCap(o.rhs, states.front().p0);
  o.rhs.Close();
  o.lhs = Quads();
  return o;
}

// Each quad gets the control (3*c0 - from + 3*c1 - to)/4. The error |(3*c0 - from) - (3*c1 -
// to)|^2 * 3/1296 is tested against the squared tolerance, and above it the cubic is halved.
// splits is a running count across the recursion, so after 32 splits the rest is emitted
// unrefined. The straight cubic (0,0),(1,0),(2,0),(3,0) has error 0 and gives one quad with
// control (1.5,0).
int ApproxCubeTo(std::vector<QuadSegment>& out, int splits, float tol, Point from, Point c0,
                 Point c1, Point to) {
  const Point c = c0.Mul(3).Sub(from).Add(c1.Mul(3).Sub(to)).Mul(0.25f);
  if (splits >= 32) {
    out.push_back({from, c, to});
    return splits;
  }
  const Point v = c0.Mul(3).Sub(from).Sub(c1.Mul(3).Sub(to));
  if ((v.X * v.X + v.Y * v.Y) * 3 / 1296 <= tol) {
    out.push_back({from, c, to});
    return splits;
  }
  const Point c0p = Mid(from, c0), m = Mid(c0, c1), c2p = Mid(c1, to);
  const Point c01 = Mid(c0p, m), c12 = Mid(m, c2p), mid = Mid(c01, c12);
  splits = ApproxCubeTo(out, splits + 1, tol, from, c0p, c01, mid);
  return ApproxCubeTo(out, splits, tol, mid, c12, c2p, to);
}

}  // namespace

void SplitCubic(Point from, Point ctrl0, Point ctrl1, Point to, std::vector<QuadSegment>& scratch) {
  // The tolerance is 0.001 of the larger side of the control points' box, squared, so a 1000-unit
  // box gives 1. Results are appended to scratch, which is not cleared here.
  const f32::Rectangle hull =
      f32::Rectangle{from, ctrl0}.Canon().Union(f32::Rectangle{ctrl1, to}.Canon());
  const float l = std::max(hull.Dx(), hull.Dy());
  const float tol = (0.001f * l) * (0.001f * l);
  ApproxCubeTo(scratch, 0, tol, from, ctrl0, ctrl1, to);
}

StrokeQuads DecodeToStrokeQuads(std::span<const uint8_t> records) {
  StrokeQuads quads;
  quads.reserve(2 * records.size() / scene::kRecordSize);
  std::vector<QuadSegment> scratch;
  scratch.reserve(10);
  // A tail shorter than a record is ignored. Gaps are dropped, which leaves the segments on both
  // sides in one contour; any other unknown tag stops the program.
  while (records.size() >= scene::kRecordSize) {
    const uint32_t contour = ops::Uint32(records.data());
    const scene::Command cmd = ops::DecodeCommand(records.subspan(4, scene::kCommandSize));
    records = records.subspan(scene::kRecordSize);
    switch (cmd[0]) {
      case scene::kOpLine: {
        const scene::LinePts l = scene::DecodeLine(cmd);
        quads.push_back({contour, LineSegment(l.from, l.to)});
        break;
      }
      case scene::kOpQuad: {
        const scene::QuadPts q = scene::DecodeQuad(cmd);
        quads.push_back({contour, {q.from, q.ctrl, q.to}});
        break;
      }
      case scene::kOpCubic: {
        const scene::CubicPts c = scene::DecodeCubic(cmd);
        scratch.clear();
        SplitCubic(c.from, c.ctrl0, c.ctrl1, c.to, scratch);
        for (const QuadSegment& q : scratch)
          quads.push_back({contour, q});
        break;
      }
      case scene::kOpGap:
        break;
      default:
        PLOVIK_PANIC("unsupported scene command");
    }
  }
  return quads;
}

StrokeQuads StrokePathCommands(std::span<const uint8_t> records, float width) {
  const StrokeQuads quads = DecodeToStrokeQuads(records);
  const float hw = 0.5f * width;
  Quads out;
  // A contour is a run of consecutive quads with one number, so equal numbers that are not
  // adjacent give separate contours.
  for (size_t i = 0; i < quads.size();) {
    size_t j = i + 1;
    while (j < quads.size() && quads[j].Contour == quads[i].Contour)
      ++j;
    const std::span<const StrokeQuad> contour(&quads[i], j - i);
    Offsets o = Offset(contour, hw);
    // A closed contour gives two loops, one of them reversed so that they run in opposite
    // directions, and Ccw decides which one leads.
    if (!o.closed) {
      out.Append(o.rhs);
    } else if (Ccw(contour)) {
      out.Append(o.rhs);
      out.Append(o.lhs.Reversed());
    } else {
      out.Append(o.lhs);
      out.Append(o.rhs.Reversed());
    }
    i = j;
  }
  return std::move(out.quads());
}

std::pair<f32::Affine2D, int> ArcTransform(Point p, Point f1, Point f2, float angle) {
  // At least one step of at most pi/8, so a half turn gives 8 steps.
  constexpr float kSegmentAngle = 0.39269909f;  // pi/8: 16 segments per turn
  const int n = std::max(1, static_cast<int>(std::ceil(std::abs(angle / kSegmentAngle))));
  double rx, ry, alpha;
  // Equal foci give a circle through p. Otherwise a is half the summed focal distances, c half the
  // focal separation and b = sqrt(a*a - c*c), and alpha is the tilt of the major axis.
  if (f1 == f2) {
    rx = ry = Length(f1.Sub(p));
    alpha = 0;
  } else {
    const double a = (Length(f1.Sub(p)) + Length(f2.Sub(p))) / 2;
    const double c = Length(f1.Sub(f2)) / 2;
    const double b = std::sqrt(a * a - c * c);
    rx = std::max(a, b);
    ry = std::min(a, b);
    if (f1.X == f2.X) {
      alpha = f1.Y < f2.Y ? -std::numbers::pi / 2 : std::numbers::pi / 2;
    } else {
      alpha = std::numbers::pi / 2 - std::asin(std::abs(double{f1.X} - double{f2.X}) / 2 / c);
    }
  }
  const float theta = angle / static_cast<float>(n);
  // ref moves the center to the origin, removes the tilt and scales both radii to 1. The result
  // turns a point of the ellipse by half a step, theta/2, in that frame.
  const f32::Affine2D ref =
      f32::AffineId()
          .Offset(Point{}.Sub(f1.Add(f2).Mul(0.5f)))
          .Rotate({}, static_cast<float>(-alpha))
          .Scale({}, {static_cast<float>(1 / rx), static_cast<float>(1 / ry)});
  const f32::Affine2D inv = ref.Invert();
  const f32::Affine2D rot = f32::AffineId().Rotate({}, theta / 2);
  return {inv.Mul(rot).Mul(ref), n};
}

}  // namespace qelui::stroke
