/*
 * Decodes and encodes UTF-8 one code point at a time and builds Unicode-aware trimming and
 * lower-casing on them. DecodeUtf8 reports any malformed sequence as rune -1 with length 1, so
 * callers advance at least one byte per step; AppendUtf8 writes U+FFFD for values it cannot
 * encode. Lower-casing outside ASCII goes through towlower_l with a C.UTF-8 locale created once.
 */
#include "base/unicode.h"

#include <locale.h>
#include <wctype.h>

namespace plovik {

std::pair<int32_t, int> DecodeUtf8(std::string_view s, size_t i) {
  // The caller must pass i < s.size(); s[i] is read unchecked.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  int len;
  int32_t r;
  int32_t min;
  // The lead byte fixes the length and its payload bits; min is the smallest rune needing that
  // length. Example: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  // A sequence cut off by the end of s is invalid.
  if (i + static_cast<size_t>(len) > s.size()) return {-1, 1};
  for (int k = 1; k < len; k++) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    r = (r << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and surrogates; C0 80 decodes to 0, below min
  // 0x80, so it is invalid.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {-1, 1};
  return {r, len};
}

void AppendUtf8(std::string& out, int32_t r) {
  // Anything not encodable becomes U+FFFD, so the output is always valid UTF-8.
  if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool IsUnicodeSpace(int32_t r) {
  switch (r) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    auto [r, len] = DecodeUtf8(s, start);
    // Invalid bytes decode to -1, which is not a space, so trimming stops there.
    if (!IsUnicodeSpace(r)) break;
    start += static_cast<size_t>(len);
  }
  s.remove_prefix(start);
  // Walk back to the start of the last code point (at most 4 bytes).
  while (!s.empty()) {
    size_t i = s.size() - 1;
    // Steps back over at most three continuation bytes to the likely lead byte. Example: a
    // trailing U+3000 is E3 80 80, so i lands on E3 and decodes length 3.
    while (i > 0 && s.size() - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
      i--;
    auto [r, len] = DecodeUtf8(s, i);
    // A decode that does not end exactly at the end means a malformed tail, which is kept.
    if (i + static_cast<size_t>(len) != s.size() || !IsUnicodeSpace(r)) break;
    s.remove_suffix(static_cast<size_t>(len));
  }
  return s;
}

namespace {

// glibc's C.UTF-8 carries the full Unicode case tables in every installation.
locale_t Utf8Locale() {
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::string ToLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // When newlocale failed the locale is 0 and non-ASCII runes keep their case.
  const locale_t loc = Utf8Locale();
  for (size_t i = 0; i < s.size();) {
    auto [r, len] = DecodeUtf8(s, i);
    i += static_cast<size_t>(len);
    // ASCII is lowered directly without the locale.
    if (r >= 'A' && r <= 'Z') {
      out.push_back(static_cast<char>(r - 'A' + 'a'));
    } else if (r >= 0 && r < 0x80) {
      out.push_back(static_cast<char>(r));
    } else if (r < 0) {
      AppendUtf8(out, 0xFFFD);
    } else {
      const auto lower = loc != static_cast<locale_t>(0)
                             ? static_cast<int32_t>(::towlower_l(static_cast<wint_t>(r), loc))
                             : r;
      AppendUtf8(out, lower);
    }
  }
  return out;
}

}  // namespace plovik
