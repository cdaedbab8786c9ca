/*
 * Converts between bytes and text in base58, base36, base32 and base16, and decodes multibase
 * strings by their first character. Base58 and base36 share one big-number conversion that keeps
 * leading zero bytes as leading zero digits, while base32 and base16 work a few bits at a time.
 * DecodeMultibase strips the prefix letter and hands the rest to the matching decoder, so each
 * decoder sees text without a prefix. Every encoder and decoder turns empty input into empty
 * output, but DecodeMultibase rejects empty text, and the decoders return errors for bad
 * characters or lengths.
 */
#include "p2p/core/multibase.h"

#include <algorithm>
#include <array>

namespace plovik::p2p {
namespace {

// A character's index in the alphabet is its digit value, and the first character stands for one
// leading zero byte.
constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kBase36 = "0123456789abcdefghijklmnopqrstuvwxyz";

// Big-number base conversion shared by base58 and base36: leading zero bytes become
// leading zero digits.
std::string EncodeRadix(std::span<const uint8_t> in, std::string_view alphabet) {
  const std::size_t radix = alphabet.size();
  // Leading zero bytes add nothing to the number, so they are counted and written as alphabet[0]
  // characters instead; e.g. {0x00, 0x01} encodes in base58 as "12".
  std::size_t zeros = 0;
  while (zeros < in.size() && in[zeros] == 0)
    ++zeros;
  std::vector<uint8_t> digits;  // little-endian digits of the number
  // This is only a capacity hint: a byte needs about log(256)/log(58) ≈ 1.37 base58 digits, and
  // base36 output, which needs more, just makes the vector grow.
  digits.reserve(in.size() * 138 / 100 + 1);
  for (std::size_t i = zeros; i < in.size(); ++i) {
    // Multiplies the number held in digits by 256 and adds the next byte, digit by digit with
    // carry; carry stays below 256 * radix, well inside 32 bits.
    uint32_t carry = in[i];
    for (uint8_t& d : digits) {
      carry += static_cast<uint32_t>(d) << 8;
      d = static_cast<uint8_t>(carry % radix);
      carry /= radix;
    }
    while (carry > 0) {
      digits.push_back(static_cast<uint8_t>(carry % radix));
      carry /= radix;
    }
  }
  // The digits are little-endian, so they are written in reverse after the leading zero
  // characters.
  std::string out(zeros, alphabet[0]);
  for (auto it = digits.rbegin(); it != digits.rend(); ++it)
    out.push_back(alphabet[*it]);
  return out;
}

Result<Bytes> DecodeRadix(std::string_view s, std::string_view alphabet, std::string_view name,
                          bool fold_case) {
  const std::size_t radix = alphabet.size();
  std::size_t zeros = 0;
  // Each leading alphabet[0] character becomes one zero byte, mirroring the encoder.
  while (zeros < s.size() && s[zeros] == alphabet[0])
    ++zeros;
  std::vector<uint8_t> bytes;  // little-endian
  for (std::size_t i = zeros; i < s.size(); ++i) {
    char c = s[i];
    // Only base36 folds case: its alphabet is lower-case, so 'A' to 'Z' map onto it, while base58
    // is case-sensitive.
    if (fold_case && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::size_t pos = alphabet.find(c);
    if (pos == std::string_view::npos) {
      return Errorf("{}: invalid character {:?}", name, std::string_view(&s[i], 1));
    }
    // Multiplies the little-endian byte number by the radix and adds the digit; e.g. base58 "12"
    // gives one zero byte, then digit 1, so {0x00, 0x01}.
    uint32_t carry = static_cast<uint32_t>(pos);
    for (uint8_t& b : bytes) {
      carry += static_cast<uint32_t>(b) * static_cast<uint32_t>(radix);
      b = static_cast<uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      bytes.push_back(static_cast<uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  Bytes out(zeros, 0);
  out.insert(out.end(), bytes.rbegin(), bytes.rend());
  return out;
}

Result<Bytes> DecodeBase16(std::string_view s) {
  // Each byte takes exactly two hex digits, so an odd length fails before any decoding; either
  // case is accepted.
  if (s.size() % 2 != 0) return Errorf("base16: bad length");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = nibble(s[i]);
    const int lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return Errorf("base16: invalid character");
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace

std::string EncodeBase58(std::span<const uint8_t> in) {
  return EncodeRadix(in, kBase58);
}

Result<Bytes> DecodeBase58(std::string_view s) {
  return DecodeRadix(s, kBase58, "base58", false);
}

std::string EncodeBase32(std::span<const uint8_t> in) {
  constexpr std::string_view kAlpha = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  // Five bits per character, rounded up: one byte gives 2 characters, five bytes give 8.
  out.reserve((in.size() * 8 + 4) / 5);
  uint32_t buf = 0;
  int bits = 0;
  for (uint8_t b : in) {
    // At most 12 pending bits matter; older high bits shift out harmlessly because only the low
    // `bits` bits are ever read.
    buf = (buf << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out.push_back(kAlpha[(buf >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // The 1 to 4 leftover bits are padded with zero bits on the right; e.g. {0xff} gives "7", then
  // the last 3 bits padded to 11100 give "4", so "74".
  if (bits > 0) out.push_back(kAlpha[(buf << (5 - bits)) & 31]);
  return out;
}

Result<Bytes> DecodeBase32(std::string_view s) {
  // Lengths 1, 3 and 6 (mod 8) cannot come from whole bytes.
  const std::size_t rem = s.size() % 8;
  if (rem == 1 || rem == 3 || rem == 6) return Errorf("base32: bad length");
  Bytes out;
  out.reserve(s.size() * 5 / 8);
  uint32_t buf = 0;
  int bits = 0;
  for (char c : s) {
    int v;
    if (c >= 'a' && c <= 'z') {
      v = c - 'a';
    } else if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= '2' && c <= '7') {
      v = c - '2' + 26;
    } else {
      return Errorf("base32: invalid character {:?}", std::string_view(&c, 1));
    }
    // Appends 5 bits and emits a byte once 8 are pending, so "74" decodes back to {0xff}; leftover
    // bits at the end are discarded.
    buf = (buf << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<uint8_t>(buf >> (bits - 8)));
      bits -= 8;
    }
    // Keeps only the bits not yet emitted, so buf stays below 2^bits.
    buf &= (1u << bits) - 1;
  }
  return out;
}

Result<Bytes> DecodeMultibase(std::string_view s) {
  if (s.empty()) return Errorf("multibase: empty text");
  // The body excludes the prefix letter; an empty body decodes to empty bytes in every branch.
  const std::string_view body = s.substr(1);
  switch (s[0]) {
    case 'b':
    case 'B':
      return DecodeBase32(body);
    // Base58 takes only the lower-case prefix because its digits are case-sensitive; the other
    // prefixes accept either case, as their decoders do.
    case 'z':
      return DecodeBase58(body);
    case 'k':
    case 'K':
      return DecodeRadix(body, kBase36, "base36", true);
    case 'f':
    case 'F':
      return DecodeBase16(body);
    default:
      return Errorf("multibase: unsupported prefix {:?}", s.substr(0, 1));
  }
}

}  // namespace plovik::p2p
