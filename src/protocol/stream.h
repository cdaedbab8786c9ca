// Byte-stream interfaces that the framing reads from and writes to: a session stream,
// a TCP connection, a raw libp2p stream or a buffer in tests.
#ifndef PLOVIK_PROTOCOL_STREAM_H_
#define PLOVIK_PROTOCOL_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace plovik::protocol {

// Bytes handed between layers; payloads belong to whoever holds the vector.
using Bytes = std::vector<uint8_t>;

// The stream ended inside a unit that was being read (a header or a payload).
inline constexpr Sentinel kUnexpectedEOF{"unexpected EOF"};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads at least one byte into `buf` (which is not empty) and returns the count, or
  // fails. The end of the stream is `kEOF`. One task reads a stream at a time.
  virtual Result<size_t> Read(std::span<uint8_t> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or fails. Implementations shared between tasks complete one
  // call before the next starts, so that whole messages never interleave.
  virtual Status Write(std::span<const uint8_t> data) = 0;
};

// Fills `buf` completely. Errors: the reader's error unchanged when it fails before
// the first byte (so `kEOF` at a clean end), `kUnexpectedEOF` when the stream ends
// part-way, else the reader's error.
Status ReadFull(Reader& r, std::span<uint8_t> buf);

}  // namespace plovik::protocol

#endif  // PLOVIK_PROTOCOL_STREAM_H_
