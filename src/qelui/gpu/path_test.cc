/*
 * Checks path vertex encoding by reading the bytes back. It covers a line as one straight piece, a
 * quadratic split at its x extremum, FillMaxY over contour runs, and empty or unknown input. At
 * decodes vertex i into fields, and Records builds contour-plus-command records in the layout
 * BuildVerts reads.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "qelui/gpu/renderer.h"
#include "qelui/internal/scene/scene.h"

namespace qelui::gpu {
namespace {

// maxy is read from offset 4, which holds the contour number until FillMaxY runs.
struct Vertex {
  float corner, maxy;
  f32::Point from, ctrl, to;
};

Vertex At(std::span<const uint8_t> v, size_t i) {
  const uint8_t* p = &v[i * kVertexSize];
  auto pt = [&](int o) { return f32::Point{ops::Float32(p + o), ops::Float32(p + o + 4)}; };
  return {ops::Float32(p), ops::Float32(p + 4), pt(8), pt(16), pt(24)};
}

// Each record is a 4-byte contour number followed by the encoded command, in scene::kRecordSize
// bytes.
std::vector<uint8_t> Records(std::initializer_list<std::pair<uint32_t, scene::Command>> cmds) {
  std::vector<uint8_t> out;
  for (const auto& [contour, cmd] : cmds) {
    const size_t n = out.size();
    out.resize(n + scene::kRecordSize);
    ops::PutUint32(&out[n], contour);
    ops::EncodeCommand(std::span(out).subspan(n + 4, scene::kCommandSize), cmd);
  }
  return out;
}

// For the line (0,0)-(10,5), u.X = v.X = 5, so there is no split. The max Y over 0, 2.5 and 5 is
// 5.
TEST(PathVertices, ALineIsOnePieceWithItsMidpoint) {
  DrawOps d;
  const std::vector<uint8_t> rec = Records({{0, scene::Line({0, 0}, {10, 5})}});
  const DrawOps::Verts v = d.BuildVerts(rec, f32::AffineId(), true, 0);
  ASSERT_EQ(v.len, static_cast<size_t>(kPieceSize));
  PathOp p;
  p.verts_off = v.off;
  p.verts_len = v.len;
  const std::span<const uint8_t> bytes = d.verts(p);
  const float corners[] = {0.5f, 0.75f, 0, 0.25f};
  for (size_t i = 0; i < 4; ++i) {
    const Vertex x = At(bytes, i);
    EXPECT_EQ(x.corner, corners[i]);
    EXPECT_EQ(x.maxy, 5);
    EXPECT_EQ(x.from, (f32::Point{0, 0}));
    EXPECT_EQ(x.ctrl, (f32::Point{5, 2.5f}));
    EXPECT_EQ(x.to, (f32::Point{10, 5}));
  }
  EXPECT_EQ(v.bounds, (f32::Rectangle{{0, 0}, {10, 5}}));
}

TEST(PathVertices, SplitsAQuadraticAtItsXExtremum) {
  std::vector<uint8_t> out;
  QuadSplitter qs;
  qs.out = &out;
  constexpr float kInf = INFINITY;
  qs.bounds = {{kInf, kInf}, {-kInf, -kInf}};
  qs.SplitAndEncode({{0, 0}, {10, 10}, {0, 20}});
  ASSERT_EQ(out.size(), 2u * kPieceSize);
  const Vertex a = At(out, 0), b = At(out, 4);
  EXPECT_EQ(a.from, (f32::Point{0, 0}));
  EXPECT_EQ(a.ctrl, (f32::Point{5, 5}));
  EXPECT_EQ(a.to, (f32::Point{5, 10}));
  EXPECT_EQ(b.from, (f32::Point{5, 10}));
  EXPECT_EQ(b.ctrl, (f32::Point{5, 15}));
  EXPECT_EQ(b.to, (f32::Point{0, 20}));
  EXPECT_EQ(qs.bounds, (f32::Rectangle{{0, 0}, {5, 20}}));
  out.clear();
  qs.SplitAndEncode({{0, 0}, {10, 3}, {10, 20}});
  EXPECT_EQ(out.size(), static_cast<size_t>(kPieceSize)) << "control point on an end: whole";
}

// Contours 0, 1, 1, 0 form three runs: piece 0 (max 3), pieces 1 and 2 (max 9, from (0,9)) and
// piece 3 (max 2). Vertices 0, 4, 11 and 12 sample pieces 0, 1, 2 and 3.
TEST(PathVertices, EachContourRunGetsItsOwnMaxY) {
  std::vector<uint8_t> v(4 * kPieceSize);
  EncodeQuadTo(&v[0], 0, {0, 0}, {1, 1}, {2, 3});
  EncodeQuadTo(&v[kPieceSize], 1, {0, 0}, {1, 1}, {2, 7});
  EncodeQuadTo(&v[2 * kPieceSize], 1, {0, 9}, {1, 1}, {2, 1});
  EncodeQuadTo(&v[3 * kPieceSize], 0, {0, 0}, {1, 1}, {2, 2});
  FillMaxY(v);
  EXPECT_EQ(At(v, 0).maxy, 3);
  EXPECT_EQ(At(v, 4).maxy, 9);
  EXPECT_EQ(At(v, 11).maxy, 9);
  EXPECT_EQ(At(v, 12).maxy, 2) << "a number repeated after another starts a new run";
}

// With neither a stroke width nor outline, nothing is encoded and the bounds keep their starting
// infinities.
TEST(PathVertices, APathNeitherStrokedNorFilledHasNoVertices) {
  DrawOps d;
  const std::vector<uint8_t> rec = Records({{0, scene::Line({0, 0}, {10, 5})}});
  const DrawOps::Verts v = d.BuildVerts(rec, f32::AffineId(), false, 0);
  EXPECT_EQ(v.len, 0u);
  EXPECT_EQ(v.bounds.Min.X, INFINITY);
  EXPECT_EQ(v.bounds.Max.X, -INFINITY);
}

// Opcode 7 is not one DecodeToOutlineQuads handles, so it panics.
TEST(PathVertices, StopsOnAnUnknownCommand) {
  DrawOps d;
  scene::Command bad{};
  bad[0] = 7;
  const std::vector<uint8_t> rec = Records({{0, bad}});
  EXPECT_DEATH(d.BuildVerts(rec, f32::AffineId(), true, 0), "unsupported scene command");
}

}  // namespace
}  // namespace qelui::gpu
