/*
 * Tests the payload codecs by encoding values, checking chosen bytes of the little-endian layouts,
 * decoding them back and comparing fields. Error cases compare the exact error text through `Err`,
 * mostly by truncating a valid encoding or overwriting one of its length or size fields so that a
 * specific check in the decoder fails. The UTF-8 helpers that the key and host-profile encoders
 * rely on are checked at the end.
 */
#include "protocol/codec.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/text.h"

namespace plovik::protocol {
namespace {

// Appends each value as four little-endian bytes, in order; e.g. {5} gives {5, 0, 0, 0}. Used both
// to compare header fields and to patch sizes into payloads.
Bytes U32s(std::initializer_list<uint32_t> vals) {
  Bytes out;
  for (uint32_t v : vals) {
    for (int i = 0; i < 4; i++)
      out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return out;
}

// An empty string means the decode succeeded, so a table entry of "" expects success.
std::string Err(const auto& result) {
  return result ? "" : result.error().message();
}

TEST(EncodeFrame, OneRectangleLayout) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const FrameRect rect{16, 32, 1920, 1080, kCodecAV1, data};
  Bytes p = EncodeFrame(-5, 7, 1920, 1080, kFrameFlagKeyframe, {&rect, 1});
  // 44 = 20-byte frame header + 14-byte rectangle header + 10 data bytes.
  ASSERT_EQ(p.size(), 44u);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 4), U32s({static_cast<uint32_t>(-5)}));
  // Byte 16 is the flags, bytes 17..18 the 16-bit rectangle count (1 here), and byte 19 is 0.
  EXPECT_EQ(p[16], 1);
  EXPECT_EQ(p[17], 1);
  EXPECT_EQ(p[18], 0);
  EXPECT_EQ(p[19], 0);
  // The rectangle header starts at 20; its codec byte follows the four 16-bit fields x, y, w and
  // h.
  EXPECT_EQ(p[20 + 8], kCodecAV1);
  // Data starts at 20 + 14 = 34.
  EXPECT_EQ(Bytes(p.begin() + 34, p.end()), data);

  Result<Frame> f = DecodeFrame(p);
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(f->origin_x, -5);
  EXPECT_EQ(f->origin_y, 7);
  EXPECT_EQ(f->width, 1920u);
  EXPECT_EQ(f->height, 1080u);
  EXPECT_EQ(f->flags, kFrameFlagKeyframe);
  ASSERT_EQ(f->rects.size(), 1u);
  const FrameRect& r = f->rects[0];
  EXPECT_EQ(r.x, 16);
  EXPECT_EQ(r.y, 32);
  EXPECT_EQ(r.w, 1920);
  EXPECT_EQ(r.h, 1080);
  EXPECT_EQ(r.codec, kCodecAV1);
  // The bitstream is a view into the payload, not a copy.
  EXPECT_EQ(r.data.data(), p.data() + 34);
  EXPECT_EQ(r.data.size(), 10u);
}

TEST(DecodeFrame, ThreeHundredRectanglesRoundTrip) {
  std::vector<Bytes> datas;
  std::vector<FrameRect> rects;
  for (int i = 0; i < 300; i++)
    datas.push_back(Bytes(static_cast<size_t>(i % 17), uint8_t(i)));
  for (int i = 0; i < 300; i++) {
    rects.push_back(
        {uint16_t(i), uint16_t(2 * i), 8, 8, uint8_t(i % 2 ? kCodecHEVC : kCodecAV1), datas[i]});
  }
  Bytes p = EncodeFrame(0, 0, 640, 480, 0, rects);
  // 300 = 0x012C, so the count's low byte is 44 and its high byte is 1.
  EXPECT_EQ(p[17], 44);
  EXPECT_EQ(p[18], 1);
  Result<Frame> f = DecodeFrame(p);
  ASSERT_TRUE(f.has_value()) << f.error().message();
  ASSERT_EQ(f->rects.size(), 300u);
  for (int i = 0; i < 300; i++) {
    EXPECT_EQ(f->rects[i].x, i);
    EXPECT_EQ(f->rects[i].y, 2 * i);
    EXPECT_EQ(f->rects[i].codec, rects[i].codec);
    EXPECT_EQ(Bytes(f->rects[i].data.begin(), f->rects[i].data.end()), datas[i]);
  }
}

TEST(DecodeFrame, RejectsShortAndInconsistentPayloads) {
  const Bytes d1 = {1, 2, 3}, d2 = {4, 5, 6, 7};
  const FrameRect two[] = {{0, 0, 8, 8, kCodecAV1, d1}, {8, 0, 8, 8, kCodecAV1, d2}};
  Bytes full = EncodeFrame(0, 0, 16, 8, 0, two);
  // End of the first rectangle: 20-byte header + 14-byte rectangle header + 3 data bytes = 37.
  const size_t first_end = 20 + 14 + 3;
  struct Case {
    const char* name;
    Bytes payload;
    const char* want;
  };
  auto resized = [](Bytes p, size_t n) {
    p.resize(n);
    return p;
  };
  auto with_size = [&](uint32_t w, uint32_t h) {
    Bytes p = full;
    Bytes s = U32s({w, h});
    // Bytes 8..15 hold width then height, so this rewrites only the frame size.
    std::copy(s.begin(), s.end(), p.begin() + 8);
    return p;
  };
  // "second header cut" leaves 13 of the 14 header bytes, "second data cut" drops the last of d2's
  // 4 bytes, and 16385 is one above `kMaxDimension`.
  const Case cases[] = {
      {"under 20 bytes", resized(full, 19), "frame payload too short"},
      {"second header missing", resized(full, first_end), "frame rect header truncated"},
      {"second header cut", resized(full, first_end + 13), "frame rect header truncated"},
      {"second data cut", resized(full, full.size() - 1), "frame rect data truncated"},
      {"zero width", with_size(0, 8), "frame size 0x8 out of range"},
      {"too tall", with_size(16, 16385), "frame size 16x16385 out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Err(DecodeFrame(c.payload)), c.want);
  }
  // Surplus bytes after the announced rectangles are ignored; a count of 0 is fine.
  Bytes extra = full;
  extra.push_back(0xEE);
  EXPECT_EQ(DecodeFrame(extra)->rects.size(), 2u);
  // An empty rectangle span encodes a count of 0, which decodes to no rectangles rather than an
  // error.
  EXPECT_TRUE(DecodeFrame(EncodeFrame(0, 0, 1, 1, 0, {}))->rects.empty());
}

TEST(DecodeMouse, RoundTripsAndRejectsShortOrNonFinite) {
  Bytes p = EncodeMouse(kMousePress, kButtonTertiary, 1, 0.25f, 1.5f);
  ASSERT_EQ(p.size(), 11u);
  // 11 bytes = action, button, absolute flag, then two 4-byte floats; 1 and 2 are `kMousePress`
  // and `kButtonTertiary`.
  EXPECT_EQ((Bytes{p[0], p[1], p[2]}), (Bytes{1, 2, 1}));
  Result<Mouse> m = DecodeMouse(p);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->action, kMousePress);
  EXPECT_EQ(m->button, kButtonTertiary);
  EXPECT_EQ(m->absolute, 1);
  EXPECT_EQ(m->x, 0.25f);
  EXPECT_EQ(m->y, 1.5f);

  // One byte short of the 11-byte layout.
  EXPECT_EQ(Err(DecodeMouse(Bytes(10))), "mouse payload too short");
  for (float bad :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(Err(DecodeMouse(EncodeMouse(0, 0, 0, bad, 0))), "mouse position not finite");
    // Checking x and y separately, with -bad, covers both coordinates and negative infinity.
    EXPECT_EQ(Err(DecodeMouse(EncodeMouse(0, 0, 0, 0, -bad))), "mouse position not finite");
  }
}

TEST(DecodeKey, UsesTheAnnouncedNameLength) {
  Result<Key> k = DecodeKey(EncodeKey(kKeyRelease, kModCtrl | kModShift, "ShowDesktop"));
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->action, kKeyRelease);
  // 5 = `kModCtrl` (1) | `kModShift` (4).
  EXPECT_EQ(k->mask, 5u);
  EXPECT_EQ(k->name, "ShowDesktop");

  Bytes p = EncodeKey(0, 0, "abcdefg");
  // Bytes 0..4 are action and mask, 5..6 the name length, and the name follows from 7; the decoder
  // takes the announced prefix and ignores the two surplus bytes.
  p[5] = 5;  // says 5, carries 7
  EXPECT_EQ(DecodeKey(p)->name, "abcde");
  p.resize(7 + 4);  // says 5, carries 4
  // 7 + 4 carries four name bytes against an announced 5, which is a mismatch rather than a short
  // payload.
  EXPECT_EQ(Err(DecodeKey(p)), "key name length mismatch");
  // Six bytes cannot hold the 7-byte fixed part (action, mask, name length).
  EXPECT_EQ(Err(DecodeKey(Bytes(6))), "key payload too short");
}

TEST(DecodeText, RoundTripsAndChecksTheLength) {
  // Multi-byte UTF-8 and the empty text both survive the 32-bit length prefix.
  EXPECT_EQ(*DecodeText(EncodeText("剪贴板 text")), "剪贴板 text");
  EXPECT_EQ(*DecodeText(EncodeText("")), "");
  Bytes p = EncodeText("hello");
  p.pop_back();
  // The length field still says 5 while only 4 bytes follow.
  EXPECT_EQ(Err(DecodeText(p)), "text length mismatch");
  EXPECT_EQ(Err(DecodeText(Bytes(3))), "text payload too short");
}

TEST(DecodeScroll, RoundTripsAndRejectsShortOrNonFinite) {
  Result<Scroll> s = DecodeScroll(EncodeScroll(0.5f, 0.75f, -120, 240));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->x, 0.5f);
  EXPECT_EQ(s->y, 0.75f);
  EXPECT_EQ(s->dx, -120);
  EXPECT_EQ(s->dy, 240);
  // Four floats need 16 bytes.
  EXPECT_EQ(Err(DecodeScroll(Bytes(15))), "scroll payload too short");
  EXPECT_EQ(Err(DecodeScroll(EncodeScroll(0, 0, 0, std::numeric_limits<float>::infinity()))),
            "scroll values not finite");
}

TEST(DecodeDisplayInfo, FillsMissingLogicalSizeAndChecksRanges) {
  // A zero logical side makes both logical values the pixel ones.
  Result<DisplayInfo> d = DecodeDisplayInfo(EncodeDisplayInfo(1920, 1080, 0, 0));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->logical_width, 1920u);
  EXPECT_EQ(d->logical_height, 1080u);
  d = DecodeDisplayInfo(EncodeDisplayInfo(3840, 2160, 1920, 1080));
  EXPECT_EQ(d->logical_width, 1920u);

  // The error text carries the received byte count.
  EXPECT_EQ(Err(DecodeDisplayInfo(Bytes(15))), "display info payload too short: 15");
  EXPECT_EQ(Err(DecodeDisplayInfo(EncodeDisplayInfo(0, 1080, 1, 1))),
            "display info has empty pixel size");
  // Both the pixel and the logical sides are range-checked: 20000 and 70000 are above 16384.
  EXPECT_EQ(Err(DecodeDisplayInfo(EncodeDisplayInfo(20000, 1080, 0, 0))),
            "display info 20000x1080 out of range");
  EXPECT_EQ(Err(DecodeDisplayInfo(EncodeDisplayInfo(1920, 1080, 1920, 70000))),
            "display info 1920x70000 out of range");
}

TEST(DecodeViewport, ChecksZeroAndRange) {
  // 16384 is `kMaxDimension` itself, so the bound is inclusive.
  Result<Viewport> v = DecodeViewport(EncodeViewport(16384, 16384));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->width, 16384u);
  EXPECT_EQ(Err(DecodeViewport(EncodeViewport(16385, 10))), "viewport 16385x10 out of range");
  EXPECT_EQ(Err(DecodeViewport(EncodeViewport(0, 10))), "viewport has a zero dimension");
  EXPECT_EQ(Err(DecodeViewport(Bytes(7))), "viewport payload too short: 7");
}

TEST(DecodeModifiers, ReadsTheMask) {
  // 24 = `kModAlt` (8) | `kModSuper` (16).
  EXPECT_EQ(*DecodeModifiers(EncodeModifiers(kModAlt | kModSuper)), 24u);
  EXPECT_EQ(Err(DecodeModifiers(Bytes(3))), "modifiers payload too short");
}

TEST(ParseCodecCaps, ShortPayloadIsZero) {
  // Two bytes are under 4, so this parses as 0 rather than failing.
  EXPECT_EQ(ParseCodecCaps(Bytes{2, 0}), 0u);
  EXPECT_EQ(ParseCodecCaps(EncodeCodecCaps(3)), 3u);
  EXPECT_TRUE(CapsHEVCDecode(kCapHEVCHardwareDecode));
  // Only the `kCapHEVCHardwareDecode` bit (2) selects HEVC decode.
  EXPECT_FALSE(CapsHEVCDecode(kCapAV1HardwareDecode));
}

TEST(EncodeHostProfile, ClipsNamesAndDropsOversizedWallpaper) {
  // 127 ASCII bytes, then one three-byte character at bytes 127..129.
  std::string name(127, 'n');
  name += "界";
  ASSERT_EQ(name.size(), 130u);
  Bytes wallpaper(40000, 0xFF);
  // The 40-byte OS name is cut to 32, and the 40000-byte wallpaper, above 32768, is left out.
  Bytes p = EncodeHostProfile(name, std::string(40, 'o'), wallpaper);
  Result<HostProfile> hp = DecodeHostProfile(p);
  ASSERT_TRUE(hp.has_value()) << hp.error().message();
  // Cutting at 128 would split the three-byte character, so the name stops at 127.
  EXPECT_EQ(hp->name, std::string(127, 'n'));
  EXPECT_EQ(hp->os, std::string(32, 'o'));
  EXPECT_TRUE(hp->wallpaper.empty());
  // 7 = 2-byte name length + 1-byte OS length + 4-byte wallpaper length, followed by 127 + 32 text
  // bytes and no wallpaper.
  EXPECT_EQ(p.size(), 7u + 127 + 32);

  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  hp = DecodeHostProfile(EncodeHostProfile("工作站", "linux", jpeg));
  ASSERT_TRUE(hp.has_value());
  EXPECT_EQ(hp->name, "工作站");
  EXPECT_EQ(hp->os, "linux");
  EXPECT_EQ(hp->wallpaper, jpeg);
}

TEST(DecodeHostProfile, RejectsEachBadField) {
  // Builds a profile whose length fields (n, m, w) and actual byte counts can disagree, so each
  // decoder check can be hit on its own.
  auto profile = [](uint16_t n, size_t name_bytes, uint8_t m, size_t os_bytes, uint32_t w,
                    size_t wall_bytes) {
    Bytes p = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    p.resize(p.size() + name_bytes, 'a');
    p.push_back(m);
    p.resize(p.size() + os_bytes, 'b');
    Bytes wl = U32s({w});
    p.insert(p.end(), wl.begin(), wl.end());
    p.resize(p.size() + wall_bytes, 'c');
    return p;
  };
  struct Case {
    const char* name;
    Bytes payload;
    const char* want;
  };
  // 15 bytes; dropping the last one leaves the 4-byte wallpaper length after the OS name
  // incomplete, which the decoder reports as an OS error.
  Bytes cut_os = profile(3, 3, 5, 5, 0, 0);
  cut_os.resize(cut_os.size() - 1);
  // "six bytes" is under the 7 fixed bytes; "all limits" expects success, so 128, 32 and 32768 are
  // all inclusive.
  const Case cases[] = {
      {"six bytes", Bytes(6), "host profile too short"},
      {"name above 128", profile(129, 129, 0, 0, 0, 0), "host profile name"},
      {"name cut", profile(20, 3, 0, 0, 0, 0), "host profile name"},
      {"os above 32", profile(3, 3, 33, 33, 0, 0), "host profile os"},
      {"os cut into the wallpaper length", cut_os, "host profile os"},
      {"wallpaper above 32768", profile(3, 3, 5, 5, 32769, 32769), "host profile wallpaper"},
      {"wallpaper cut", profile(3, 3, 5, 5, 10, 9), "host profile wallpaper"},
      {"all limits", profile(128, 128, 32, 32, 32768, 32768), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Err(DecodeHostProfile(c.payload)), c.want);
  }
}

TEST(ClipUTF8, CutsAtACharacterBoundary) {
  struct Case {
    std::string text;
    size_t limit;
    std::string want;
  };
  // "a界" with limit 3 gives "a" because the character occupies bytes 1..3; text within the limit
  // comes back unchanged even when invalid.
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a界", 3, "a"},
      {"a界", 4, "a界"},
      {"\xff"
       "abc",
       2, ""},              // invalid from the start: nothing valid is left
      {"\xff", 5, "\xff"},  // short enough: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ClipUTF8(c.text, c.limit), c.want);
  }
  EXPECT_TRUE(ValidUTF8("日本語 ok \xF0\x9F\x98\x80"));
  // Each string breaks one UTF-8 rule, covering the header's rejected forms plus a truncated
  // sequence and a lone continuation byte.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE6\x97", "\x80"}) {
    EXPECT_FALSE(ValidUTF8(bad)) << Quote(bad);
  }
}

}  // namespace
}  // namespace plovik::protocol
