#include "protocol/stream.h"

namespace plovik::protocol {

Status ReadFull(Reader& r, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    Result<size_t> n = r.Read(buf.subspan(got));
    if (!n) {
      if (got > 0 && n.error().Is(kEOF)) return kUnexpectedEOF;
      return n.error();
    }
    // A reader that returns nothing without an error would spin here for ever.
    if (*n == 0) return Errorf("protocol: read made no progress");
    got += *n;
  }
  return {};
}

}  // namespace plovik::protocol
