/*
 * Builds a throw-away CA and a server certificate with OpenSSL, then writes them and the server
 * key as PEM files. MakeTestPki generates two P-256 keys and has MakeCert fill in each
 * certificate's name, serial, validity and public key. It adds extensions through AddExt, signs
 * both certificates with the CA key, and then calls WritePem three times. Each OpenSSL failure
 * becomes an error through SslError. Keys, certificates and files are held by Unique with their
 * OpenSSL or stdio release function, so an early return frees what was built so far.
 */
#include "signaling/testing/certs.h"

#include <stdio.h>
#include <sys/stat.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/handle.h"

namespace plovik::signaling::testing {
namespace {

using Key = Unique<EVP_PKEY, EVP_PKEY_free>;
using Cert = Unique<X509, X509_free>;
using File = Unique<FILE, fclose>;

// Reports only the oldest queued OpenSSL error and falls back to "unknown error" when the queue is
// empty. It then clears the queue so a later step cannot pick up a stale entry.
Error SslError(std::string_view step) {
  char buf[256] = "unknown error";
  if (unsigned long e = ERR_get_error(); e != 0) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return Errorf("test pki: {}: {}", step, buf);
}

// The context names both issuer and subject, which value strings such as "hash" (the key
// identifier taken from the subject's public key) need. For the self-signed CA both are the same
// certificate.
Status AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Unique<X509_EXTENSION, X509_EXTENSION_free> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return SslError("extension " + value);
  return OkStatus();
}

Result<Cert> MakeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, long serial) {
  Cert cert(X509_new());
  if (!cert) return SslError("x509 new");
  // Version numbers are zero-based, so 2 makes an X.509 v3 certificate, which is needed to carry
  // the extensions added later.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // The validity runs from one hour before now to 24 hours after, so a peer whose clock is up to
  // an hour behind still accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // With no issuer the certificate names itself as issuer, which makes it self-signed once Sign
  // uses its own key.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  if (X509_set_pubkey(cert.get(), key) != 1) return SslError("set public key");
  return cert;
}

Status Sign(X509* cert, EVP_PKEY* key) {
  if (X509_sign(cert, key, EVP_sha256()) == 0) return SslError("sign");
  return OkStatus();
}

// Writes exactly one object: the key when `key` is set, otherwise `cert`.
Status WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  File f(fopen(path.c_str(), "w"));
  if (!f) return ErrnoError("test pki: open " + path, errno);
  if (key) {
    // The key file is narrowed to owner read/write before any key bytes are written.
    fchmod(fileno(f.get()), 0600);
    if (PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      return SslError("write key");
    }
  } else if (PEM_write_X509(f.get(), cert) != 1) {
    return SslError("write certificate");
  }
  // The file is released before fclose, so the wrapper does not close it a second time, and a
  // failing close (for example a failed flush) still becomes an error.
  if (fclose(f.release()) != 0) return ErrnoError("test pki: close " + path, errno);
  return OkStatus();
}

}  // namespace

Result<TestPki> MakeTestPki(const std::string& dir, const std::vector<std::string>& dns_names,
                            const std::vector<std::string>& ips) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key key(EVP_EC_gen("P-256"));
  if (!ca_key || !key) return SslError("key");

  // The CA gets serial 1 and the server certificate serial 2, so their issuer and serial pairs
  // differ.
  Result<Cert> ca = MakeCert(ca_key.get(), "plovik test ca", nullptr, 1);
  if (!ca) return ca.error();
  X509* c = ca->get();
  for (auto [nid, v] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                        std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"},
                        std::pair{NID_subject_key_identifier, "hash"}}) {
    if (Status s = AddExt(c, c, nid, v); !s) return s.error();
  }
  if (Status s = Sign(c, ca_key.get()); !s) return s.error();

  Result<Cert> leaf = MakeCert(key.get(), "plovik test server", c, 2);
  if (!leaf) return leaf.error();
  X509* l = leaf->get();
  std::string san;
  for (const std::string& d : dns_names)
    san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const std::string& ip : ips)
    san += (san.empty() ? "IP:" : ",IP:") + ip;
  if (Status s = AddExt(l, c, NID_basic_constraints, "critical,CA:FALSE"); !s) return s.error();
  if (Status s = AddExt(l, c, NID_ext_key_usage, "serverAuth"); !s) return s.error();
  if (!san.empty()) {
    if (Status s = AddExt(l, c, NID_subject_alt_name, san); !s) return s.error();
  }
  // The server certificate is signed with the CA key, so it verifies against ca.pem.
  if (Status s = Sign(l, ca_key.get()); !s) return s.error();

  TestPki pki{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
  if (Status s = WritePem(pki.ca_file, c, nullptr); !s) return s.error();
  if (Status s = WritePem(pki.cert_file, l, nullptr); !s) return s.error();
  if (Status s = WritePem(pki.key_file, nullptr, key.get()); !s) return s.error();
  return pki;
}

}  // namespace plovik::signaling::testing
