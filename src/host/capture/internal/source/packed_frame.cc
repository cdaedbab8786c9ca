/*
 * Gives up a PackedFrame's native backing and copies its CPU pixels into another frame.
 * DropBacking is the first step of both Release and CloneInto, so a cloned destination never keeps
 * its old callback, owner or handle.
 */
#include <algorithm>
#include <cstring>

#include "host/capture/internal/source/source.h"

namespace plovik::capture {

void PackedFrame::DropBacking() {
  // Moved out first: a callback that touches the frame must not run twice.
  if (std::function<void()> fn = std::exchange(release, nullptr)) fn();
  keep.reset();
  native = nullptr;
}

void PackedFrame::Release() {
  DropBacking();
  pix.clear();
  pix.shrink_to_fit();
}

void Release(PackedFrame* f) {
  if (f != nullptr) f->Release();
}

std::unique_ptr<PackedFrame> CloneInto(const PackedFrame* src, std::unique_ptr<PackedFrame> dst) {
  if (src == nullptr) return dst;
  // A frame with only a native handle has no pixels to copy. With no destination it yields a fresh
  // empty frame instead of null; with a destination, the empty-pixels check below returns that
  // destination untouched.
  if (src->native != nullptr && src->pix.empty() && !dst) return std::make_unique<PackedFrame>();
  const int64_t h = src->rect.Dy();
  if (src->pitch <= 0 || h <= 0 || src->pix.empty()) return dst;
  int64_t n = int64_t{src->pitch} * h;
  // NV12 counts the luma rows at half height plus the chroma offset. For example, pitch 1920,
  // height 1080 and uv_offset 2073600 give 1036800 + 2073600 = 3110400 bytes.
  if (src->nv12) n = int64_t{src->pitch} * (h / 2) + src->uv_offset;
  // The clamp keeps the copy inside the source, so a short buffer copies only the bytes it has.
  n = std::clamp<int64_t>(n, 0, static_cast<int64_t>(src->pix.size()));
  if (!dst) dst = std::make_unique<PackedFrame>();
  dst->DropBacking();
  // assign() keeps the buffer when its capacity suffices.
  dst->pix.assign(src->pix.begin(), src->pix.begin() + n);
  dst->pitch = src->pitch;
  dst->rect = src->rect;
  dst->bgra = src->bgra;
  dst->nv12 = src->nv12;
  dst->uv_offset = src->uv_offset;
  return dst;
}

}  // namespace plovik::capture
