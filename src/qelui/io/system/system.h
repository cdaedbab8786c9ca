// Window actions (minimise, maximise, move, ...), the op that makes the current clip
// area an action area, and the locale with its text direction.
#ifndef PLOVIK_QELUI_IO_SYSTEM_SYSTEM_H_
#define PLOVIK_QELUI_IO_SYSTEM_SYSTEM_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "qelui/op/op.h"

namespace qelui::system {

// A set of window actions.
struct Action {
  uint32_t value = 0;
  // The set actions' names joined by "|" (Fullscreen, Raise and Center have no name).
  std::string String() const;
  constexpr Action operator|(Action a) const { return {value | a.value}; }
  friend constexpr bool operator==(const Action&, const Action&) = default;
};

inline constexpr Action kActionMinimize{1};
inline constexpr Action kActionMaximize{2};
inline constexpr Action kActionUnmaximize{4};
inline constexpr Action kActionFullscreen{8};
inline constexpr Action kActionRaise{16};
inline constexpr Action kActionCenter{32};
inline constexpr Action kActionClose{64};
inline constexpr Action kActionMove{128};

// Makes the current clip area an area of `Action` (ActionInput, 228, the low byte).
struct ActionInputOp {
  system::Action Action{};
  void Add(op::Ops& o) const;
};

enum class TextAxis : uint8_t { kHorizontal = 0, kVertical = 1 };
enum class TextProgression : uint8_t { kFromOrigin = 0, kTowardOrigin = 1 };

// Bit 0 the axis, bit 1 the progression.
struct TextDirection {
  uint8_t value = 0;
  TextAxis Axis() const { return static_cast<TextAxis>(value & 1); }
  TextProgression Progression() const { return static_cast<TextProgression>((value >> 1) & 1); }
  // "RTL" for right to left, "LTR" for every other value.
  std::string_view String() const { return value == 2 ? "RTL" : "LTR"; }
  friend constexpr bool operator==(const TextDirection&, const TextDirection&) = default;
};

inline constexpr TextDirection kLTR{0};
inline constexpr TextDirection kRTL{2};

struct Locale {
  std::string Language{};
  TextDirection Direction{};
};

}  // namespace qelui::system

#endif  // PLOVIK_QELUI_IO_SYSTEM_SYSTEM_H_
