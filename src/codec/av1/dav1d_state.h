// The dav1d context behind `Dav1dDecoder`, and the picture owner type. Tests open it
// with their own picture allocator to count pictures still referenced.
#ifndef PLOVIK_CODEC_AV1_DAV1D_STATE_H_
#define PLOVIK_CODEC_AV1_DAV1D_STATE_H_

#include <memory>
#include <span>
#include <utility>

#include <dav1d/dav1d.h>

#include "codec/av1/decoder.h"

namespace plovik::av1::internal {

// Holds one dav1d picture reference.
class Picture {
 public:
  Picture() = default;
  Picture(Picture&& o) noexcept : p_(std::exchange(o.p_, Dav1dPicture{})) {}
  Picture& operator=(Picture&& o) noexcept {
    if (this != &o) {
      dav1d_picture_unref(&p_);
      p_ = std::exchange(o.p_, Dav1dPicture{});
    }
    return *this;
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture() { dav1d_picture_unref(&p_); }  // no-op on an empty picture

  Dav1dPicture* get() { return &p_; }
  const Dav1dPicture& operator*() const { return p_; }
  const Dav1dPicture* operator->() const { return &p_; }
  explicit operator bool() const { return p_.data[0] != nullptr; }

 private:
  Dav1dPicture p_{};
};

struct Dav1dState {
  static void CloseCtx(Dav1dContext* c) { dav1d_close(&c); }
  std::unique_ptr<Dav1dContext, decltype(&CloseCtx)> ctx{nullptr, &CloseCtx};

  // 1 with `out` set, 0 no picture yet, -1 failure.
  int Frame(std::span<const uint8_t> unit, Picture& out);
};

// Opens dav1d as `Dav1dDecoder::Open` does, with `allocator` when not null.
Result<std::unique_ptr<Dav1dDecoder>> OpenDav1d(int threads, const Dav1dPicAllocator* allocator);

}  // namespace plovik::av1::internal

#endif  // PLOVIK_CODEC_AV1_DAV1D_STATE_H_
