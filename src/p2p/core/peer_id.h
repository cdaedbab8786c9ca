// Peer IDs: the multihash of a peer's encoded public key (identity multihash for keys
// of at most 42 bytes, SHA-256 otherwise), printed in base58btc and parsed from base58btc
// or from the CIDv1 multibase form.
#ifndef PLOVIK_P2P_CORE_PEER_ID_H_
#define PLOVIK_P2P_CORE_PEER_ID_H_

#include <functional>
#include <string>

#include "p2p/core/crypto.h"

namespace plovik::p2p {

class PeerId {
 public:
  PeerId() = default;
  static PeerId FromPublicKey(const PublicKey& key);
  // Validates the multihash: identity (code 0) or sha2-256 (code 0x12, 32 bytes), with a
  // length that matches. Errors: "peer id: ...".
  static Result<PeerId> FromBytes(std::span<const uint8_t> multihash);
  // Parses "12D3KooW...", "Qm...", "16Uiu2..." (base58btc) or a CIDv1 with the
  // libp2p-key codec in any supported multibase. Errors: "peer id: ..." with the cause.
  static Result<PeerId> Parse(std::string_view text);

  // base58btc of the multihash.
  std::string ToString() const;
  // CIDv1 libp2p-key in base32 ("bafz...").
  std::string ToCid() const;
  // A short form for log lines: the first 2 and last 6 characters around a '*'.
  std::string ShortString() const;
  // The public key carried by an identity multihash; "peer id: no inline public key" for
  // SHA-256 IDs.
  Result<PublicKey> ExtractPublicKey() const;

  const Bytes& bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }
  bool operator==(const PeerId&) const = default;
  auto operator<=>(const PeerId&) const = default;

 private:
  Bytes bytes_;
};

}  // namespace plovik::p2p

template <>
struct std::hash<plovik::p2p::PeerId> {
  std::size_t operator()(const plovik::p2p::PeerId& p) const noexcept {
    return std::hash<std::string_view>()(plovik::p2p::AsString(p.bytes()));
  }
};

template <>
struct fmt::formatter<plovik::p2p::PeerId> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const plovik::p2p::PeerId& p, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(p.ToString(), ctx);
  }
};

#endif  // PLOVIK_P2P_CORE_PEER_ID_H_
