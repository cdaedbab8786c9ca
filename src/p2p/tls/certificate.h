// The libp2p TLS identity: a fresh self-signed ECDSA P-256 certificate that carries the
// host key's signature over its public key (extension 1.3.6.1.4.1.53594.1.1), and the
// check that turns a peer's certificate into its authenticated peer ID.
#ifndef PLOVIK_P2P_TLS_CERTIFICATE_H_
#define PLOVIK_P2P_TLS_CERTIFICATE_H_

#include <chrono>
#include <string>

#include "p2p/core/peer_id.h"

namespace plovik::p2p::tls {

inline constexpr std::string_view kAlpn = "libp2p";
inline constexpr std::string_view kExtensionOid = "1.3.6.1.4.1.53594.1.1";

struct Identity {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8 of the certificate key (not the host key)
  Bytes cert_der;
};

// Makes a certificate for `host_key`, valid from an hour ago until 4096. Errors:
// "tls: make certificate: ...".
Result<Identity> MakeIdentity(const PrivateKey& host_key);

struct VerifiedPeer {
  PeerId id;
  PublicKey key;
};

// Checks one peer certificate (DER) at time `now`: validity period, self-signature,
// no unknown critical extension, the libp2p extension and its host-key signature.
// Errors: "tls: peer certificate: ..." naming the failed check.
Result<VerifiedPeer> VerifyPeerCertificate(std::span<const uint8_t> der,
                                           std::chrono::system_clock::time_point now);

}  // namespace plovik::p2p::tls

#endif  // PLOVIK_P2P_TLS_CERTIFICATE_H_
