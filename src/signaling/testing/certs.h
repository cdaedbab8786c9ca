// A throw-away certificate authority for "wss" tests: a CA and a server certificate
// signed by it, made fresh with OpenSSL at test time and written as PEM files.
#ifndef PLOVIK_SIGNALING_TESTING_CERTS_H_
#define PLOVIK_SIGNALING_TESTING_CERTS_H_

#include <string>
#include <vector>

#include "base/result.h"

namespace plovik::signaling::testing {

struct TestPki {
  std::string ca_file;    // the CA certificate, the client's trust anchor
  std::string cert_file;  // the server certificate
  std::string key_file;   // the server's private key (mode 0600)
};

// Makes P-256 keys, a CA valid for a day and a server certificate for the given DNS
// names and IP addresses (subjectAltName), and writes "ca.pem", "server.pem" and
// "server.key" into `dir`. Errors: "test pki: <step>: <openssl text>".
Result<TestPki> MakeTestPki(const std::string& dir, const std::vector<std::string>& dns_names,
                            const std::vector<std::string>& ips);

}  // namespace plovik::signaling::testing

#endif  // PLOVIK_SIGNALING_TESTING_CERTS_H_
