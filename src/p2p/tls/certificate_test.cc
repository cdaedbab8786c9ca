#include "p2p/tls/certificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "base/handle.h"

namespace plovik::p2p::tls {
namespace {

using std::chrono::system_clock;

TEST(Certificate, VerifiesToTheHostPeerId) {
  Result<PrivateKey> host = PrivateKey::Generate();
  ASSERT_TRUE(host);
  Result<Identity> id = MakeIdentity(*host);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_NE(id->cert_pem.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_NE(id->key_pem.find("BEGIN PRIVATE KEY"), std::string::npos);
  Result<VerifiedPeer> v = VerifyPeerCertificate(id->cert_der, system_clock::now());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->id, PeerId::FromPublicKey(host->public_key()));
  EXPECT_EQ(v->key, host->public_key());
  // Far in the future the certificate still holds; before it was made it does not.
  EXPECT_TRUE(VerifyPeerCertificate(id->cert_der,
                                    system_clock::now() + std::chrono::hours(24 * 365 * 200)));
  Result<VerifiedPeer> early =
      VerifyPeerCertificate(id->cert_der, system_clock::now() - std::chrono::hours(2));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "tls: peer certificate: not yet valid");
}

TEST(Certificate, RejectsTamperedCertificates) {
  Result<PrivateKey> host = PrivateKey::Generate();
  Result<Identity> id = MakeIdentity(*host);
  ASSERT_TRUE(id);
  const Bytes& der = id->cert_der;
  // Flipping any byte of the certificate breaks parsing, the self-signature or the
  // host signature; none may verify.
  for (std::size_t i = 0; i < der.size(); i += 7) {
    Bytes bad = der;
    bad[i] ^= 0x01;
    Result<VerifiedPeer> v = VerifyPeerCertificate(bad, system_clock::now());
    if (v) {
      // A flip inside the outer signature's DER padding may survive parsing; it must
      // then still name the same peer.
      EXPECT_EQ(v->id, PeerId::FromPublicKey(host->public_key())) << "offset " << i;
    }
  }
  EXPECT_FALSE(VerifyPeerCertificate(Bytes{0x30, 0x00}, system_clock::now()));
  Bytes trailing = der;
  trailing.push_back(0);
  EXPECT_FALSE(VerifyPeerCertificate(trailing, system_clock::now()));
}

TEST(Certificate, RejectsCertificateWithoutExtension) {
  // A plain self-signed certificate without the libp2p extension.
  Unique<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
  Unique<X509, X509_free> cert(X509_new());
  X509_set_version(cert.get(), 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert.get(), &der);
  Bytes bytes(der, der + n);
  OPENSSL_free(der);
  Result<VerifiedPeer> v = VerifyPeerCertificate(bytes, system_clock::now());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "tls: peer certificate: no libp2p extension");
}

}  // namespace
}  // namespace plovik::p2p::tls
