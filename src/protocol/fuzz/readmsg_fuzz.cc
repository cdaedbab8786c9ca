// Fuzzes the framing reader over a stream served in small chunks. The first input byte
// sets the chunk size. Every message read must write back to exactly the bytes it came
// from, and reading must end with an error at the end of the input.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "protocol/framing.h"

namespace plovik::protocol {
namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

class ChunkReader final : public Reader {
 public:
  ChunkReader(std::span<const uint8_t> data, size_t chunk) : data_(data), chunk_(chunk) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (off_ == data_.size()) return kEOF;
    const size_t n = std::min({buf.size(), chunk_, data_.size() - off_});
    std::memcpy(buf.data(), data_.data() + off_, n);
    off_ += n;
    return n;
  }
  size_t offset() const { return off_; }

 private:
  std::span<const uint8_t> data_;
  size_t chunk_;
  size_t off_ = 0;
};

class BufferWriter final : public Writer {
 public:
  Status Write(std::span<const uint8_t> data) override {
    out.insert(out.end(), data.begin(), data.end());
    return {};
  }
  Bytes out;
};

void FuzzOne(std::span<const uint8_t> in) {
  if (in.empty()) return;
  const size_t chunk = size_t{in[0]} + 1;
  std::span<const uint8_t> stream = in.subspan(1);
  ChunkReader r(stream, chunk);
  for (;;) {
    const size_t start = r.offset();
    Result<Msg> m = ReadMsg(r);
    if (!m) {
      Require(m.error().message() != "");
      return;
    }
    BufferWriter w;
    Require(WriteMsg(w, m->type, m->payload).has_value());
    Require(w.out.size() == r.offset() - start);
    Require(std::memcmp(w.out.data(), stream.data() + start, w.out.size()) == 0);
  }
}

}  // namespace
}  // namespace plovik::protocol

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plovik::protocol::FuzzOne(std::span<const uint8_t>(data, size));
  return 0;
}
