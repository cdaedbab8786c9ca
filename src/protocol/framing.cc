#include "protocol/framing.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace plovik::protocol {
namespace {

// Staging buffers for WriteMsg. A buffer grows to the largest message written through
// it, so a steady stream of frames stops allocating. Very large buffers and buffers
// beyond the few that concurrent writers need are freed rather than kept.
class BufferPool {
 public:
  static constexpr size_t kNewCapacity = 131072;
  static constexpr size_t kMaxKeptCapacity = 8u << 20;
  static constexpr size_t kMaxKept = 8;

  Bytes Get() {
    {
      std::lock_guard lk(mu_);
      if (!free_.empty()) {
        Bytes b = std::move(free_.back());
        free_.pop_back();
        return b;
      }
    }
    Bytes b;
    b.reserve(kNewCapacity);
    return b;
  }

  void Put(Bytes b) {
    if (b.capacity() > kMaxKeptCapacity) return;
    b.clear();
    std::lock_guard lk(mu_);
    if (free_.size() < kMaxKept) free_.push_back(std::move(b));
  }

 private:
  std::mutex mu_;
  // Guarded by mu_.
  std::vector<Bytes> free_;
};

BufferPool& Pool() {
  static BufferPool pool;
  return pool;
}

// The first allocation for a payload; larger payloads grow from here as bytes arrive.
constexpr size_t kFirstPayloadChunk = 256 * 1024;

}  // namespace

Status WriteMsg(Writer& w, uint8_t type, std::span<const uint8_t> payload) {
  if (payload.size() > kMaxPayload) return Errorf("payload too large");
  const size_t total = kHeaderSize + payload.size();
  Bytes buf = Pool().Get();
  if (buf.capacity() < total) {
    buf = Bytes();
    buf.reserve(total);
  }
  buf.resize(total);
  const auto n = static_cast<uint32_t>(payload.size());
  buf[0] = type;
  buf[1] = static_cast<uint8_t>(n >> 24);
  buf[2] = static_cast<uint8_t>(n >> 16);
  buf[3] = static_cast<uint8_t>(n >> 8);
  buf[4] = static_cast<uint8_t>(n);
  if (!payload.empty()) std::memcpy(buf.data() + kHeaderSize, payload.data(), payload.size());
  Status st = w.Write(buf);
  Pool().Put(std::move(buf));
  return st;
}

Result<MsgHeader> ReadMsgHeader(Reader& r) {
  uint8_t h[kHeaderSize];
  if (Status st = ReadFull(r, h); !st) return st.error();
  MsgHeader out;
  out.type = h[0];
  out.length = (uint32_t{h[1]} << 24) | (uint32_t{h[2]} << 16) | (uint32_t{h[3]} << 8) | h[4];
  if (out.length > kMaxPayload) return Errorf("message too large: {}", out.length);
  return out;
}

Result<Bytes> ReadMsgPayload(Reader& r, uint32_t length) {
  Bytes buf;
  if (length == 0) return buf;
  size_t have = 0;
  size_t size = std::min<size_t>(length, kFirstPayloadChunk);
  for (;;) {
    buf.resize(size);
    if (Status st = ReadFull(r, std::span(buf).subspan(have)); !st) {
      // The message had started (the header was read), so a clean end here is short.
      if (st.error().Is(kEOF)) return kUnexpectedEOF;
      return st.error();
    }
    have = size;
    if (have == length) return buf;
    size = std::min<size_t>(length, size * 2);
  }
}

Result<Msg> ReadMsg(Reader& r) {
  Result<MsgHeader> h = ReadMsgHeader(r);
  if (!h) return h.error();
  Result<Bytes> p = ReadMsgPayload(r, h->length);
  if (!p) return p.error();
  return Msg{h->type, std::move(*p)};
}

std::string TypeLogName(uint8_t type) {
  switch (type) {
    case kMsgMouse:
      return "Mouse";
    case kMsgKey:
      return "Key";
    case kMsgClipboard:
      return "Clipboard";
    case kMsgPing:
      return "Ping";
    case kMsgClientOS:
      return "ClientOS";
    case kMsgViewport:
      return "Viewport";
    case kMsgCodecCaps:
      return "CodecCaps";
    default:
      return std::to_string(type);
  }
}

}  // namespace plovik::protocol
