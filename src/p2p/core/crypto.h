// libp2p identity keys: Ed25519 key pairs for this node, and the public keys of other
// peers (Ed25519, ECDSA, secp256k1, RSA) with their protobuf encoding and signature check.
#ifndef PLOVIK_P2P_CORE_CRYPTO_H_
#define PLOVIK_P2P_CORE_CRYPTO_H_

#include <array>

#include "p2p/core/varint.h"

namespace plovik::p2p {

enum class KeyType : uint8_t { kRSA = 0, kEd25519 = 1, kSecp256k1 = 2, kECDSA = 3 };

class PublicKey {
 public:
  PublicKey() = default;
  PublicKey(KeyType type, Bytes data) : type_(type), data_(std::move(data)) {}
  // Decodes the protobuf `PublicKey { Type = 1; Data = 2 }`. Errors: "crypto: bad public
  // key: ..." for a malformed message, an unknown type or an Ed25519 key not 32 bytes.
  static Result<PublicKey> Unmarshal(std::span<const uint8_t> in);
  // The deterministic protobuf encoding (type first, then data).
  Bytes Marshal() const;
  // Checks `sig` over `msg` with this key (Ed25519; ECDSA and secp256k1 over SHA-256 with a
  // DER signature; RSA PKCS#1 v1.5 over SHA-256). Errors: "crypto: signature mismatch",
  // "crypto: unusable %s key".
  Status Verify(std::span<const uint8_t> msg, std::span<const uint8_t> sig) const;

  KeyType type() const { return type_; }
  const Bytes& data() const { return data_; }
  bool operator==(const PublicKey&) const = default;

 private:
  KeyType type_ = KeyType::kEd25519;
  Bytes data_;
};

// An Ed25519 private key: the 32-byte seed and its public half.
class PrivateKey {
 public:
  // A fresh key from the system's secure random source. Errors: "crypto: random: ...".
  static Result<PrivateKey> Generate();
  static Result<PrivateKey> FromSeed(std::span<const uint8_t> seed32);
  // Decodes the protobuf `PrivateKey`: Ed25519 data of 64 bytes (seed || pub) or the
  // legacy 96 (seed || pub || pub). Errors: "crypto: bad private key: ...".
  static Result<PrivateKey> Unmarshal(std::span<const uint8_t> in);
  Bytes Marshal() const;
  const PublicKey& public_key() const { return pub_; }
  // An Ed25519 signature (64 bytes) of `msg`.
  Result<Bytes> Sign(std::span<const uint8_t> msg) const;

 private:
  std::array<uint8_t, 32> seed_{};
  PublicKey pub_;
};

// Fills `out` from the secure random source; false when it fails.
bool SecureRandom(std::span<uint8_t> out);

}  // namespace plovik::p2p

#endif  // PLOVIK_P2P_CORE_CRYPTO_H_
