/*
 * Parses version texts into three integers and compares them. A text that fails to parse makes
 * VersionLess return false in both directions, so an unreadable version counts neither as older
 * nor as newer.
 */
#include "config/version.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/unicode.h"

namespace plovik::config {
namespace {

std::optional<std::array<int64_t, 3>> Parse(std::string_view s) {
  s = TrimUnicodeSpace(s);
  // One "v" and then one "V" can be stripped, so "vV1.2" parses but "Vv1.2" does not.
  if (s.substr(0, 1) == "v") s.remove_prefix(1);
  if (s.substr(0, 1) == "V") s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // Cuts at the first "-" or "+", so "1.6.0-beta" becomes "1.6.0". A text that starts with "-"
  // becomes empty and fails below.
  s = s.substr(0, s.find_first_of("-+"));
  std::array<int64_t, 3> v{0, 0, 0};
  size_t part = 0;
  for (;;) {
    const size_t dot = s.find('.');
    const std::string_view p = s.substr(0, dot);
    if (part == 3 || p.empty()) return std::nullopt;
    // Digits only (a sign cannot remain after the suffix cut); must fit int64.
    uint64_t n = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
      if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    }
    v[part++] = static_cast<int64_t>(n);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return v;
}

}  // namespace

bool VersionLess(std::string_view a, std::string_view b) {
  const auto va = Parse(a), vb = Parse(b);
  if (!va || !vb) return false;
  // std::array compares element by element. So "1.6" (1,6,0) is less than "1.6.1", and "1.10" is
  // greater than "1.9".
  return *va < *vb;
}

}  // namespace plovik::config
