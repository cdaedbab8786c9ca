// Atlas packing: pages of rectangles for path masks, intersections and layers.
#include <algorithm>

#include "qelui/gpu/renderer.h"

namespace qelui::gpu {

// With both vectors empty, the next TryAdd fails and Add opens page 0.
void Packer::Clear() {
  sizes.clear();
  spaces.clear();
}

// The free space of a new page is effectively unbounded. TryAdd enforces the max_dims limit
// through the page's extent instead.
void Packer::NewPage() {
  sizes.push_back({0, 0});
  spaces.clear();
  spaces.push_back({{0, 0}, {1000000, 1000000}});
}

// If the item does not fit even on a fresh page, the second attempt fails too, and the new page
// stays at the end of sizes with extent {0,0}.
std::optional<Placement> Packer::Add(image::Point size) {
  if (auto p = TryAdd(size)) return p;
  NewPage();
  return TryAdd(size);
}

std::optional<Placement> Packer::TryAdd(image::Point sz) {
  if (sizes.empty() || spaces.empty()) return std::nullopt;
  const image::Point e = sizes.back();
  std::optional<size_t> best;
  image::Point best_size = max_dims;
  for (size_t i = 0; i < spaces.size(); ++i) {
    const image::Rectangle& s = spaces[i];
    if (s.Dx() < sz.X || s.Dy() < sz.Y) continue;
    // Computes the page's extent if the item goes here: the current extent, widened only where the
    // item reaches past it. Spaces that would push the extent beyond max_dims are skipped.
    int x = s.Min.X + sz.X;
    if (x <= e.X) {
      x = e.X;
    } else if (x > max_dims.X) {
      continue;
    }
    int y = s.Min.Y + sz.Y;
    if (y <= e.Y) {
      y = e.Y;
    } else if (y > max_dims.Y) {
      continue;
    }
    // The smallest resulting extent area wins, and ties keep the earlier space. Because best_size
    // starts at max_dims, an extent with exactly the full area is never accepted. The 64-bit
    // products keep large limits from overflowing int.
    if (int64_t{x} * y < int64_t{best_size.X} * best_size.Y) {
      best = i;
      best_size = {x, y};
    }
  }
  if (!best) return std::nullopt;
  const image::Rectangle b = spaces[*best];
  // Removal swaps in the last space, so the order of spaces changes. The remainder below spans the
  // chosen space's full width, while the strip to the right is only as tall as the item.
  spaces[*best] = spaces.back();
  spaces.pop_back();
  if (b.Dy() > sz.Y) spaces.push_back({{b.Min.X, b.Min.Y + sz.Y}, b.Max});
  if (b.Dx() > sz.X) spaces.push_back({{b.Min.X + sz.X, b.Min.Y}, {b.Max.X, b.Min.Y + sz.Y}});
  sizes.back() = best_size;
  return Placement{static_cast<int>(sizes.size()) - 1, b.Min};
}

// Pages that are already at least as large in both directions are kept. Others are recreated with
// a 5% margin, e.g. 1000x400 becomes 1050x420, clamped to the device's maximum texture size.
Status FBOSet::Resize(driver::Device& d, driver::TextureFormat format,
                      std::span<const image::Point> sizes) {
  if (fbos.size() < sizes.size()) fbos.resize(sizes.size());
  const int max_tex = d.GetCaps().MaxTextureSize;
  for (size_t i = 0; i < sizes.size(); ++i) {
    FBO& f = fbos[i];
    const image::Point sz = sizes[i];
    if (f.size.X >= sz.X && f.size.Y >= sz.Y) continue;
    f.tex.reset();
    // The slot is zeroed before creation, so a failed NewTexture leaves an empty slot that the
    // next call recreates.
    f.size = {};
    const int w = std::min(max_tex, sz.X * 105 / 100);
    const int h = std::min(max_tex, sz.Y * 105 / 100);
    Result<std::unique_ptr<driver::Texture>> t =
        d.NewTexture(format, w, h, driver::TextureFilter::kNearest, driver::TextureFilter::kNearest,
                     driver::kBindSampled | driver::kBindRenderTarget);
    if (!t) return t.error();
    f.size = {w, h};
    f.tex = std::move(*t);
  }
  // Drops pages beyond the requested count and releases their textures. An earlier creation
  // failure returns before reaching this.
  Delete(sizes.size());
  return {};
}

void FBOSet::Delete(size_t from) {
  if (fbos.size() > from) fbos.resize(from);
}

}  // namespace qelui::gpu
