/*
 * Formats durations, quotes strings and formats byte counts for messages. FormatDuration writes
 * right to left into a fixed buffer, with FmtFrac and FmtInt each taking the current start index
 * and returning the new one; FormatDurationUs rounds through RoundDuration first. Quote walks the
 * input with DecodeUtf8, copying printable runes as their original bytes and escaping the rest.
 * The ASCII helpers work byte by byte and leave other bytes unchanged.
 */
#include "base/text.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "base/unicode.h"

namespace plovik {

std::chrono::nanoseconds RoundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds unit) {
  using ns = std::chrono::nanoseconds;
  const int64_t m = unit.count();
  int64_t v = d.count();
  if (m <= 0) return d;
  // Doubling in unsigned arithmetic tests x < y/2 without halving y, and x + x cannot overflow for
  // 0 <= x < y.
  auto less_than_half = [](int64_t x, int64_t y) {
    return static_cast<uint64_t>(x) + static_cast<uint64_t>(x) < static_cast<uint64_t>(y);
  };
  // For negative v the remainder is negative, so it is flipped and the direction is chosen by
  // hand. Example, unit 1000: v = -500 gives r = 500, not under half, so -500 - 1000 + 500 =
  // -1000.
  int64_t r = v % m;
  if (v < 0) {
    r = -r;
    if (less_than_half(r, m)) return ns(v + r);
    // Saturates at the smallest int64 when moving away from zero would leave the range; the
    // positive branch saturates at the largest.
    if (v - m + r < v) return ns(v - m + r);
    return ns(std::numeric_limits<int64_t>::min());
  }
  // Example, unit 1000: v = 41236500 has r = 500, not under half, so it becomes 41236500 + 1000 -
  // 500 = 41237000; v = 41236499 has r = 499 and drops to 41236000.
  if (less_than_half(r, m)) return ns(v - r);
  if (v <= std::numeric_limits<int64_t>::max() - (m - r)) return ns(v + m - r);
  return ns(std::numeric_limits<int64_t>::max());
}

namespace {

// Writes v/10^prec's fraction (".123", trailing zeros and the point omitted when
// zero) before position w of buf; returns the new start and v/10^prec.
int FmtFrac(char* buf, int w, uint64_t& v, int prec) {
  // Digits come from the least significant end, so trailing zeros are met first and skipped until
  // a non-zero digit; the point is written only after some digit was.
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

int FmtInt(char* buf, int w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::array<char, 40> arr{};
  char* buf = arr.data();
  int w = static_cast<int>(arr.size());
  const int64_t sv = d.count();
  uint64_t u = static_cast<uint64_t>(sv);
  const bool neg = sv < 0;
  // Two's complement negation gives the magnitude, also for the smallest int64, whose magnitude
  // does not fit a signed value.
  if (neg) u = ~u + 1;
  constexpr uint64_t kUs = 1000, kMs = 1000000, kS = 1000000000;
  if (u < kS) {
    // Below one second the unit is chosen so that prec digits of the value are its fraction:
    // 41237000 ns is ms with prec 6, FmtFrac writes ".237" and leaves 41, giving "41.237ms".
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < kUs) {
      buf[--w] = 'n';
    } else if (u < kMs) {
      prec = 3;
      // The sign's two UTF-8 bytes are written last byte first because the buffer fills backward.
      buf[--w] = '\xb5';  // U+00B5 micro sign
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FmtFrac(buf, w, u, prec);
    w = FmtInt(buf, w, u);
  } else {
    // From one second up, nine fraction digits leave whole seconds, split by 60 into seconds,
    // minutes and hours; a larger unit appears only when non-zero. Example: 123004000000 ns gives
    // ".004" and 123 s, so 3 s and 2 min, "2m3.004s"; 3600 s gives "1h0m0s".
    buf[--w] = 's';
    w = FmtFrac(buf, w, u, 9);
    w = FmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  // The text runs from the last start index to the end of the buffer.
  return std::string(buf + w, arr.size() - static_cast<size_t>(w));
}

std::string FormatDurationUs(std::chrono::nanoseconds d) {
  return FormatDuration(RoundDuration(d, std::chrono::microseconds(1)));
}

namespace {

// A close approximation of "graphic" runes: letters, marks, numbers, punctuation,
// symbols and the ASCII space. Format, control, separator and private-use runes and
// non-characters are escaped.
bool IsPrintRune(int32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r < 0xA1) return false;  // C1 controls and U+00A0 no-break space
  if (r == 0xAD) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;  // spaces and zero-width formats
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF0 && r <= 0xFFFB) return false;
  // Masking the low bit catches U+FFFE and U+FFFF in every plane, e.g. U+1FFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  // Planes 15 and 16 are escaped whole.
  if (r >= 0xF0000) return false;
  if (r >= 0xE0000 && r <= 0xE007F) return false;
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    auto [r, len] = DecodeUtf8(s, i);
    // Each byte that does not start a valid sequence is escaped on its own and the walk advances
    // one byte, so "\xff\xfe" becomes two escapes.
    if (r < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrintRune(r)) {
      // Printable runes are copied as their original bytes, so valid non-ASCII text passes through
      // unchanged.
      out.append(s.substr(i, static_cast<size_t>(len)));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += fmt::format("\\x{:02x}", r);
          } else if (r < 0x10000) {
            out += fmt::format("\\u{:04x}", r);
          } else {
            out += fmt::format("\\U{:08x}", r);
          }
      }
    }
    i += static_cast<size_t>(len);
  }
  out.push_back('"');
  return out;
}

std::string FormatBytes(uint64_t n) {
  if (n < 1024) return fmt::format("{}B", n);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(n);
  int i = 0;
  // i counts divisions and is at least 1 here because n >= 1024. Example: 1536 divides once to
  // 1.5, giving "1.5KB".
  while (v >= 1024 && i < 4) {
    v /= 1024;
    i++;
  }
  // A value still at least 1024 after four divisions is divided once more as PB; the largest
  // uint64 gives 16384.0PB.
  if (v >= 1024) return fmt::format("{:.1f}PB", v / 1024);
  return fmt::format("{:.1f}{}", v, kUnits[i - 1]);
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multibyte UTF-8 lie outside 'A'..'Z', so non-ASCII text is copied unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  auto sp = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && sp(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && sp(s.back()))
    s.remove_suffix(1);
  return s;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  // Differing lengths never match, so multibyte text is compared byte for byte.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace plovik
