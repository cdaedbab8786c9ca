/*
 * Implements node identity keys on top of OpenSSL. Public keys of four types travel as a two-field
 * protobuf and are turned into an EVP_PKEY afresh on each Verify call. Private keys hold only an
 * Ed25519 seed and its public half. FromSeed is where the public half is derived, and both
 * Generate and Unmarshal go through it, so their keys always carry a matching pub_. Every OpenSSL
 * object is held in a Unique handle local to one call.
 */
#include "p2p/core/crypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "base/handle.h"
#include "p2p/core/protobuf.h"

namespace plovik::p2p {
namespace {

using Pkey = Unique<EVP_PKEY, EVP_PKEY_free>;
using MdCtx = Unique<EVP_MD_CTX, EVP_MD_CTX_free>;

// Used only to name the key type in error messages; "unknown" is returned for a value outside the
// enum.
std::string_view KeyTypeName(KeyType t) {
  switch (t) {
    case KeyType::kRSA:
      return "rsa";
    case KeyType::kEd25519:
      return "ed25519";
    case KeyType::kSecp256k1:
      return "secp256k1";
    case KeyType::kECDSA:
      return "ecdsa";
  }
  return "unknown";
}

// Builds an EC public key on the secp256k1 curve from the raw encoded point via OSSL_PARAM. Any
// failure yields null, which Verify reports as an unusable key.
Pkey Secp256k1Key(std::span<const uint8_t> point) {
  Unique<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> bld(OSSL_PARAM_BLD_new());
  if (!bld) return nullptr;
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "secp256k1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  Unique<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(bld.get()));
  Unique<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) return nullptr;
  return Pkey(key);
}

// The layout of `data` depends on the type: raw 32 bytes for Ed25519, DER SubjectPublicKeyInfo for
// RSA and ECDSA, and a raw curve point for secp256k1.
Pkey OpenPublic(const PublicKey& k) {
  const Bytes& d = k.data();
  switch (k.type()) {
    case KeyType::kEd25519:
      return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, d.data(), d.size()));
    case KeyType::kRSA:
    case KeyType::kECDSA: {
      // d2i_PUBKEY advances the pointer it is given, so it gets a local copy rather than touching
      // `d`.
      const unsigned char* p = d.data();
      return Pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(d.size())));
    }
    case KeyType::kSecp256k1:
      return Secp256k1Key(d);
  }
  return nullptr;
}

}  // namespace

bool SecureRandom(std::span<uint8_t> out) {
  // RAND_bytes takes an int length and returns 1 only on success.
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

// Unknown field numbers and fields of an unexpected wire type are skipped. A repeated field
// overwrites the earlier one.
Result<PublicKey> PublicKey::Unmarshal(std::span<const uint8_t> in) {
  pb::Reader r(in);
  pb::Field f;
  std::optional<uint64_t> type;
  std::optional<Bytes> data;
  while (r.Next(f)) {
    if (f.number == 1 && f.type == pb::kVarint) type = f.varint;
    if (f.number == 2 && f.type == pb::kBytes) data = Bytes(f.bytes.begin(), f.bytes.end());
  }
  // A reader error is reported before any missing field, so truncated input never reads as
  // "missing field".
  if (!r.status()) return r.status().error().Wrap("crypto: bad public key");
  if (!type || !data) return Errorf("crypto: bad public key: missing field");
  // The range is checked before the cast, so this path only produces values named by KeyType. Only
  // Ed25519 data length is checked here; other encodings are first parsed by OpenPublic when
  // Verify runs.
  if (*type > 3) return Errorf("crypto: bad public key: unknown type {}", *type);
  const auto t = static_cast<KeyType>(*type);
  if (t == KeyType::kEd25519 && data->size() != 32) {
    return Errorf("crypto: bad public key: ed25519 key of {} bytes", data->size());
  }
  return PublicKey(t, std::move(*data));
}

// Both fields are always written, type first, so Unmarshal of the result yields an equal key.
Bytes PublicKey::Marshal() const {
  pb::Writer w;
  w.Varint(1, static_cast<uint64_t>(type_));
  w.Bytes(2, data_);
  return w.Take();
}

Status PublicKey::Verify(std::span<const uint8_t> msg, std::span<const uint8_t> sig) const {
  Pkey key = OpenPublic(*this);
  if (!key) return Errorf("crypto: unusable {} key", KeyTypeName(type_));
  MdCtx md(EVP_MD_CTX_new());
  if (!md) return Errorf("crypto: out of memory");
  // OpenSSL's Ed25519 needs a null digest, because it signs the whole message in one shot; every
  // other type hashes with SHA-256.
  const EVP_MD* digest = type_ == KeyType::kEd25519 ? nullptr : EVP_sha256();
  if (EVP_DigestVerifyInit(md.get(), nullptr, digest, nullptr, key.get()) != 1) {
    // Clears OpenSSL's per-thread error queue so this failure does not show up in later, unrelated
    // OpenSSL calls.
    ERR_clear_error();
    return Errorf("crypto: unusable {} key", KeyTypeName(type_));
  }
  // EVP_DigestVerify returns 1 for a valid signature, 0 for a mismatch and negative for other
  // errors; every non-1 result is reported as a mismatch.
  const int ok = EVP_DigestVerify(md.get(), sig.data(), sig.size(), msg.data(), msg.size());
  ERR_clear_error();
  if (ok != 1) return Errorf("crypto: signature mismatch");
  return OkStatus();
}

Result<PrivateKey> PrivateKey::Generate() {
  std::array<uint8_t, 32> seed{};
  if (!SecureRandom(seed)) return Errorf("crypto: random: RAND_bytes failed");
  return FromSeed(seed);
}

// The seed is the whole Ed25519 private key. OpenSSL derives the public key from it, and both are
// stored.
Result<PrivateKey> PrivateKey::FromSeed(std::span<const uint8_t> seed32) {
  if (seed32.size() != 32)
    return Errorf("crypto: bad private key: seed of {} bytes", seed32.size());
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed32.data(), 32));
  if (!key) return Errorf("crypto: bad private key: openssl refused the seed");
  Bytes pub(32);
  std::size_t len = pub.size();
  // The length check requires OpenSSL to have written exactly 32 bytes.
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != 32) {
    return Errorf("crypto: bad private key: no public key");
  }
  PrivateKey k;
  std::copy(seed32.begin(), seed32.end(), k.seed_.begin());
  k.pub_ = PublicKey(KeyType::kEd25519, std::move(pub));
  return k;
}

Result<PrivateKey> PrivateKey::Unmarshal(std::span<const uint8_t> in) {
  pb::Reader r(in);
  pb::Field f;
  std::optional<uint64_t> type;
  // A view into `in` rather than a copy; it is used only within this call.
  std::span<const uint8_t> data;
  bool have_data = false;
  while (r.Next(f)) {
    if (f.number == 1 && f.type == pb::kVarint) type = f.varint;
    if (f.number == 2 && f.type == pb::kBytes) data = f.bytes, have_data = true;
  }
  if (!r.status()) return r.status().error().Wrap("crypto: bad private key");
  if (!type || !have_data) return Errorf("crypto: bad private key: missing field");
  if (*type != static_cast<uint64_t>(KeyType::kEd25519)) {
    return Errorf("crypto: bad private key: only ed25519 keys are supported");
  }
  // 64 bytes is seed||pub; 96 bytes is seed||pub||pub.
  if (data.size() != 64 && data.size() != 96) {
    return Errorf("crypto: bad private key: ed25519 key of {} bytes", data.size());
  }
  // Compares bytes 32..64 with bytes 64..96.
  if (data.size() == 96 && !std::equal(data.begin() + 32, data.begin() + 64, data.begin() + 64)) {
    return Errorf("crypto: bad private key: public key copies differ");
  }
  // Re-derives the public key from the first 32 bytes and requires it to equal the stored bytes
  // 32..64. For example, a 64-byte key whose last byte was changed passes the size check but fails
  // here.
  Result<PrivateKey> k = FromSeed(data.first(32));
  if (!k) return k;
  if (!std::equal(data.begin() + 32, data.begin() + 64, k->pub_.data().begin())) {
    return Errorf("crypto: bad private key: public key does not match the seed");
  }
  return k;
}

// Always writes the 64-byte form, so a key read from the 96-byte layout marshals to different
// bytes.
Bytes PrivateKey::Marshal() const {
  Bytes data(seed_.begin(), seed_.end());
  data.insert(data.end(), pub_.data().begin(), pub_.data().end());
  pb::Writer w;
  w.Varint(1, static_cast<uint64_t>(KeyType::kEd25519));
  w.Bytes(2, data);
  return w.Take();
}

Result<Bytes> PrivateKey::Sign(std::span<const uint8_t> msg) const {
  // The OpenSSL key is rebuilt from seed_ on every call; only the seed is stored.
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()));
  MdCtx md(EVP_MD_CTX_new());
  if (!key || !md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    ERR_clear_error();
    return Errorf("crypto: sign: openssl set-up failed");
  }
  Bytes sig(64);
  std::size_t len = sig.size();
  if (EVP_DigestSign(md.get(), sig.data(), &len, msg.data(), msg.size()) != 1) {
    ERR_clear_error();
    return Errorf("crypto: sign: openssl failed");
  }
  // Shrinks the buffer to the length OpenSSL reports.
  sig.resize(len);
  return sig;
}

}  // namespace plovik::p2p
