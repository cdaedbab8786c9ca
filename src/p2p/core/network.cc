/*
 * ReadFull calls Read until the buffer is full and tells an EOF before any byte from one in the
 * middle; an empty buffer returns at once without reading.
 */
#include "p2p/core/network.h"

namespace plovik::p2p {

inline constexpr Sentinel kUnexpectedEOF{"unexpected EOF"};

Status ReadFull(Stream& s, std::span<uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    Result<std::size_t> n = s.Read(buf.subspan(got));
    if (!n) {
      if (got > 0 && n.error().Is(kEOF)) return Error(kUnexpectedEOF).Mark(kEOF);
      return n.error();
    }
    got += *n;
  }
  return OkStatus();
}

}  // namespace plovik::p2p
