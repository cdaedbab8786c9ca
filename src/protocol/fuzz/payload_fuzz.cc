// Fuzzes one payload decoder, chosen at build time by PLOVIK_FUZZ_MSG_TYPE. Whatever
// decodes must survive encode and decode again unchanged.
#include <cstdint>
#include <cstring>
#include <span>

#include "protocol/codec.h"
#include "protocol/framing.h"

namespace plovik::protocol {
namespace {

// Traps rather than returning an error, so the fuzzer records the input as a crash.
void Require(bool ok) {
  if (!ok) __builtin_trap();
}

// The encoder's output must equal the bytes the decoder consumed.
void RequirePrefix(const Bytes& enc, std::span<const uint8_t> in) {
  // A decoder may stop before the end of the input, so only the first enc.size() bytes are
  // compared. The size test runs first, so memcmp never reads past the input.
  Require(enc.size() <= in.size() && std::memcmp(enc.data(), in.data(), enc.size()) == 0);
}

// Compares two frames rectangle by rectangle, including each rectangle's data bytes.
bool SameRects(const Frame& a, const Frame& b) {
  if (a.rects.size() != b.rects.size()) return false;
  for (size_t i = 0; i < a.rects.size(); i++) {
    const FrameRect& x = a.rects[i];
    const FrameRect& y = b.rects[i];
    if (x.x != y.x || x.y != y.y || x.w != y.w || x.h != y.h || x.codec != y.codec) return false;
    if (x.data.size() != y.data.size()) return false;
    // memcmp is skipped when the data is empty, since the data pointers of empty buffers carry no
    // bytes.
    if (!x.data.empty() && std::memcmp(x.data.data(), y.data.data(), x.data.size()) != 0) {
      return false;
    }
  }
  return true;
}

void FuzzOne(std::span<const uint8_t> in) {
  // PLOVIK_FUZZ_MSG_TYPE is fixed when the fuzzer is built, so each binary exercises exactly one
  // case. Any type without a case traps.
  switch (PLOVIK_FUZZ_MSG_TYPE) {
    // Frames are checked by decoding the re-encoded bytes and comparing fields, not by byte
    // prefix.
    case kMsgFrame: {
      auto f = DecodeFrame(in);
      if (!f) return;
      Bytes enc = EncodeFrame(f->origin_x, f->origin_y, f->width, f->height, f->flags, f->rects);
      auto g = DecodeFrame(enc);
      Require(g && g->origin_x == f->origin_x && g->origin_y == f->origin_y &&
              g->width == f->width && g->height == f->height && g->flags == f->flags &&
              SameRects(*f, *g));
      return;
    }
    case kMsgMouse: {
      auto m = DecodeMouse(in);
      if (m) RequirePrefix(EncodeMouse(m->action, m->button, m->absolute, m->x, m->y), in);
      return;
    }
    case kMsgKey: {
      auto k = DecodeKey(in);
      if (k) RequirePrefix(EncodeKey(k->action, k->mask, k->name), in);
      return;
    }
    case kMsgText: {
      auto t = DecodeText(in);
      if (t) RequirePrefix(EncodeText(*t), in);
      return;
    }
    case kMsgScroll: {
      auto s = DecodeScroll(in);
      if (s) RequirePrefix(EncodeScroll(s->x, s->y, s->dx, s->dy), in);
      return;
    }
    // Display info is checked field by field after a second decode, not by byte prefix.
    case kMsgDisplayInfo: {
      auto d = DecodeDisplayInfo(in);
      if (!d) return;
      auto e = DecodeDisplayInfo(
          EncodeDisplayInfo(d->pixel_width, d->pixel_height, d->logical_width, d->logical_height));
      Require(e && e->pixel_width == d->pixel_width && e->pixel_height == d->pixel_height &&
              e->logical_width == d->logical_width && e->logical_height == d->logical_height);
      return;
    }
    case kMsgViewport: {
      auto v = DecodeViewport(in);
      if (v) RequirePrefix(EncodeViewport(v->width, v->height), in);
      return;
    }
    case kMsgCodecCaps: {
      // ParseCodecCaps yields a bit set for any input, so only the bits have to survive encoding
      // and parsing again.
      const uint32_t bits = ParseCodecCaps(in);
      Require(ParseCodecCaps(EncodeCodecCaps(bits)) == bits);
      return;
    }
    case kMsgModifiers: {
      auto m = DecodeModifiers(in);
      if (m) RequirePrefix(EncodeModifiers(*m), in);
      return;
    }
    case kMsgHostProfile: {
      auto hp = DecodeHostProfile(in);
      if (!hp) return;
      Bytes enc = EncodeHostProfile(hp->name, hp->os, hp->wallpaper);
      // Names that are not valid UTF-8 may be cut on the way out; the rest is exact.
      if (ValidUTF8(hp->name) && ValidUTF8(hp->os)) RequirePrefix(enc, in);
      // Whether or not the names are valid UTF-8, the re-encoded profile must always decode.
      Require(DecodeHostProfile(enc).has_value());
      return;
    }
    default:
      __builtin_trap();
  }
}

}  // namespace
}  // namespace plovik::protocol

// This is the libFuzzer entry point. It always returns 0, so failures surface only through the
// traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plovik::protocol::FuzzOne(std::span<const uint8_t>(data, size));
  return 0;
}
