// Text encodings of binary values: base58btc, RFC 4648 base32 (no padding), base36 and
// base16, and multibase strings that name their encoding by a one-letter prefix.
#ifndef PLOVIK_P2P_CORE_MULTIBASE_H_
#define PLOVIK_P2P_CORE_MULTIBASE_H_

#include <string>
#include <string_view>

#include "p2p/core/varint.h"

namespace plovik::p2p {

std::string EncodeBase58(std::span<const uint8_t> in);
// Errors: "base58: invalid character %q".
Result<Bytes> DecodeBase58(std::string_view s);

// Lower-case base32 without padding (multibase 'b').
std::string EncodeBase32(std::span<const uint8_t> in);
// Accepts either case, no padding. Errors: "base32: invalid character %q", "base32: bad length".
Result<Bytes> DecodeBase32(std::string_view s);

// Decodes a multibase string: 'b'/'B' base32, 'z' base58btc, 'k'/'K' base36,
// 'f'/'F' base16. Errors: "multibase: unsupported prefix %q" and the decoders' errors.
Result<Bytes> DecodeMultibase(std::string_view s);

}  // namespace plovik::p2p

#endif  // PLOVIK_P2P_CORE_MULTIBASE_H_
