/*
 * Builds and reads path segment commands: each point is stored as the bit patterns of its two
 * floats in consecutive words after the tag, and every decoder checks the tag before reading.
 */
#include "qelui/internal/scene/scene.h"

#include <bit>

#include "base/check.h"

namespace qelui::scene {
namespace {

uint32_t Bits(float v) {
  return std::bit_cast<uint32_t>(v);
}
float Float(uint32_t w) {
  return std::bit_cast<float>(w);
}
// Point k of a command sits at words 2k+1 and 2k+2, so the calls below use 1, 3, 5 and 7.
f32::Point At(const Command& c, int i) {
  return {Float(c[i]), Float(c[i + 1])};
}

void Put(Command& c, int i, f32::Point p) {
  c[i] = Bits(p.X);
  c[i + 1] = Bits(p.Y);
}

void Expect(const Command& c, uint32_t tag) {
  PLOVIK_CHECK(c[0] == tag, "invalid command");
}

}  // namespace

Command Line(f32::Point from, f32::Point to) {
  // Brace initialization zeroes the unused words, here words 5 to 8.
  Command c{kOpLine};
  Put(c, 1, from);
  Put(c, 3, to);
  return c;
}

Command Gap(f32::Point from, f32::Point to) {
  Command c{kOpGap};
  Put(c, 1, from);
  Put(c, 3, to);
  return c;
}

Command Quad(f32::Point from, f32::Point ctrl, f32::Point to) {
  Command c{kOpQuad};
  Put(c, 1, from);
  Put(c, 3, ctrl);
  Put(c, 5, to);
  return c;
}

Command Cubic(f32::Point from, f32::Point ctrl0, f32::Point ctrl1, f32::Point to) {
  Command c{kOpCubic};
  Put(c, 1, from);
  Put(c, 3, ctrl0);
  Put(c, 5, ctrl1);
  Put(c, 7, to);
  return c;
}

LinePts DecodeLine(const Command& cmd) {
  Expect(cmd, kOpLine);
  return {At(cmd, 1), At(cmd, 3)};
}

// A gap keeps the line layout and differs only in its tag.
LinePts DecodeGap(const Command& cmd) {
  Expect(cmd, kOpGap);
  return {At(cmd, 1), At(cmd, 3)};
}

QuadPts DecodeQuad(const Command& cmd) {
  Expect(cmd, kOpQuad);
  return {At(cmd, 1), At(cmd, 3), At(cmd, 5)};
}

CubicPts DecodeCubic(const Command& cmd) {
  Expect(cmd, kOpCubic);
  return {At(cmd, 1), At(cmd, 3), At(cmd, 5), At(cmd, 7)};
}

}  // namespace qelui::scene
