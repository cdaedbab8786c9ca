// Path segment commands: nine 32-bit words, word 0 the tag (1 line, 2 quadratic,
// 3 cubic, 11 gap), the others f32 coordinates. Paths carry them in 40-byte records
// behind their contour number.
#ifndef PLOVIK_QELUI_INTERNAL_SCENE_SCENE_H_
#define PLOVIK_QELUI_INTERNAL_SCENE_SCENE_H_

#include <array>
#include <cstdint>

#include "qelui/f32/f32.h"

namespace qelui::scene {

using Command = std::array<uint32_t, 9>;

inline constexpr uint32_t kOpLine = 1;
inline constexpr uint32_t kOpQuad = 2;
inline constexpr uint32_t kOpCubic = 3;
inline constexpr uint32_t kOpGap = 11;

// Bytes of one command and of one path record (contour number and command).
inline constexpr int kCommandSize = 36;
inline constexpr int kRecordSize = 40;

Command Line(f32::Point from, f32::Point to);
Command Gap(f32::Point from, f32::Point to);
Command Quad(f32::Point from, f32::Point ctrl, f32::Point to);
Command Cubic(f32::Point from, f32::Point ctrl0, f32::Point ctrl1, f32::Point to);

struct LinePts {
  f32::Point from{}, to{};
};
struct QuadPts {
  f32::Point from{}, ctrl{}, to{};
};
struct CubicPts {
  f32::Point from{}, ctrl0{}, ctrl1{}, to{};
};

// The decoders stop the program with "invalid command" when the tag does not match.
LinePts DecodeLine(const Command& cmd);
LinePts DecodeGap(const Command& cmd);
QuadPts DecodeQuad(const Command& cmd);
CubicPts DecodeCubic(const Command& cmd);

}  // namespace qelui::scene

#endif  // PLOVIK_QELUI_INTERNAL_SCENE_SCENE_H_
