// Fuzzes varint and length-prefix decoding: decoded values must re-encode to the input.
#include <cstdlib>

#include "p2p/core/varint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plovik;
  using namespace plovik::p2p;
  std::span<const uint8_t> in(data, size);
  // Any accepted varint must re-encode to exactly the bytes it consumed, which fails if decoding
  // ever accepts a non-minimal form.
  if (Result<Uvarint> v = DecodeUvarint(in)) {
    Bytes out;
    AppendUvarint(out, v->value);
    if (out.size() != v->size || !std::equal(out.begin(), out.end(), in.begin())) std::abort();
  }
  while (!in.empty()) {
    Result<LPMessage> m = DecodeLP(in, 4096);
    if (!m) break;
    // Each frame must consume at least its prefix byte and no more than remains, or the loop would
    // stall or overrun.
    if (m->size == 0 || m->size > in.size()) std::abort();
    in = in.subspan(m->size);
  }
  return 0;
}
