// Fuzzes the binary and text multiaddr parsers: both must fail cleanly or round-trip.
#include <cstdlib>

#include "p2p/core/multiaddr.h"

// Each successful parse must survive the opposite conversion unchanged, bytes→text→bytes and
// text→bytes→text; any mismatch aborts so the fuzzer records it. PeerId::Parse runs only so that
// crashes in it are caught.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plovik;
  using namespace plovik::p2p;
  std::span<const uint8_t> in(data, size);
  if (Result<Multiaddr> m = Multiaddr::FromBytes(in)) {
    Result<Multiaddr> again = Multiaddr::Parse(m->ToString());
    if (!again || again->bytes() != m->bytes()) std::abort();
  }
  if (Result<Multiaddr> t = Multiaddr::Parse(AsString(in))) {
    Result<Multiaddr> again = Multiaddr::FromBytes(t->bytes());
    if (!again || again->ToString() != t->ToString()) std::abort();
  }
  (void)PeerId::Parse(AsString(in));
  return 0;
}
