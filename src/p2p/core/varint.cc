/*
 * Encodes and decodes unsigned LEB128 varints and builds length-prefixed frames on them. Each byte
 * carries 7 bits, low group first, and every byte but the last has its high bit set. DecodeUvarint
 * accepts only the minimal encoding, so decoding and then re-encoding reproduces the input bytes.
 */
#include "p2p/core/varint.h"

namespace plovik::p2p {

void AppendUvarint(Bytes& out, uint64_t v) {
  // Example: 300 (0x12C) is emitted as 0xAC, its low 7 bits plus the continuation bit, then 0x02.
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

std::size_t UvarintSize(uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

Result<Uvarint> DecodeUvarint(std::span<const uint8_t> in) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A tenth byte is refused, so at most 63 bits are ever decoded.
    if (i >= 9) return Errorf("varint: too long");
    const uint8_t b = in[i];
    v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) {
      // A last byte of zero (after the first) means a shorter form existed.
      if (b == 0 && i > 0) return Errorf("varint: not minimal");
      return Uvarint{v, i + 1};
    }
  }
  // The input was empty or ended while the continuation bit was still set.
  return kVarintTruncated;
}

void AppendLP(Bytes& out, std::span<const uint8_t> data) {
  AppendUvarint(out, data.size());
  out.insert(out.end(), data.begin(), data.end());
}

Bytes EncodeLP(std::span<const uint8_t> data) {
  Bytes out;
  out.reserve(data.size() + UvarintSize(data.size()));
  AppendLP(out, data);
  return out;
}

Result<LPMessage> DecodeLP(std::span<const uint8_t> in, std::size_t max) {
  Result<Uvarint> len = DecodeUvarint(in);
  if (!len) return len.error();
  // Checked before the body is needed, so an oversized announcement fails without waiting for more
  // bytes.
  if (len->value > max) return Errorf("lp: message of {} bytes exceeds {}", len->value, max);
  const std::size_t n = static_cast<std::size_t>(len->value);
  // len->size never exceeds in.size(), so this subtraction cannot wrap.
  if (in.size() - len->size < n) return kVarintTruncated;
  return LPMessage{in.subspan(len->size, n), len->size + n};
}

}  // namespace plovik::p2p
