/*
 * Builds and checks the libp2p TLS certificate with OpenSSL. Make generates a throwaway P-256 key
 * and self-signs a certificate for it. It embeds an extension holding a DER SEQUENCE of two OCTET
 * STRINGs: the marshalled host public key, and the host key's signature over the prefix followed
 * by the certificate key's SubjectPublicKeyInfo DER. Verify parses one certificate and checks its
 * validity window, self-signature and extensions. It then decodes that SEQUENCE with ReadDer and
 * checks the host signature against a message built the same way. The public wrappers clear
 * OpenSSL's error queue after either path and add a prefix to errors.
 */
#include "p2p/tls/certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/handle.h"

namespace plovik::p2p::tls {
namespace {

using Pkey = Unique<EVP_PKEY, EVP_PKEY_free>;
using X509Ptr = Unique<X509, X509_free>;
using Bio = Unique<BIO, BIO_free_all>;
using Obj = Unique<ASN1_OBJECT, ASN1_OBJECT_free>;

constexpr std::string_view kSignaturePrefix = "libp2p-tls-handshake:";

// Writes a DER length. Below 0x80 it is one byte; otherwise it is 0x80 plus the count of
// big-endian length bytes that follow. For 300 the output is 0x82 0x01 0x2C.
void AppendDerLength(Bytes& out, std::size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
    return;
  }
  Bytes len;
  // Prepends the low byte on each round, so the length comes out big-endian with no leading zero
  // bytes.
  while (n > 0) {
    len.insert(len.begin(), static_cast<uint8_t>(n & 0xff));
    n >>= 8;
  }
  out.push_back(static_cast<uint8_t>(0x80 | len.size()));
  out.insert(out.end(), len.begin(), len.end());
}

// Emits tag, length and body as one DER element; only single-byte tags can be written.
void AppendDer(Bytes& out, uint8_t tag, std::span<const uint8_t> body) {
  out.push_back(tag);
  AppendDerLength(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

// Reads one DER element with `tag` at the start of `in`, returning its body and moving
// `in` past it.
Result<std::span<const uint8_t>> ReadDer(std::span<const uint8_t>& in, uint8_t tag) {
  // Only single-byte tags and at most four long-form length bytes are accepted; a long form with
  // zero length bytes (indefinite length) is rejected.
  if (in.size() < 2 || in[0] != tag) return Errorf("bad der element");
  std::size_t len = in[1];
  std::size_t at = 2;
  if (len & 0x80) {
    const std::size_t n = len & 0x7f;
    if (n == 0 || n > 4 || in.size() < 2 + n) return Errorf("bad der length");
    len = 0;
    for (std::size_t i = 0; i < n; ++i)
      len = len << 8 | in[2 + i];
    at += n;
  }
  // Compares len with the bytes remaining after the header, and the checks above keep at within
  // in.size(), so the subtraction cannot wrap.
  if (len > in.size() - at) return Errorf("der element runs past the end");
  std::span<const uint8_t> body = in.subspan(at, len);
  in = in.subspan(at + len);
  return body;
}

// i2d_PUBKEY allocates the buffer because buf starts null; the bytes are copied out and the buffer
// is freed with OPENSSL_free.
Result<Bytes> SpkiDer(EVP_PKEY* key) {
  unsigned char* buf = nullptr;
  const int n = i2d_PUBKEY(key, &buf);
  if (n <= 0) return Errorf("i2d_PUBKEY failed");
  Bytes out(buf, buf + n);
  OPENSSL_free(buf);
  return out;
}

// The exact bytes the host key signs: the ASCII prefix immediately followed by the SPKI DER. Make
// and Verify must build them identically or every signature check fails.
Bytes SignedMessage(const Bytes& spki) {
  Bytes msg(kSignaturePrefix.size() + spki.size());
  std::copy(kSignaturePrefix.begin(), kSignaturePrefix.end(), msg.begin());
  std::copy(spki.begin(), spki.end(),
            msg.begin() + static_cast<std::ptrdiff_t>(kSignaturePrefix.size()));
  return msg;
}

// Copies the whole contents of a memory BIO into a string.
std::string BioString(BIO* b) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

Result<Identity> Make(const PrivateKey& host_key) {
  // The certificate key is fresh on each call and separate from the host key; only the extension
  // links the two.
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) return Errorf("EVP_EC_gen failed");
  X509Ptr cert(X509_new());
  if (!cert) return Errorf("X509_new failed");
  // Version value 2 selects X.509 v3, which is needed to carry extensions.
  X509_set_version(cert.get(), 2);
  uint8_t serial[8];
  if (!SecureRandom(serial)) return Errorf("random source failed");
  // Clearing the top bit keeps the serial below 2^63, so it is positive as a signed 64-bit value.
  // The same number, as 16 hex digits, becomes the only subject name entry.
  serial[0] &= 0x7f;
  uint64_t serial_value = 0;
  for (uint8_t b : serial)
    serial_value = serial_value << 8 | b;
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial_value);
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string cn = fmt::format("{:016x}", serial_value);
  X509_NAME_add_entry_by_txt(name, "SN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Issuer equals subject because the certificate signs itself.
  X509_set_issuer_name(cert.get(), name);
  // Starting an hour in the past lets a peer whose clock is up to an hour behind still accept the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  if (ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "40960101000000Z") != 1) {
    return Errorf("set notAfter failed");
  }
  X509_set_pubkey(cert.get(), key.get());

  Result<Bytes> spki = SpkiDer(key.get());
  if (!spki) return spki.error();
  // The host key signs over the certificate key's SPKI, which ties the TLS key to the peer
  // identity.
  Result<Bytes> sig = host_key.Sign(SignedMessage(*spki));
  if (!sig) return sig.error();
  Bytes body;
  AppendDer(body, 0x04, host_key.public_key().Marshal());
  AppendDer(body, 0x04, *sig);
  Bytes signed_key;
  AppendDer(signed_key, 0x30, body);

  // With the last argument set to 1, OBJ_txt2obj only parses the dotted form and never looks up a
  // name.
  Obj oid(OBJ_txt2obj(std::string(kExtensionOid).c_str(), 1));
  Unique<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> value(ASN1_OCTET_STRING_new());
  if (!oid || !value) return Errorf("out of memory");
  ASN1_OCTET_STRING_set(value.get(), signed_key.data(), static_cast<int>(signed_key.size()));
  Unique<X509_EXTENSION, X509_EXTENSION_free> ext(
      X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, value.get()));
  if (!ext || X509_add_ext(cert.get(), ext.get(), -1) != 1) return Errorf("add extension failed");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return Errorf("X509_sign failed");

  Identity id;
  Bio cert_bio(BIO_new(BIO_s_mem()));
  Bio key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    return Errorf("pem export failed");
  }
  id.cert_pem = BioString(cert_bio.get());
  id.key_pem = BioString(key_bio.get());
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert.get(), &der);
  if (n <= 0) return Errorf("i2d_X509 failed");
  id.cert_der.assign(der, der + n);
  OPENSSL_free(der);
  return id;
}

bool KnownExtension(int nid) {
  switch (nid) {
    case NID_basic_constraints:
    case NID_key_usage:
    case NID_ext_key_usage:
    case NID_subject_alt_name:
    case NID_subject_key_identifier:
    case NID_authority_key_identifier:
      return true;
    default:
      return false;
  }
}

Result<VerifiedPeer> Verify(std::span<const uint8_t> der,
                            std::chrono::system_clock::time_point now) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // Bytes after the first certificate leave p short of the end, so trailing data is rejected.
  if (!cert || p != der.data() + der.size()) return Errorf("not a single DER certificate");
  time_t t = std::chrono::system_clock::to_time_t(now);
  // A notBefore at or after now fails here, and a notAfter at or before now fails on the next
  // line.
  if (X509_cmp_time(X509_get0_notBefore(cert.get()), &t) >= 0) return Errorf("not yet valid");
  if (X509_cmp_time(X509_get0_notAfter(cert.get()), &t) <= 0) return Errorf("expired");
  EVP_PKEY* cert_key = X509_get0_pubkey(cert.get());
  // The self-signature is checked with the certificate's own key; no chain is involved.
  if (!cert_key || X509_verify(cert.get(), cert_key) != 1) return Errorf("bad self-signature");

  Obj oid(OBJ_txt2obj(std::string(kExtensionOid).c_str(), 1));
  if (!oid) return Errorf("out of memory");
  std::optional<Bytes> signed_key;
  // Each extension must be the libp2p one, at most once, or else be non-critical or one of the
  // kinds KnownExtension lists.
  for (int i = 0; i < X509_get_ext_count(cert.get()); ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert.get(), i);
    const ASN1_OBJECT* obj = X509_EXTENSION_get_object(ext);
    if (OBJ_cmp(obj, oid.get()) == 0) {
      if (signed_key) return Errorf("libp2p extension repeated");
      const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(ext);
      signed_key =
          Bytes(ASN1_STRING_get0_data(v), ASN1_STRING_get0_data(v) + ASN1_STRING_length(v));
    } else if (X509_EXTENSION_get_critical(ext) && !KnownExtension(OBJ_obj2nid(obj))) {
      return Errorf("unknown critical extension");
    }
  }
  if (!signed_key) return Errorf("no libp2p extension");
  std::span<const uint8_t> in(*signed_key);
  // The value must be exactly one SEQUENCE holding exactly two OCTET STRINGs, key then signature,
  // with nothing left over at either level.
  Result<std::span<const uint8_t>> seq = ReadDer(in, 0x30);
  if (!seq || !in.empty()) return Errorf("bad libp2p extension");
  std::span<const uint8_t> fields = *seq;
  Result<std::span<const uint8_t>> key_bytes = ReadDer(fields, 0x04);
  if (!key_bytes) return Errorf("bad libp2p extension");
  Result<std::span<const uint8_t>> sig = ReadDer(fields, 0x04);
  if (!sig || !fields.empty()) return Errorf("bad libp2p extension");
  Result<PublicKey> host_key = PublicKey::Unmarshal(*key_bytes);
  if (!host_key) return host_key.error();
  // Rebuilds the signed message from the key that passed the self-signature check, so the host
  // signature must cover this very certificate's key.
  Result<Bytes> spki = SpkiDer(cert_key);
  if (!spki) return spki.error();
  if (Status st = host_key->Verify(SignedMessage(*spki), *sig); !st)
    return st.error().Wrap("host key signature");
  // The peer ID comes from the host key, not from the certificate key.
  return VerifiedPeer{PeerId::FromPublicKey(*host_key), std::move(*host_key)};
}

}  // namespace

Result<Identity> MakeIdentity(const PrivateKey& host_key) {
  Result<Identity> id = Make(host_key);
  // Clears OpenSSL's per-thread error queue whatever the outcome, so entries left by Make's calls
  // do not surface in later OpenSSL use on this thread.
  ERR_clear_error();
  if (!id) return id.error().Wrap("tls: make certificate");
  return id;
}

Result<VerifiedPeer> VerifyPeerCertificate(std::span<const uint8_t> der,
                                           std::chrono::system_clock::time_point now) {
  Result<VerifiedPeer> v = Verify(der, now);
  ERR_clear_error();
  if (!v) return v.error().Wrap("tls: peer certificate");
  return v;
}

}  // namespace plovik::p2p::tls
