// Fuzzes the protobuf decoders that read peer input: identify messages and public keys.
#include <cstdlib>

#include "p2p/core/crypto.h"
#include "p2p/host/identify_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plovik;
  using namespace plovik::p2p;
  std::span<const uint8_t> in(data, size);
  IdentifyMessage m;
  // Anything that decodes must survive a round trip: re-encoding and decoding again must give the
  // same protocols and listen addresses, otherwise abort reports it to the fuzzer.
  if (MergeIdentify(m, in)) {
    IdentifyMessage again;
    if (!MergeIdentify(again, EncodeIdentify(m)) || again.protocols != m.protocols ||
        again.listen_addrs != m.listen_addrs) {
      std::abort();
    }
  }
  // The same input is also tried as a public key, whose marshal and unmarshal must give back an
  // equal key.
  if (Result<PublicKey> k = PublicKey::Unmarshal(in)) {
    Result<PublicKey> back = PublicKey::Unmarshal(k->Marshal());
    if (!back || !(*back == *k)) std::abort();
  }
  return 0;
}
