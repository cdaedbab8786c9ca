// Payload layouts of the host-viewer messages: encoders that build a payload and
// decoders that check and read one. Every multi-byte field is little-endian; floats
// are IEEE 754 single precision. Decoders accept surplus bytes and ignore them, never
// read past the payload, and reject short or inconsistent payloads, non-finite floats
// and out-of-range sizes with fixed error texts (no package prefix).
#ifndef PLOVIK_PROTOCOL_CODEC_H_
#define PLOVIK_PROTOCOL_CODEC_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "protocol/stream.h"

namespace plovik::protocol {

// Codec byte of a frame rectangle.
inline constexpr uint8_t kCodecAV1 = 4;
inline constexpr uint8_t kCodecHEVC = 5;

// Frame flags: the rectangles were encoded as a forced keyframe.
inline constexpr uint8_t kFrameFlagKeyframe = 1;

// Largest frame, display and viewport side accepted from the wire.
inline constexpr uint32_t kMaxDimension = 16384;

// Mouse actions and buttons.
inline constexpr uint8_t kMouseMove = 0;
inline constexpr uint8_t kMousePress = 1;
inline constexpr uint8_t kMouseRelease = 2;
inline constexpr uint8_t kButtonPrimary = 0;
inline constexpr uint8_t kButtonSecondary = 1;
inline constexpr uint8_t kButtonTertiary = 2;

// Key actions.
inline constexpr uint8_t kKeyPress = 0;
inline constexpr uint8_t kKeyRelease = 1;

// Modifier mask bits (Key and Modifiers); the host holds Ctrl for either of the first two.
inline constexpr uint32_t kModCtrl = 1;
inline constexpr uint32_t kModCommand = 2;
inline constexpr uint32_t kModShift = 4;
inline constexpr uint32_t kModAlt = 8;
inline constexpr uint32_t kModSuper = 16;

// Codec capability bits.
inline constexpr uint32_t kCapAV1HardwareDecode = 1;
inline constexpr uint32_t kCapHEVCHardwareDecode = 2;

// Cursor shape codes (the one byte of a Cursor message). Other codes show the arrow.
enum CursorShape : uint8_t {
  kCursorDefault = 0,
  kCursorText = 1,
  kCursorPointer = 2,
  kCursorGrab = 3,
  kCursorGrabbing = 4,
  kCursorCrosshair = 5,
  kCursorNotAllowed = 6,
  kCursorResizeNS = 7,
  kCursorResizeEW = 8,
  kCursorResizeW = 9,
  kCursorResizeE = 10,
  kCursorResizeN = 11,
  kCursorResizeS = 12,
  kCursorResizeNW = 13,
  kCursorResizeNE = 14,
  kCursorResizeSW = 15,
  kCursorResizeSE = 16,
  kCursorHidden = 255,
};

// Limits of the HostProfile fields.
inline constexpr size_t kMaxProfileName = 128;
inline constexpr size_t kMaxProfileOS = 32;
inline constexpr size_t kMaxProfileWallpaper = 32768;

// One encoded rectangle of a frame. `data` is a view: into the received payload after
// `DecodeFrame`, into the encoder's output when building a frame.
struct FrameRect {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t w = 0;
  uint16_t h = 0;
  uint8_t codec = 0;
  std::span<const uint8_t> data;
};

struct Frame {
  int32_t origin_x = 0;
  int32_t origin_y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t flags = 0;
  std::vector<FrameRect> rects;
};

struct Mouse {
  uint8_t action = 0;
  uint8_t button = 0;
  uint8_t absolute = 0;  // 0: fractions of the host's input area; else pixel offsets
  float x = 0;
  float y = 0;
};

struct Key {
  uint8_t action = 0;
  uint32_t mask = 0;
  std::string name;
};

struct Scroll {
  float x = 0;
  float y = 0;
  float dx = 0;  // viewer scroll units; 120 make one wheel step
  float dy = 0;
};

struct DisplayInfo {
  uint32_t pixel_width = 0;
  uint32_t pixel_height = 0;
  uint32_t logical_width = 0;
  uint32_t logical_height = 0;
};

struct Viewport {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct HostProfile {
  std::string name;
  std::string os;
  Bytes wallpaper;  // JPEG thumbnail; empty when none
};

// Frame (type 1): a 20-byte header, then each rectangle's 14-byte header and data.
// At most 65535 rectangles.
Bytes EncodeFrame(int32_t origin_x, int32_t origin_y, uint32_t width, uint32_t height,
                  uint8_t flags, std::span<const FrameRect> rects);
// The rectangles' `data` point into `payload`, which must outlive them. Errors:
// "frame payload too short", "frame rect header truncated", "frame rect data truncated",
// "frame size %dx%d out of range" (a side of 0 or above `kMaxDimension`).
Result<Frame> DecodeFrame(std::span<const uint8_t> payload);

// Mouse (type 2), 11 bytes. Errors: "mouse payload too short",
// "mouse position not finite".
Bytes EncodeMouse(uint8_t action, uint8_t button, uint8_t absolute, float x, float y);
Result<Mouse> DecodeMouse(std::span<const uint8_t> payload);

// Key (type 3): action, mask, 16-bit name length, name. Names longer than 65535 bytes
// are cut at a character boundary. Errors: "key payload too short",
// "key name length mismatch".
Bytes EncodeKey(uint8_t action, uint32_t mask, std::string_view name);
Result<Key> DecodeKey(std::span<const uint8_t> payload);

// Modifiers (type 23): the 32-bit mask. Error: "modifiers payload too short".
Bytes EncodeModifiers(uint32_t mask);
Result<uint32_t> DecodeModifiers(std::span<const uint8_t> payload);

// Text (types 4 and 7): 32-bit length and UTF-8 bytes. Errors: "text payload too short",
// "text length mismatch".
Bytes EncodeText(std::string_view text);
Result<std::string> DecodeText(std::span<const uint8_t> payload);

// Scroll (type 5): four floats. Errors: "scroll payload too short",
// "scroll values not finite".
Bytes EncodeScroll(float x, float y, float dx, float dy);
Result<Scroll> DecodeScroll(std::span<const uint8_t> payload);

// DisplayInfo (type 15): four 32-bit sizes. A zero logical side makes both logical
// values the pixel ones. Errors: "display info payload too short: %d",
// "display info has empty pixel size", "display info %dx%d out of range" (a side above
// `kMaxDimension`).
Bytes EncodeDisplayInfo(uint32_t pixel_width, uint32_t pixel_height, uint32_t logical_width,
                        uint32_t logical_height);
Result<DisplayInfo> DecodeDisplayInfo(std::span<const uint8_t> payload);

// Viewport (type 16): width and height. Errors: "viewport payload too short: %d",
// "viewport has a zero dimension", "viewport %dx%d out of range".
Bytes EncodeViewport(uint32_t width, uint32_t height);
Result<Viewport> DecodeViewport(std::span<const uint8_t> payload);

// CodecCaps (type 21): a 32-bit bit set; a payload under 4 bytes parses as 0.
Bytes EncodeCodecCaps(uint32_t bits);
uint32_t ParseCodecCaps(std::span<const uint8_t> payload);
bool CapsHEVCDecode(uint32_t bits);

// HostProfile (type 25). The name is cut to 128 bytes and the OS name to 32 at a
// character boundary; a wallpaper above 32768 bytes is left out. Errors:
// "host profile too short", "host profile name", "host profile os",
// "host profile wallpaper".
Bytes EncodeHostProfile(std::string_view name, std::string_view os,
                        std::span<const uint8_t> wallpaper);
Result<HostProfile> DecodeHostProfile(std::span<const uint8_t> payload);

// `text` when it has at most `limit` bytes; else its first `limit` bytes, shortened
// until the whole prefix is valid UTF-8 (possibly down to the empty text).
std::string_view ClipUTF8(std::string_view text, size_t limit);
// Whether `text` is valid UTF-8 (no surrogates, overlong forms or values past U+10FFFF).
bool ValidUTF8(std::string_view text);

}  // namespace plovik::protocol

#endif  // PLOVIK_PROTOCOL_CODEC_H_
