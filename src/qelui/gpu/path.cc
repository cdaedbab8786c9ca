// Path vertex encoding: quadratic pieces monotonic in x, four 32-byte vertices each.
#include <cmath>
#include <cstring>
#include <limits>

#include "base/check.h"
#include "qelui/gpu/renderer.h"
#include "qelui/internal/scene/scene.h"

namespace qelui::gpu {
namespace {

// The four vertices of a piece differ only in their first float, taken from this table in order.
// All other fields are repeated in every vertex.
constexpr float kCorners[4] = {0.5f, 0.75f, 0.0f, 0.25f};

// Writes eight bytes: X, then Y, each as a 32-bit float.
void PutPoint(uint8_t* p, f32::Point v) {
  ops::PutFloat32(p, v.X);
  ops::PutFloat32(p + 4, v.Y);
}

// The plain bounding box of both (the accumulator starts inverted).
f32::Rectangle UnionRect(const f32::Rectangle& a, const f32::Rectangle& b) {
  return {{std::min(a.Min.X, b.Min.X), std::min(a.Min.Y, b.Min.Y)},
          {std::max(a.Max.X, b.Max.X), std::max(a.Max.Y, b.Max.Y)}};
}

// Overwrites bytes 4 to 7 of every vertex in `pieces` pieces, where EncodeQuadTo put the contour
// number. The number is gone after this.
void FillContourMaxY(uint8_t* p, size_t pieces, float maxy) {
  for (size_t i = 0; i < pieces * 4; ++i)
    ops::PutFloat32(p + i * kVertexSize + 4, maxy);
}

}  // namespace

// Vertex layout, 32 bytes: corner at 0, contour at 4, from at 8, ctrl at 16 and to at 24.
void EncodeQuadTo(uint8_t* dst, uint32_t contour, f32::Point from, f32::Point ctrl, f32::Point to) {
  for (int v = 0; v < 4; ++v) {
    uint8_t* p = dst + v * kVertexSize;
    ops::PutFloat32(p, kCorners[v]);
    ops::PutUint32(p + 4, contour);
    PutPoint(p + 8, from);
    PutPoint(p + 16, ctrl);
    PutPoint(p + 24, to);
  }
}

// Groups consecutive pieces that share a contour number, read from each piece's first vertex. Each
// group gets the largest Y of any from, ctrl or to point in it (offsets 12, 20 and 28). Any change
// of number ends a group, so a number seen again later starts a new one. Bytes past the last whole
// piece are ignored.
void FillMaxY(std::span<uint8_t> verts) {
  uint32_t contour = 0;
  const size_t pieces = verts.size() / kPieceSize;
  size_t start = 0;
  while (start < pieces) {
    float maxy = -std::numeric_limits<float>::infinity();
    size_t i = start;
    for (; i < pieces; ++i) {
      const uint8_t* p = &verts[i * kPieceSize];
      const uint32_t c = ops::Uint32(p + 4);
      // When the first piece's number is not 0, the loop breaks with i == start and nothing is
      // filled. Contour now matches, so the outer loop retries the same start.
      if (c != contour) {
        contour = c;
        break;
      }
      for (int k = 0; k < 3; ++k)
        maxy = std::max(maxy, ops::Float32(p + 12 + 8 * k));
    }
    if (i > start) FillContourMaxY(&verts[start * kPieceSize], i - start, maxy);
    start = i;
  }
}

void QuadSplitter::EncodeQuadTo(f32::Point from, f32::Point ctrl, f32::Point to) {
  const size_t n = out->size();
  // The pointer is taken only after resizing, because resizing may move the data.
  out->resize(n + kPieceSize);
  gpu::EncodeQuadTo(out->data() + n, contour, from, ctrl, to);
}

// Keeps each encoded piece monotonic in x. x'(t) is zero at t = u.X / (u.X - v.X), which lies
// strictly inside (0,1) only when u.X and v.X have opposite signs; the two branches test exactly
// that. E.g. (0,0),(10,10),(0,20): u.X = 10 and v.X = -10, so t = 0.5, and the curve splits at m =
// (5,10) with controls (5,5) and (5,15).
void QuadSplitter::SplitAndEncode(const stroke::QuadSegment& q) {
  const f32::Point from = q.From, ctrl = q.Ctrl, to = q.To;
  f32::Rectangle r{{std::min(from.X, to.X), std::min(from.Y, to.Y)},
                   {std::max(from.X, to.X), std::max(from.Y, to.Y)}};
  const f32::Point u = ctrl.Sub(from), v = to.Sub(ctrl);
  const float dx = u.X - v.X;
  if ((u.X > 0 && dx > u.X) || (u.X < 0 && dx < u.X)) {
    const float t = u.X / dx;
    // Splits by de Casteljau at t: c0 and c1 become the new controls, and m lies on the curve.
    const f32::Point c0 = from.Mul(1 - t).Add(ctrl.Mul(t));
    const f32::Point c1 = ctrl.Mul(1 - t).Add(to.Mul(t));
    const f32::Point m = c0.Mul(1 - t).Add(c1.Mul(t));
    EncodeQuadTo(from, c0, m);
    EncodeQuadTo(m, c1, to);
    r.Min.X = std::min(r.Min.X, m.X);
    r.Max.X = std::max(r.Max.X, m.X);
  } else {
    EncodeQuadTo(from, ctrl, to);
  }
  // A y extremum is not split on; its value only widens the bounds.
  const float dy = u.Y - v.Y;
  if ((u.Y > 0 && dy > u.Y) || (u.Y < 0 && dy < u.Y)) {
    const float t = u.Y / dy;
    const float y = from.Y * (1 - t) * (1 - t) + ctrl.Y * 2 * (1 - t) * t + to.Y * t * t;
    r.Min.Y = std::min(r.Min.Y, y);
    r.Max.Y = std::max(r.Max.Y, y);
  }
  bounds = UnionRect(bounds, r);
}

void DecodeToOutlineQuads(QuadSplitter& qs, const f32::Affine2D& t, std::span<const uint8_t> data) {
  // Each record is a 4-byte contour number followed by a command. A trailing partial record is
  // ignored.
  while (data.size() >= static_cast<size_t>(scene::kRecordSize)) {
    qs.contour = ops::Uint32(data.data());
    const scene::Command cmd = ops::DecodeCommand(data.subspan(4, scene::kCommandSize));
    data = data.subspan(scene::kRecordSize);
    switch (cmd[0]) {
      // Lines and gaps both become the same straight quad, with the control point at the midpoint.
      case scene::kOpLine: {
        const scene::LinePts l = scene::DecodeLine(cmd);
        qs.SplitAndEncode(
            stroke::QuadSegment{l.from, l.from.Add(l.to).Mul(.5f), l.to}.Transform(t));
        break;
      }
      case scene::kOpGap: {
        const scene::LinePts l = scene::DecodeGap(cmd);
        qs.SplitAndEncode(
            stroke::QuadSegment{l.from, l.from.Add(l.to).Mul(.5f), l.to}.Transform(t));
        break;
      }
      case scene::kOpQuad: {
        const scene::QuadPts q = scene::DecodeQuad(cmd);
        qs.SplitAndEncode(stroke::QuadSegment{q.from, q.ctrl, q.to}.Transform(t));
        break;
      }
      case scene::kOpCubic: {
        const scene::CubicPts c = scene::DecodeCubic(cmd);
        // Cubics are split into quads in path space, and each quad is transformed afterwards.
        qs.scratch.clear();
        stroke::SplitCubic(c.from, c.ctrl0, c.ctrl1, c.to, qs.scratch);
        for (const stroke::QuadSegment& q : qs.scratch)
          qs.SplitAndEncode(q.Transform(t));
        break;
      }
      default:
        PLOVIK_PANIC("unsupported scene command");
    }
  }
}

// Appends to vert_cache_ and returns the new bytes' offset and length plus their bounds. A
// positive width strokes the path and ignores outline. With neither, no bytes are added and the
// bounds stay inverted: +inf min and -inf max.
DrawOps::Verts DrawOps::BuildVerts(std::span<const uint8_t> data, const f32::Affine2D& t,
                                   bool outline, float width) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  qs_.bounds = {{kInf, kInf}, {-kInf, -kInf}};
  qs_.out = &vert_cache_;
  const size_t start = vert_cache_.size();
  if (width > 0) {
    for (const stroke::StrokeQuad& q : stroke::StrokePathCommands(data, width)) {
      qs_.contour = q.Contour;
      qs_.SplitAndEncode(q.Quad.Transform(t));
    }
  } else if (outline) {
    DecodeToOutlineQuads(qs_, t, data);
  }
  std::span<uint8_t> v = std::span(vert_cache_).subspan(start);
  // Only the new bytes are processed, so earlier paths keep their values. The contour numbers in
  // this range are replaced by max Y here.
  FillMaxY(v);
  return {start, v.size(), qs_.bounds};
}

}  // namespace qelui::gpu
