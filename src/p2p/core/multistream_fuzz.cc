// Fuzzes the multistream message parser over a buffer of back-to-back messages.
#include <cstdlib>

#include "p2p/core/multistream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plovik;
  using namespace plovik::p2p;
  std::span<const uint8_t> in(data, size);
  while (!in.empty()) {
    Result<MultistreamMessage> m = ParseMultistreamMessage(in);
    if (!m) break;
    // Checks that a parsed message never claims more bytes than it was given, that its text stays
    // under the limit, and that re-encoding the text gives exactly the consumed size.
    if (m->size > in.size() || m->text.size() >= kMaxMultistreamMessage) std::abort();
    if (EncodeMultistreamMessage(m->text).size() != m->size) std::abort();
    in = in.subspan(m->size);
  }
  return 0;
}
