/*
 * Encodes and decodes the fixed little-endian payloads of the protocol messages: frames made of
 * rectangles, plus mouse, key, modifiers, text, scroll, display info, viewport, codec capability
 * and host profile payloads. Each Encode sizes its buffer from the fields and writes them at fixed
 * offsets with the Put helpers. The matching Decode reads the same offsets with U16, U32 and F32
 * and checks the length before each read, returning an error rather than reading past the payload.
 * Decoders only require a minimum size, so trailing bytes are ignored. ClipUTF8 and ValidUTF8 keep
 * strings within their length fields without splitting a UTF-8 sequence.
 */
#include "protocol/codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/check.h"

namespace plovik::protocol {
namespace {

// Little-endian stores; the readers below take bytes back in the same order.
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Floats travel as their IEEE-754 bit pattern; NaN and infinity bits survive the round trip, and
// the mouse and scroll decoders reject them.
void PutF32(uint8_t* p, float v) {
  PutU32(p, std::bit_cast<uint32_t>(v));
}

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened to uint32_t before shifting, so p[3] << 24 is done in unsigned arithmetic
// rather than in int.
uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
float F32(const uint8_t* p) {
  return std::bit_cast<float>(U32(p));
}

// Frame header layout: origin x and y (signed) and width and height as u32 at offsets 0, 4, 8 and
// 12, flags at 16, rect count as u16 at 17, and a zero byte at 19.
constexpr size_t kFrameHeader = 20;
// Rect header layout: x, y, w and h as u16 at offsets 0 to 7, codec at 8, a zero byte at 9, and
// the data length as u32 at 10.
constexpr size_t kRectHeader = 14;

// Zero and anything above kMaxDimension are out of range.
bool SideInRange(uint32_t v) {
  return v >= 1 && v <= kMaxDimension;
}

}  // namespace

Bytes EncodeFrame(int32_t origin_x, int32_t origin_y, uint32_t width, uint32_t height,
                  uint8_t flags, std::span<const FrameRect> rects) {
  // The rect count must fit its u16 field, so it is checked instead of being truncated.
  PLOVIK_CHECK(rects.size() <= 0xFFFF, "protocol: more than 65535 frame rects");
  size_t total = kFrameHeader;
  // Sizing first allows a single allocation. For example, two rects with 100 and 0 data bytes give
  // 20 + 114 + 14 = 148 bytes.
  for (const FrameRect& r : rects)
    total += kRectHeader + r.data.size();
  Bytes out(total);
  uint8_t* p = out.data();
  // Signed origins are stored as their two's-complement bits and cast back on decode.
  PutU32(p, static_cast<uint32_t>(origin_x));
  PutU32(p + 4, static_cast<uint32_t>(origin_y));
  PutU32(p + 8, width);
  PutU32(p + 12, height);
  p[16] = flags;
  PutU16(p + 17, static_cast<uint16_t>(rects.size()));
  p[19] = 0;
  p += kFrameHeader;
  for (const FrameRect& r : rects) {
    PLOVIK_CHECK(r.data.size() <= 0xFFFFFFFFu, "protocol: frame rect data above 4 GiB");
    PutU16(p, r.x);
    PutU16(p + 2, r.y);
    PutU16(p + 4, r.w);
    PutU16(p + 6, r.h);
    p[8] = r.codec;
    p[9] = 0;
    PutU32(p + 10, static_cast<uint32_t>(r.data.size()));
    if (!r.data.empty()) std::memcpy(p + kRectHeader, r.data.data(), r.data.size());
    p += kRectHeader + r.data.size();
  }
  return out;
}

Result<Frame> DecodeFrame(std::span<const uint8_t> payload) {
  if (payload.size() < kFrameHeader) return Errorf("frame payload too short");
  const uint8_t* p = payload.data();
  Frame f;
  f.origin_x = static_cast<int32_t>(U32(p));
  f.origin_y = static_cast<int32_t>(U32(p + 4));
  f.width = U32(p + 8);
  f.height = U32(p + 12);
  f.flags = p[16];
  const uint16_t count = U16(p + 17);
  // Width and height are validated before any rect is read.
  if (!SideInRange(f.width) || !SideInRange(f.height)) {
    return Errorf("frame size {}x{} out of range", f.width, f.height);
  }
  // Each announced rectangle needs at least its header, so a hostile count cannot
  // reserve more than the payload can hold.
  f.rects.reserve(std::min<size_t>(count, (payload.size() - kFrameHeader) / kRectHeader));
  size_t off = kFrameHeader;
  for (uint16_t i = 0; i < count; i++) {
    // off never exceeds payload.size(), so this subtraction and the one below cannot wrap.
    if (payload.size() - off < kRectHeader) return Errorf("frame rect header truncated");
    const uint8_t* r = payload.data() + off;
    FrameRect rect;
    rect.x = U16(r);
    rect.y = U16(r + 2);
    rect.w = U16(r + 4);
    rect.h = U16(r + 6);
    rect.codec = r[8];
    const uint32_t n = U32(r + 10);
    off += kRectHeader;
    if (payload.size() - off < n) return Errorf("frame rect data truncated");
    rect.data = payload.subspan(off, n);
    off += n;
    f.rects.push_back(rect);
  }
  return f;
}

// Eleven bytes: action, button and absolute at offsets 0 to 2, then x and y as floats at 3 and 7.
Bytes EncodeMouse(uint8_t action, uint8_t button, uint8_t absolute, float x, float y) {
  Bytes out(11);
  out[0] = action;
  out[1] = button;
  out[2] = absolute;
  PutF32(out.data() + 3, x);
  PutF32(out.data() + 7, y);
  return out;
}

Result<Mouse> DecodeMouse(std::span<const uint8_t> payload) {
  if (payload.size() < 11) return Errorf("mouse payload too short");
  Mouse m;
  m.action = payload[0];
  m.button = payload[1];
  m.absolute = payload[2];
  m.x = F32(payload.data() + 3);
  m.y = F32(payload.data() + 7);
  // NaN or infinite coordinates are rejected.
  if (!std::isfinite(m.x) || !std::isfinite(m.y)) return Errorf("mouse position not finite");
  return m;
}

Bytes EncodeKey(uint8_t action, uint32_t mask, std::string_view name) {
  // Clipping to 65535 bytes at a UTF-8 boundary keeps the length in its u16 field. Layout: action,
  // mask as u32 at 1, name length as u16 at 5, name from 7.
  name = ClipUTF8(name, 0xFFFF);
  Bytes out(7 + name.size());
  out[0] = action;
  PutU32(out.data() + 1, mask);
  PutU16(out.data() + 5, static_cast<uint16_t>(name.size()));
  if (!name.empty()) std::memcpy(out.data() + 7, name.data(), name.size());
  return out;
}

Result<Key> DecodeKey(std::span<const uint8_t> payload) {
  if (payload.size() < 7) return Errorf("key payload too short");
  const uint16_t n = U16(payload.data() + 5);
  // The payload holds at least 7 bytes here, so the subtraction cannot wrap; bytes after the name
  // are ignored.
  if (payload.size() - 7 < n) return Errorf("key name length mismatch");
  Key k;
  k.action = payload[0];
  k.mask = U32(payload.data() + 1);
  k.name.assign(reinterpret_cast<const char*>(payload.data() + 7), n);
  return k;
}

Bytes EncodeModifiers(uint32_t mask) {
  Bytes out(4);
  PutU32(out.data(), mask);
  return out;
}

Result<uint32_t> DecodeModifiers(std::span<const uint8_t> payload) {
  if (payload.size() < 4) return Errorf("modifiers payload too short");
  return U32(payload.data());
}

Bytes EncodeText(std::string_view text) {
  // The length prefix is a u32, so the text must fit in 32 bits.
  PLOVIK_CHECK(text.size() <= 0xFFFFFFFFu, "protocol: text above 4 GiB");
  Bytes out(4 + text.size());
  PutU32(out.data(), static_cast<uint32_t>(text.size()));
  if (!text.empty()) std::memcpy(out.data() + 4, text.data(), text.size());
  return out;
}

Result<std::string> DecodeText(std::span<const uint8_t> payload) {
  if (payload.size() < 4) return Errorf("text payload too short");
  const uint32_t n = U32(payload.data());
  if (payload.size() - 4 < n) return Errorf("text length mismatch");
  return std::string(reinterpret_cast<const char*>(payload.data() + 4), n);
}

// Four floats: position x and y, then the deltas dx and dy.
Bytes EncodeScroll(float x, float y, float dx, float dy) {
  Bytes out(16);
  PutF32(out.data(), x);
  PutF32(out.data() + 4, y);
  PutF32(out.data() + 8, dx);
  PutF32(out.data() + 12, dy);
  return out;
}

Result<Scroll> DecodeScroll(std::span<const uint8_t> payload) {
  if (payload.size() < 16) return Errorf("scroll payload too short");
  Scroll s{F32(payload.data()), F32(payload.data() + 4), F32(payload.data() + 8),
           F32(payload.data() + 12)};
  if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.dx) || !std::isfinite(s.dy)) {
    return Errorf("scroll values not finite");
  }
  return s;
}

Bytes EncodeDisplayInfo(uint32_t pixel_width, uint32_t pixel_height, uint32_t logical_width,
                        uint32_t logical_height) {
  Bytes out(16);
  PutU32(out.data(), pixel_width);
  PutU32(out.data() + 4, pixel_height);
  PutU32(out.data() + 8, logical_width);
  PutU32(out.data() + 12, logical_height);
  return out;
}

Result<DisplayInfo> DecodeDisplayInfo(std::span<const uint8_t> payload) {
  if (payload.size() < 16) return Errorf("display info payload too short: {}", payload.size());
  // Layout: pixel width, pixel height, logical width and logical height, each as u32.
  DisplayInfo d{U32(payload.data()), U32(payload.data() + 4), U32(payload.data() + 8),
                U32(payload.data() + 12)};
  if (d.pixel_width == 0 || d.pixel_height == 0) {
    return Errorf("display info has empty pixel size");
  }
  // If either logical field is zero, both fall back to the pixel size; 2560x1440 pixels with
  // logical 0x900 decodes as logical 2560x1440. The range checks below run on these final values.
  if (d.logical_width == 0 || d.logical_height == 0) {
    d.logical_width = d.pixel_width;
    d.logical_height = d.pixel_height;
  }
  if (d.pixel_width > kMaxDimension || d.pixel_height > kMaxDimension) {
    return Errorf("display info {}x{} out of range", d.pixel_width, d.pixel_height);
  }
  if (d.logical_width > kMaxDimension || d.logical_height > kMaxDimension) {
    return Errorf("display info {}x{} out of range", d.logical_width, d.logical_height);
  }
  return d;
}

Bytes EncodeViewport(uint32_t width, uint32_t height) {
  Bytes out(8);
  PutU32(out.data(), width);
  PutU32(out.data() + 4, height);
  return out;
}

Result<Viewport> DecodeViewport(std::span<const uint8_t> payload) {
  if (payload.size() < 8) return Errorf("viewport payload too short: {}", payload.size());
  Viewport v{U32(payload.data()), U32(payload.data() + 4)};
  if (v.width == 0 || v.height == 0) return Errorf("viewport has a zero dimension");
  if (v.width > kMaxDimension || v.height > kMaxDimension) {
    return Errorf("viewport {}x{} out of range", v.width, v.height);
  }
  return v;
}

Bytes EncodeCodecCaps(uint32_t bits) {
  Bytes out(4);
  PutU32(out.data(), bits);
  return out;
}

// A payload shorter than 4 bytes yields 0, meaning no capabilities, instead of an error.
uint32_t ParseCodecCaps(std::span<const uint8_t> payload) {
  return payload.size() < 4 ? 0 : U32(payload.data());
}

bool CapsHEVCDecode(uint32_t bits) {
  return (bits & kCapHEVCHardwareDecode) != 0;
}

// Layout: name length as u16, name, os length as u8, os, wallpaper length as u32, wallpaper; 7
// bytes when all are empty.
Bytes EncodeHostProfile(std::string_view name, std::string_view os,
                        std::span<const uint8_t> wallpaper) {
  name = ClipUTF8(name, kMaxProfileName);
  os = ClipUTF8(os, kMaxProfileOS);
  // A wallpaper over the limit is dropped entirely rather than clipped.
  if (wallpaper.size() > kMaxProfileWallpaper) wallpaper = {};
  Bytes out(7 + name.size() + os.size() + wallpaper.size());
  uint8_t* p = out.data();
  PutU16(p, static_cast<uint16_t>(name.size()));
  std::memcpy(p + 2, name.data(), name.size());
  p += 2 + name.size();
  p[0] = static_cast<uint8_t>(os.size());
  std::memcpy(p + 1, os.data(), os.size());
  p += 1 + os.size();
  PutU32(p, static_cast<uint32_t>(wallpaper.size()));
  if (!wallpaper.empty()) std::memcpy(p + 4, wallpaper.data(), wallpaper.size());
  return out;
}

Result<HostProfile> DecodeHostProfile(std::span<const uint8_t> payload) {
  if (payload.size() < 7) return Errorf("host profile too short");
  const uint8_t* p = payload.data();
  const size_t size = payload.size();
  const size_t n = U16(p);
  // Each check also covers the following length field; here the name plus the os length byte must
  // fit. A minimal 7-byte payload with all lengths zero passes: 5 >= 1, then 4 >= 4 at os_at 2,
  // then 0 >= 0 at wall_at 3.
  if (n > kMaxProfileName || size - 2 < n + 1) return Errorf("host profile name");
  const size_t os_at = 2 + n;
  const size_t m = p[os_at];
  // The os text plus the four-byte wallpaper length must fit after the os length byte.
  if (m > kMaxProfileOS || size - os_at - 1 < m + 4) return Errorf("host profile os");
  const size_t wall_at = os_at + 1 + m;
  const size_t w = U32(p + wall_at);
  if (w > kMaxProfileWallpaper || size - wall_at - 4 < w) return Errorf("host profile wallpaper");
  HostProfile hp;
  hp.name.assign(reinterpret_cast<const char*>(p + 2), n);
  hp.os.assign(reinterpret_cast<const char*>(p + os_at + 1), m);
  hp.wallpaper.assign(p + wall_at + 4, p + wall_at + 4 + w);
  return hp;
}

// Text within the limit is returned unchanged, even if it is not valid UTF-8.
std::string_view ClipUTF8(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  text = text.substr(0, limit);
  // Each pass revalidates the whole prefix, so the bytes of a cut sequence are dropped one at a
  // time; an invalid byte earlier in the text makes the loop trim all the way to empty.
  while (!text.empty() && !ValidUTF8(text))
    text.remove_suffix(1);
  return text;
}

bool ValidUTF8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t len;
    uint32_t cp;
    // Lead bytes C2 to DF, E0 to EF and F0 to F4 start 2-, 3- and 4-byte sequences. Any other byte
    // at or above 0x80 fails, including C0, C1 and F5 and up.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; k++) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong 3- and 4-byte forms and code points above U+10FFFF fail; for example, E0 80 80
    // decodes to 0 and is rejected.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    // UTF-16 surrogates are rejected; for example, ED A0 80 decodes to U+D800.
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

}  // namespace plovik::protocol
