/*
 * Builds, validates and prints peer IDs, which are multihash bytes kept in bytes_. FromPublicKey
 * inlines a marshalled key of up to 42 bytes under the identity code and hashes a longer one with
 * SHA-256. FromBytes accepts only those two shapes, and Parse feeds it either raw base58 text or
 * the multihash taken out of a CIDv1. ToString and ToCid produce the two text forms that Parse
 * reads back.
 */
#include "p2p/core/peer_id.h"

#include <openssl/sha.h>

#include "p2p/core/multibase.h"

namespace plovik::p2p {
namespace {

constexpr uint64_t kIdentity = 0x00;
constexpr uint64_t kSha256 = 0x12;
constexpr uint64_t kCidV1 = 0x01;
constexpr uint64_t kLibp2pKey = 0x72;
constexpr std::size_t kMaxInlineKeyLength = 42;

}  // namespace

PeerId PeerId::FromPublicKey(const PublicKey& key) {
  const Bytes enc = key.Marshal();
  PeerId id;
  // The identity form is code 0, then the key with its length prefix; the SHA-256 form is code
  // 0x12, length 32, then the digest written in place.
  if (enc.size() <= kMaxInlineKeyLength) {
    AppendUvarint(id.bytes_, kIdentity);
    AppendLP(id.bytes_, enc);
  } else {
    AppendUvarint(id.bytes_, kSha256);
    AppendUvarint(id.bytes_, SHA256_DIGEST_LENGTH);
    const std::size_t at = id.bytes_.size();
    id.bytes_.resize(at + SHA256_DIGEST_LENGTH);
    SHA256(enc.data(), enc.size(), id.bytes_.data() + at);
  }
  return id;
}

Result<PeerId> PeerId::FromBytes(std::span<const uint8_t> mh) {
  Result<Uvarint> code = DecodeUvarint(mh);
  if (!code) return code.error().Wrap("peer id: multihash code");
  // The digest is length-prefixed as in FromPublicKey; this cap only bounds the length read, and
  // the per-code checks below set the real limits.
  Result<LPMessage> digest = DecodeLP(mh.subspan(code->size), 1 << 16);
  if (!digest) return digest.error().Wrap("peer id: multihash digest");
  // The code and the digest must use every byte, so trailing data is rejected.
  if (code->size + digest->size != mh.size())
    return Errorf("peer id: trailing bytes after multihash");
  if (code->value == kSha256) {
    if (digest->body.size() != SHA256_DIGEST_LENGTH) return Errorf("peer id: bad sha2-256 length");
  } else if (code->value == kIdentity) {
    if (digest->body.size() > kMaxInlineKeyLength)
      return Errorf("peer id: identity digest too long");
    // An identity digest must also decode as a public key, which ExtractPublicKey later depends
    // on.
    if (Result<PublicKey> k = PublicKey::Unmarshal(digest->body); !k) {
      return k.error().Wrap("peer id");
    }
  } else {
    return Errorf("peer id: unsupported multihash code {:#x}", code->value);
  }
  PeerId id;
  id.bytes_.assign(mh.begin(), mh.end());
  return id;
}

Result<PeerId> PeerId::Parse(std::string_view text) {
  if (text.empty()) return Errorf("peer id: empty text");
  // A leading '1' is a zero byte in base58, which is the identity code, and text starting with
  // "Qm" is also read as a bare base58 multihash; any other text is treated as a multibase CID.
  if (text[0] == '1' || text.substr(0, 2) == "Qm") {
    Result<Bytes> raw = DecodeBase58(text);
    if (!raw) return raw.error().Wrap("peer id");
    return FromBytes(*raw);
  }
  Result<Bytes> raw = DecodeMultibase(text);
  if (!raw) return raw.error().Wrap("peer id");
  std::span<const uint8_t> in(*raw);
  Result<Uvarint> version = DecodeUvarint(in);
  if (!version) return version.error().Wrap("peer id: cid version");
  // After the CID's version and codec varints, the rest must be exactly one multihash, which
  // FromBytes checks.
  if (version->value != kCidV1) return Errorf("peer id: cid version {} is not 1", version->value);
  in = in.subspan(version->size);
  Result<Uvarint> codec = DecodeUvarint(in);
  if (!codec) return codec.error().Wrap("peer id: cid codec");
  if (codec->value != kLibp2pKey)
    return Errorf("peer id: cid codec {:#x} is not libp2p-key", codec->value);
  return FromBytes(in.subspan(codec->size));
}

std::string PeerId::ToString() const {
  return EncodeBase58(bytes_);
}

std::string PeerId::ToCid() const {
  Bytes cid;
  AppendUvarint(cid, kCidV1);
  AppendUvarint(cid, kLibp2pKey);
  cid.insert(cid.end(), bytes_.begin(), bytes_.end());
  return "b" + EncodeBase32(cid);
}

std::string PeerId::ShortString() const {
  const std::string s = ToString();
  // Strings of at most 10 characters are returned whole; longer ones shrink to 9 characters, e.g.
  // "12*Cq9jxz".
  if (s.size() <= 10) return s;
  return s.substr(0, 2) + "*" + s.substr(s.size() - 6);
}

Result<PublicKey> PeerId::ExtractPublicKey() const {
  // Needs the identity code (a single zero byte) and at least one length byte, so SHA-256 IDs and
  // an empty PeerId fail here.
  if (bytes_.size() < 2 || bytes_[0] != kIdentity) return Errorf("peer id: no inline public key");
  Result<LPMessage> digest = DecodeLP(std::span(bytes_).subspan(1), kMaxInlineKeyLength);
  if (!digest) return digest.error().Wrap("peer id");
  return PublicKey::Unmarshal(digest->body);
}

}  // namespace plovik::p2p
