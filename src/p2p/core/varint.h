// Unsigned varints (minimal LEB128, at most 9 bytes) and length-prefixed messages, the
// framing under every libp2p protocol message.
#ifndef PLOVIK_P2P_CORE_VARINT_H_
#define PLOVIK_P2P_CORE_VARINT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace plovik::p2p {

using Bytes = std::vector<uint8_t>;

inline constexpr Sentinel kVarintTruncated{"varint: truncated"};

// Appends the minimal encoding of `v` to `out`.
void AppendUvarint(Bytes& out, uint64_t v);
// The encoded size of `v` (1 to 10 bytes).
std::size_t UvarintSize(uint64_t v);

struct Uvarint {
  uint64_t value;
  std::size_t size;  // bytes consumed
};

// Decodes a varint at the start of `in`. Errors: `kVarintTruncated` when `in` ends
// inside it, "varint: not minimal", "varint: too long" (more than 9 bytes).
Result<Uvarint> DecodeUvarint(std::span<const uint8_t> in);

// `uvarint(len) || data`.
Bytes EncodeLP(std::span<const uint8_t> data);
void AppendLP(Bytes& out, std::span<const uint8_t> data);

// One length-prefixed message at the start of `in`: its body and the bytes consumed.
// Errors: `kVarintTruncated` when more bytes are needed, "lp: message of %d bytes
// exceeds %d" when the announced length is above `max`.
struct LPMessage {
  std::span<const uint8_t> body;
  std::size_t size;
};
Result<LPMessage> DecodeLP(std::span<const uint8_t> in, std::size_t max);

inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsString(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace plovik::p2p

#endif  // PLOVIK_P2P_CORE_VARINT_H_
