/*
 * Base64 with the "+/" alphabet, padding optional. Decoding skips CR and LF anywhere and reports
 * the byte position of the first bad input; with `pad`, '=' must fill the last group exactly.
 */
#include "base/base64.h"

#include <array>

namespace plovik {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time: every byte maps to -1 except the 64 alphabet characters, which map to
// their index.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t)
    v = -1;
  for (int i = 0; i < 64; i++)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

Error Illegal(size_t at) {
  return Errorf("illegal base64 data at input byte {}", at);
}

}  // namespace

std::string Base64Encode(std::span<const uint8_t> data, bool pad) {
  std::string out;
  // Size of the padded output: for example, 5 bytes give (5+2)/3*4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = data.size() - i;
  if (rest == 0) return out;
  // A tail of 1 byte yields 2 characters ("==" with pad), and a tail of 2 bytes yields 3 ("=").
  uint32_t v = uint32_t{data[i]} << 16;
  if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
  out.push_back(kAlphabet[(v >> 18) & 63]);
  out.push_back(kAlphabet[(v >> 12) & 63]);
  if (rest == 2) out.push_back(kAlphabet[(v >> 6) & 63]);
  if (pad) out.append(rest == 1 ? "==" : "=");
  return out;
}

Result<std::vector<uint8_t>> Base64Decode(std::string_view text, bool pad) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int n = 0;        // sextets in the current group
  size_t last = 0;  // position of the last sextet, for error positions
  size_t i = 0;
  for (; i < text.size(); i++) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') break;
    const int8_t d = kDecode[static_cast<unsigned char>(c)];
    if (d < 0) return Illegal(i);
    acc = (acc << 6) | static_cast<uint32_t>(d);
    last = i;
    if (++n == 4) {
      out.push_back(static_cast<uint8_t>(acc >> 16));
      out.push_back(static_cast<uint8_t>(acc >> 8));
      out.push_back(static_cast<uint8_t>(acc));
      acc = 0;
      n = 0;
    }
  }
  // One sextet holds only 6 bits, less than a byte, so a final group of 1 is never valid.
  if (n == 1) return Illegal(last);
  if (i < text.size()) {
    // Padding: only with `pad`, only after 2 or 3 sextets, exactly to a whole group.
    if (!pad || n < 2) return Illegal(i);
    int need = 4 - n;
    for (; i < text.size(); i++) {
      const char c = text[i];
      if (c == '\r' || c == '\n') continue;
      // A second '=' after the group is full, or any other character once padding has started, is
      // rejected at its position.
      if (c != '=' || need == 0) return Illegal(i);
      need--;
    }
    if (need != 0) return Illegal(text.size());
  } else if (pad && n != 0) {
    // With `pad`, input that ends inside a group without its '=' fails at the end of the text.
    return Illegal(text.size());
  }
  // Two sextets are 12 bits, giving 1 byte with the low 4 bits dropped; three sextets are 18 bits,
  // giving 2 bytes with the low 2 bits dropped.
  if (n == 2) {
    out.push_back(static_cast<uint8_t>(acc >> 4));
  } else if (n == 3) {
    out.push_back(static_cast<uint8_t>(acc >> 10));
    out.push_back(static_cast<uint8_t>(acc >> 2));
  }
  return out;
}

}  // namespace plovik
