/*
 * Provides an in-memory byte stream and a helper that drains any stream into a string.
 */
#include "qelui/io/transfer/transfer.h"

#include <algorithm>
#include <cstring>

namespace qelui::transfer {
namespace {

class BytesReader final : public ReadCloser {
 public:
  explicit BytesReader(std::string data) : data_(std::move(data)) {}
  plovik::Result<size_t> Read(std::span<uint8_t> buf) override {
    // off_ only grows by n, which is at most data_.size() - off_, so it never passes the end; once
    // all data is read this returns 0, which marks the end.
    const size_t n = std::min(buf.size(), data_.size() - off_);
    std::memcpy(buf.data(), data_.data() + off_, n);
    off_ += n;
    return n;
  }
  // Nothing is held open, so closing always succeeds.
  plovik::Status Close() override { return plovik::OkStatus(); }

 private:
  std::string data_;
  size_t off_ = 0;
};

}  // namespace

std::shared_ptr<ReadCloser> NewBytesReader(std::string data) {
  return std::make_shared<BytesReader>(std::move(data));
}

plovik::Result<std::string> ReadAll(ReadCloser& r) {
  std::string out;
  uint8_t buf[4096];
  for (;;) {
    plovik::Result<size_t> n = r.Read(buf);
    // A read error returns at once and the bytes gathered so far are dropped.
    if (!n) return n.error();
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}

}  // namespace qelui::transfer
