/*
 * Decodes and encodes protobuf wire-format fields. Reader::Next takes one tag and its payload from
 * the front of the input span and fills a Field whose bytes view points into that input. Fail
 * records the first error and empties the input, so every later Next returns false. Writer appends
 * tag varints and payloads to its own buffer.
 */
#include "p2p/core/protobuf.h"

namespace plovik::p2p::pb {

bool Reader::Fail(Error e) {
  status_ = std::move(e);
  in_ = {};
  return false;
}

bool Reader::Next(Field& f) {
  // Stops at the end of input or after any earlier failure; status_ then tells the caller which of
  // the two it was.
  if (in_.empty() || !status_) return false;
  Result<Uvarint> tag = DecodeUvarint(in_);
  if (!tag) return Fail(tag.error().Wrap("protobuf: tag"));
  in_ = in_.subspan(tag->size);
  if ((tag->value >> 3) == 0 || (tag->value >> 3) > 0x1fffffff)
    return Fail(Errorf("protobuf: field 0"));
  // The field number is the tag shifted right by 3 and the wire type is its low 3 bits; tag 0x12
  // gives field 2 with type 2 (bytes).
  f.number = static_cast<uint32_t>(tag->value >> 3);
  f.type = static_cast<WireType>(tag->value & 7);
  // Cleared so that a reused Field keeps nothing from the previous call; the fixed types below OR
  // their bytes into varint.
  f.varint = 0;
  f.bytes = {};
  switch (f.type) {
    case kVarint: {
      // Protobuf varints may carry 10 bytes (negative int64); accept them here.
      uint64_t v = 0;
      std::size_t i = 0;
      for (;; ++i) {
        // The varint is read inline rather than through DecodeUvarint, and non-minimal encodings
        // are accepted here.
        if (i >= in_.size() || i >= 10) return Fail(Errorf("protobuf: truncated"));
        v |= static_cast<uint64_t>(in_[i] & 0x7f) << (7 * i);
        if ((in_[i] & 0x80) == 0) break;
      }
      f.varint = v;
      in_ = in_.subspan(i + 1);
      return true;
    }
    case kFixed64:
    case kFixed32: {
      const std::size_t n = f.type == kFixed64 ? 8 : 4;
      if (in_.size() < n) return Fail(Errorf("protobuf: truncated"));
      // Little-endian: byte i lands at bit 8*i.
      for (std::size_t i = 0; i < n; ++i)
        f.varint |= static_cast<uint64_t>(in_[i]) << (8 * i);
      in_ = in_.subspan(n);
      return true;
    }
    case kBytes: {
      Result<Uvarint> len = DecodeUvarint(in_);
      if (!len) return Fail(Errorf("protobuf: truncated"));
      // Compares the length against the bytes left after the prefix, subtracting instead of
      // adding, so a huge announced length cannot wrap.
      if (len->value > in_.size() - len->size) return Fail(Errorf("protobuf: truncated"));
      // The bytes view aliases the reader's input and stays valid only while that buffer lives.
      f.bytes = in_.subspan(len->size, static_cast<std::size_t>(len->value));
      in_ = in_.subspan(len->size + static_cast<std::size_t>(len->value));
      return true;
    }
  }
  // Reached for wire types 3, 4, 6 and 7, which the switch does not handle.
  return Fail(Errorf("protobuf: bad wire type {}", static_cast<int>(f.type)));
}

void Writer::Varint(uint32_t field, uint64_t v) {
  // The tag is field << 3 | wire type, so field 1 as a varint is tagged 0x08.
  AppendUvarint(out_, static_cast<uint64_t>(field) << 3 | kVarint);
  AppendUvarint(out_, v);
}

void Writer::Bytes(uint32_t field, std::span<const uint8_t> b) {
  AppendUvarint(out_, static_cast<uint64_t>(field) << 3 | kBytes);
  AppendLP(out_, b);
}

}  // namespace plovik::p2p::pb
