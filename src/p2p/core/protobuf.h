// A minimal protobuf reader and writer for the few libp2p messages (keys, identify,
// relay and hole-punch messages): varint and length-delimited fields, any field order,
// unknown fields skipped.
#ifndef PLOVIK_P2P_CORE_PROTOBUF_H_
#define PLOVIK_P2P_CORE_PROTOBUF_H_

#include <string_view>

#include "p2p/core/varint.h"

namespace plovik::p2p::pb {

enum WireType : uint8_t { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

struct Field {
  uint32_t number = 0;
  WireType type = kVarint;
  uint64_t varint = 0;               // kVarint, kFixed64, kFixed32
  std::span<const uint8_t> bytes{};  // kBytes
};

// Walks the fields of one message. `Next` returns false at the end; after a false
// return, `status()` tells whether the message was well formed.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  bool Next(Field& f);
  // Errors: "protobuf: truncated", "protobuf: bad wire type %d", "protobuf: field 0".
  const Status& status() const { return status_; }

 private:
  bool Fail(Error e);
  std::span<const uint8_t> in_;
  Status status_;
};

class Writer {
 public:
  void Varint(uint32_t field, uint64_t v);
  void Bytes(uint32_t field, std::span<const uint8_t> b);
  void String(uint32_t field, std::string_view s) { Bytes(field, AsBytes(s)); }
  const p2p::Bytes& data() const { return out_; }
  p2p::Bytes Take() { return std::move(out_); }

 private:
  p2p::Bytes out_;
};

}  // namespace plovik::p2p::pb

#endif  // PLOVIK_P2P_CORE_PROTOBUF_H_
