// Op collection: reads a frame's op list into image ops, clip nodes, opacity layers and
// path vertices, keeping the transform, clip and material state while it reads.
#include <cmath>
#include <cstring>
#include <limits>

#include "base/check.h"
#include "qelui/gpu/renderer.h"

namespace qelui::gpu {
namespace {

using ops::OpType;

// Half-extent used for color and gradient paints, which have no natural size. The later
// intersection with the viewport and clips trims it.
constexpr float kBig = 1000000;

// Starts from an inverted rectangle at the float limits, so the first point sets both corners.
f32::Rectangle Bounds4(f32::Point a, f32::Point b, f32::Point c, f32::Point d) {
  constexpr float kMax = std::numeric_limits<float>::max();
  f32::Rectangle r{{kMax, kMax}, {-kMax, -kMax}};
  for (f32::Point p : {a, b, c, d}) {
    r.Min.X = std::min(r.Min.X, p.X);
    r.Min.Y = std::min(r.Min.Y, p.Y);
    r.Max.X = std::max(r.Max.X, p.X);
    r.Max.Y = std::max(r.Max.Y, p.Y);
  }
  return r;
}

// Reads the four colour bytes starting at index i. The caller must supply at least i + 4 bytes.
color::NRGBA ColorAt(std::span<const uint8_t> d, size_t i) {
  return {d[i], d[i + 1], d[i + 2], d[i + 3]};
}

// The key takes only the linear elements (scale and shear) and the op key, so paths that differ
// only in translation map to the same key.
OpKey LinearKey(const f32::Affine2D& t, ops::Key k) {
  const f32::Affine2D::ElemsT e = t.Elems();
  OpKey key;
  key.sx = e.sx;
  key.hx = e.hx;
  key.sy = e.sy;
  key.hy = e.hy;
  key.key = k;
  return key;
}

}  // namespace

// A shared image takes precedence over an RGBA source. With neither, the size is zero.
image::Point ImageOpData::Size() const {
  if (shared) return {shared->Width, shared->Height};
  if (src != nullptr) return src->Rect.Size();
  return {};
}

// Hashes the raw bits of the five floats together with the op key and the outline flag, using xor
// and multiply with the 64-bit FNV prime.
size_t OpKeyHash::operator()(const OpKey& k) const {
  uint32_t f[5];
  std::memcpy(&f[0], &k.stroke_width, 4);
  std::memcpy(&f[1], &k.sx, 4);
  std::memcpy(&f[2], &k.hx, 4);
  std::memcpy(&f[3], &k.sy, 4);
  std::memcpy(&f[4], &k.hy, 4);
  size_t h = ops::KeyHash()(k.key) ^ (k.outline ? 0x51ED27u : 0);
  for (uint32_t v : f)
    h = (h ^ v) * 0x100000001B3ull;
  return h;
}

// Marks the entry as used this frame, so the next Frame call keeps it. The view points into the
// cache's own storage.
std::optional<OpCache::View> OpCache::Get(const OpKey& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  Value& v = cache_[it->second];
  v.keep = true;
  return View{v.data.ncurves, v.data.data.get(), v.bounds};
}

// A key that is already present is overwritten in place. Otherwise a slot freed by the last Frame
// call is reused, and only when none is left does the vector grow. Either way the entry starts
// marked as kept.
void OpCache::Put(const OpKey& key, PathData data, f32::Rectangle bounds) {
  size_t slot;
  if (auto it = index_.find(key); it != index_.end()) {
    slot = it->second;
  } else if (!freelist_.empty()) {
    slot = freelist_.back();
    freelist_.pop_back();
  } else {
    slot = cache_.size();
    cache_.emplace_back();
  }
  cache_[slot] = Value{std::move(data), bounds, key, true};
  index_[key] = slot;
}

// Evicts each entry that no Get or Put touched since the previous call, and clears the mark on
// survivors for the next frame. The free list is rebuilt from scratch.
void OpCache::Frame() {
  freelist_.clear();
  for (size_t i = 0; i < cache_.size(); ++i) {
    Value& v = cache_[i];
    const bool kept = std::exchange(v.keep, false);
    if (kept) continue;
    v.data = {};
    // The index entry is removed only if it still points at this slot.
    if (auto it = index_.find(v.key); it != index_.end() && it->second == i) index_.erase(it);
    freelist_.push_back(i);
  }
}

// Clearing every mark first makes Frame evict all entries before the containers are emptied.
void OpCache::Release() {
  for (Value& v : cache_)
    v.keep = false;
  Frame();
  index_.clear();
  freelist_.clear();
  cache_.clear();
}

// Splits the translation into a whole part, truncated toward zero, and a fractional remainder that
// stays in the transform. For example, ox = 10.75 gives 10 and 0.75, and ox = -2.5 gives -2 and
// -0.5.
std::pair<f32::Affine2D, f32::Point> TransformOffset(const f32::Affine2D& t) {
  const f32::Affine2D::ElemsT e = t.Elems();
  const float wx = std::trunc(e.ox), wy = std::trunc(e.oy);
  return {f32::NewAffine2D(e.sx, e.hx, e.ox - wx, e.hy, e.sy, e.oy - wy), {wx, wy}};
}

// Maps the unit square over the clip into gradient space, where stop 1 lands at 0 and stop 2 at x
// = 1. For example, with s1 = (0, 0) and s2 = (0, 10), the angle is -pi/2, which turns (0, 10)
// into (10, 0), and the scale by 1/10 then brings it to (1, 0).
f32::Affine2D GradientSpaceTransform(const image::Rectangle& clip, f32::Point off, f32::Point s1,
                                     f32::Point s2) {
  const f32::Point d = s2.Sub(s1);
  const float angle = std::atan2(-d.Y, d.X);
  const float length = std::sqrt(d.X * d.X + d.Y * d.Y);
  const f32::Point cmin = f32::FPt(clip.Min);
  return f32::AffineId()
      .Scale({}, {static_cast<float>(clip.Dx()), static_cast<float>(clip.Dy())})
      .Offset(cmin.Sub(off))
      .Offset({-s1.X, -s1.Y})
      .Rotate({}, angle)
      .Scale({}, {1 / length, 1 / length});
}

// Clears only the per-frame lists. The PathOp pool, the saved states and the path cache carry over
// to the next frame.
void DrawOps::Reset(image::Point vp) {
  viewport = vp;
  image_ops.clear();
  path_ops.clear();
  path_ops_used_ = 0;
  vert_cache_.clear();
  trans_stack.clear();
  layers.clear();
  opacity_stack.clear();
}

// PathOps are reused from the pool. Each one sits behind its own unique_ptr, so pointers held as
// clip parents stay valid while the pool grows.
PathOp* DrawOps::NewPathOp() {
  if (path_ops_used_ == path_op_pool_.size()) path_op_pool_.push_back(std::make_unique<PathOp>());
  PathOp* p = path_op_pool_[path_ops_used_++].get();
  *p = PathOp{};
  return p;
}

// Pushes a clip node onto the state's chain. intersect accumulates the pixel-space bounds of every
// clip in the chain. rect stays true only while no node in the chain has path vertices.
void DrawOps::AddClipPath(State& s, size_t off, size_t len, bool has_verts, const OpKey& key,
                          const f32::Rectangle& bounds, f32::Point off_px) {
  PathOp* p = NewPathOp();
  p->parent = s.clip_path;
  p->bounds = bounds;
  p->off = off_px;
  // bounds excludes the whole-pixel offset; adding off_px gives pixel coordinates.
  p->intersect = bounds.Add(off_px);
  p->rect = true;
  if (p->parent != nullptr) {
    p->rect = p->parent->rect;
    p->intersect = p->parent->intersect.Intersect(p->intersect);
  }
  // Only nodes that carry vertices are queued in path_ops to be drawn as path clips.
  if (has_verts) {
    p->rect = false;
    p->path_key = key;
    p->path = true;
    p->verts_off = off;
    p->verts_len = len;
    path_ops.push_back(p);
  }
  s.clip_path = p;
}

// An identity transform needs no vertices: a length of 0 tells callers the result is a plain
// rectangle. Otherwise the transformed outline is written to vert_cache_, and part_trans maps the
// bounding box, normalised to the unit square, back onto the rectangle's own unit square.
DrawOps::TransformedRect DrawOps::BoundsForTransformedRect(const f32::Rectangle& r,
                                                           const f32::Affine2D& t) {
  if (t == f32::AffineId()) return {0, 0, r, f32::AffineId()};
  const f32::Point p0 = t.Transform(r.Min);
  const f32::Point p1 = t.Transform({r.Max.X, r.Min.Y});
  const f32::Point p2 = t.Transform(r.Max);
  const f32::Point p3 = t.Transform({r.Min.X, r.Max.Y});
  const f32::Rectangle b = Bounds4(p0, p1, p2, p3);
  const size_t off = vert_cache_.size();
  vert_cache_.resize(off + 4 * kPieceSize);
  uint8_t* v = vert_cache_.data() + off;
  // p0 is repeated at the end so the last edge closes the outline.
  const f32::Point pts[5] = {p0, p1, p2, p3, p0};
  for (int i = 0; i < 4; ++i)
    EncodeQuadTo(v + i * kPieceSize, 0, pts[i], pts[i].Add(pts[i + 1]).Mul(.5f), pts[i + 1]);
  FillMaxY(std::span(vert_cache_).subspan(off, 4 * kPieceSize));
  const f32::Point size = b.Size();
  // Maps a point in the bounding box into the unit square.
  auto norm = [&](f32::Point p) {
    return f32::Point{(p.X - b.Min.X) / size.X, (p.Y - b.Min.Y) / size.Y};
  };
  const f32::Point q1 = norm(p1), q2 = norm(p2), q3 = norm(p3);
  const f32::Point u = q2.Sub(q3);
  // m sends the unit-square corners (0, 0), (1, 0), (1, 1) and (0, 1) to q0, q1, q2 and q3. Its
  // inverse therefore goes from the normalised bounds back to the rectangle's own unit square.
  const f32::Affine2D m =
      f32::NewAffine2D(u.X, q2.X - q1.X, q1.X - u.X, u.Y, q2.Y - q1.Y, q1.Y - u.Y);
  return {off, 4 * static_cast<size_t>(kPieceSize), b, m.Invert()};
}

Material DrawOps::MaterialFor(const State& s, const f32::Rectangle& rect, f32::Point off,
                              const f32::Affine2D& part_trans, const image::Rectangle& clip) const {
  Material m;
  m.opacity = 1;
  switch (s.kind) {
    case MaterialType::kColor:
      m.material = MaterialType::kColor;
      m.color = f32color::LinearFromSRGB(s.color);
      // Colours are converted from sRGB to linear here. A material counts as opaque only when
      // alpha is exactly 1.
      m.opaque = m.color.A == 1;
      break;
    case MaterialType::kGradient:
      m.material = MaterialType::kGradient;
      m.color1 = f32color::LinearFromSRGB(s.grad_color1);
      m.color2 = f32color::LinearFromSRGB(s.grad_color2);
      m.opaque = m.color1.A == 1 && m.color2.A == 1;
      // The gradient transform applies first, then part_trans.
      m.uv_trans = part_trans.Mul(GradientSpaceTransform(clip, off, s.grad_stop1, s.grad_stop2));
      break;
    case MaterialType::kTexture: {
      m.material = MaterialType::kTexture;
      // The destination rectangle in pixels, floored at the minimum and ceiled at the maximum so
      // that it covers the whole paint.
      const image::Rectangle dr{{static_cast<int>(std::floor(rect.Min.X + off.X)),
                                 static_cast<int>(std::floor(rect.Min.Y + off.Y))},
                                {static_cast<int>(std::ceil(rect.Max.X + off.X)),
                                 static_cast<int>(std::ceil(rect.Max.Y + off.Y))}};
      const image::Point sz = s.image.Size();
      const float w = static_cast<float>(sz.X), h = static_cast<float>(sz.Y);
      f32::Rectangle src{{0, 0}, {w, h}};
      const float drw = static_cast<float>(dr.Dx()), drh = static_cast<float>(dr.Dy());
      // The source is trimmed in proportion to how much the clip cuts the destination. For
      // example, with an image 100 wide drawn 200 wide from x = 0 and a clip starting at 50,
      // src.Min.X becomes 25.
      src.Min.X += static_cast<float>(clip.Min.X - dr.Min.X) * w / drw;
      src.Max.X -= static_cast<float>(dr.Max.X - clip.Max.X) * w / drw;
      src.Min.Y += static_cast<float>(clip.Min.Y - dr.Min.Y) * h / drh;
      src.Max.Y -= static_cast<float>(dr.Max.Y - clip.Max.Y) * h / drh;
      // Maps the unit square onto the trimmed source, in coordinates normalised by the image size.
      const f32::Affine2D cut = f32::AffineId()
                                    .Scale({}, {src.Dx() / w, src.Dy() / h})
                                    .Offset({src.Min.X / w, src.Min.Y / h});
      m.uv_trans = part_trans.Mul(cut);
      m.data = s.image;
      break;
    }
  }
  return m;
}

// Path data left by a preceding kPath (with any stroke width from kStroke) makes a path clip,
// looked up in or added to the path cache. Without it, the clip op's own bounds become a rectangle
// clip. The pending data is consumed either way.
void DrawOps::Clip(State& s, const ops::EncodedOp& op, std::span<const uint8_t>& pending_data,
                   OpKey& pending_key) {
  const ops::ClipOp c = ops::ClipOp::Decode(op.Data);
  pending_key.outline = c.Outline;
  const auto [t, off] = TransformOffset(s.trans);
  if (!pending_data.empty()) {
    OpKey key = LinearKey(t, pending_key.key);
    key.outline = pending_key.outline;
    key.stroke_width = pending_key.stroke_width;
    // The cache key is the linear part, the path's op key, the outline flag and the stroke width.
    if (std::optional<OpCache::View> v = path_cache.Get(key)) {
      // Built by an earlier clip of this frame or an earlier frame: nothing to encode.
      AddClipPath(s, 0, 0, true, key, v->bounds, off);
    } else {
      const Verts verts = BuildVerts(pending_data, t, key.outline, key.stroke_width);
      // Only the bounds go into the cache, with an empty PathData.
      path_cache.Put(key, {}, verts.bounds);
      // A build that yields no vertices adds a rectangle-only node.
      AddClipPath(s, verts.off, verts.len, verts.len > 0, key, verts.bounds, off);
    }
  } else {
    const TransformedRect r = BoundsForTransformedRect(f32::FRect(c.Bounds), t);
    const OpKey key = LinearKey(t, op.Key);
    AddClipPath(s, r.off, r.len, r.len > 0, key, r.bounds, off);
  }
  pending_data = {};
  pending_key = {};
}

// The area painted is the viewport intersected with the paint's transformed bounds and the current
// clip chain. An empty area draws nothing. When the linear part is not the identity, a temporary
// clip node for the transformed shape is pushed, then removed at the end.
void DrawOps::Paint(State& s, const ops::EncodedOp& op, const f32::Rectangle& collect_rect) {
  const auto [t, off] = TransformOffset(s.trans);
  f32::Rectangle r{{-kBig, -kBig}, {kBig, kBig}};
  // A texture covers exactly its image. Colours and gradients cover the large square of
  // half-extent kBig.
  if (s.kind == MaterialType::kTexture) r = {{0, 0}, f32::FPt(s.image.Size())};
  const TransformedRect tr = BoundsForTransformedRect(r, t);
  f32::Rectangle area = collect_rect.Intersect(tr.bounds.Add(off));
  if (s.clip_path != nullptr) area = s.clip_path->intersect.Intersect(area);
  if (area.Empty()) return;
  const bool own_clip = tr.len > 0;
  if (own_clip) AddClipPath(s, tr.off, tr.len, true, LinearKey(t, op.Key), tr.bounds, off);
  const image::Rectangle clip = area.Round();
  const Material m = MaterialFor(s, tr.bounds, off, tr.part_trans, clip);
  // Full means the rounded clip equals the whole viewport.
  const bool full = clip == image::Rectangle{{0, 0}, viewport};
  // An opaque solid colour over the whole viewport, with a rectangle-only clip chain and no open
  // opacity layer, replaces every earlier op with a clear colour.
  if (full && (s.clip_path == nullptr || s.clip_path->rect) && m.opaque &&
      m.material == MaterialType::kColor && opacity_stack.empty()) {
    // An opaque fill of the whole target hides everything before it. Closed layers
    // went with their ops.
    image_ops.clear();
    layers.clear();
    clear_color = m.color.Opaque();
    clear = true;
  } else {
    image_ops.push_back({s.clip_path, clip, m});
    if (!opacity_stack.empty()) {
      // The innermost open layer's clip grows to include this op's area.
      OpacityLayer& l = layers[static_cast<size_t>(opacity_stack.back())];
      l.clip = l.clip.Union(clip);
    }
  }
  // Removes the temporary shape clip, so it never outlives this paint.
  if (own_clip) s.clip_path = s.clip_path->parent;
}

// Walks the ops in order, updating one State for transform, clip and material. A kPath consumes
// the op that follows it as path data, and collection stops if no op follows.
void DrawOps::Collect(const ops::Ops& list) {
  reader.Reset(&list);
  const f32::Rectangle collect_rect{{0, 0}, f32::FPt(viewport)};
  State s;
  std::span<const uint8_t> pending_data;
  OpKey pending_key;
  while (std::optional<ops::EncodedOp> op = reader.Decode()) {
    const std::span<const uint8_t> d = op->Data;
    // The first data byte is the op type.
    switch (static_cast<OpType>(d[0])) {
      case OpType::kTransform: {
        // A push saves the old transform before composing, so kPopTransform can restore it. Mul
        // applies the new transform first, then the current one.
        const auto [tr, push] = ops::DecodeTransform(d);
        if (push) trans_stack.push_back(s.trans);
        s.trans = s.trans.Mul(tr);
        break;
      }
      case OpType::kPopTransform:
        // A pop with no matching push is ignored.
        if (!trans_stack.empty()) {
          s.trans = trans_stack.back();
          trans_stack.pop_back();
        }
        break;
      case OpType::kPushOpacity:
        // The new layer records its opacity, the enclosing layer (-1 at top level), the nesting
        // depth and the index of its first image op. Its end stays 0 until the matching pop.
        layers.push_back({ops::DecodeOpacity(d),
                          opacity_stack.empty() ? -1 : opacity_stack.back(),
                          static_cast<int>(opacity_stack.size()),
                          static_cast<int>(image_ops.size()),
                          0,
                          {},
                          {}});
        opacity_stack.push_back(static_cast<int>(layers.size()) - 1);
        break;
      case OpType::kPopOpacity:
        if (!opacity_stack.empty()) {
          // op_end is one past the layer's last image op.
          layers[static_cast<size_t>(opacity_stack.back())].op_end =
              static_cast<int>(image_ops.size());
          opacity_stack.pop_back();
        }
        break;
      case OpType::kImage: {
        // The material becomes a texture and the image is cleared before the refs are checked, so
        // a later paint with unusable refs sees an empty image.
        s.kind = MaterialType::kTexture;
        s.image = {};
        const ops::Ref& src = op->Refs[0];
        const ops::Ref& handle = op->Refs[1];
        if (handle.empty()) break;
        // The source can be an RGBA image, referenced by pointer, or a shared image, copied into
        // the state. Any other type leaves the image empty.
        if (const image::RGBA* img = src.Get<image::RGBA>()) {
          s.image.src = img;
        } else if (const paint::SharedImage* sh = src.Get<paint::SharedImage>()) {
          s.image.shared = *sh;
        } else {
          break;
        }
        s.image.handle = handle;
        // Byte 1 holds the filter.
        s.image.filter = d[1];
        break;
      }
      case OpType::kPaint:
        Paint(s, *op, collect_rect);
        break;
      case OpType::kColor:
        s.kind = MaterialType::kColor;
        s.color = ColorAt(d, 1);
        break;
      case OpType::kLinearGradient:
        s.kind = MaterialType::kGradient;
        // The two stops are read as float32 pairs at bytes 1, 5, 9 and 13. The two colours follow
        // at bytes 17 and 21, four bytes each.
        s.grad_stop1 = {ops::Float32(&d[1]), ops::Float32(&d[5])};
        s.grad_stop2 = {ops::Float32(&d[9]), ops::Float32(&d[13])};
        s.grad_color1 = ColorAt(d, 17);
        s.grad_color2 = ColorAt(d, 21);
        break;
      case OpType::kSave: {
        // Saves only the transform. The slot vector grows to fit and lives outside Reset, so slots
        // persist across frames.
        const uint32_t slot = ops::DecodeSave(d);
        if (states.size() < slot + 1) states.resize(slot + 1);
        states[slot] = s.trans;
        break;
      }
      case OpType::kLoad: {
        const uint32_t slot = ops::DecodeLoad(d);
        // A load also resets material, clip and image to their defaults.
        s = State{};
        // A slot never saved loads the identity.
        if (slot < states.size()) s.trans = states[slot];
        break;
      }
      case OpType::kClip:
        Clip(s, *op, pending_data, pending_key);
        break;
      case OpType::kPopClip:
        if (s.clip_path != nullptr) s.clip_path = s.clip_path->parent;
        break;
      case OpType::kPath: {
        std::optional<ops::EncodedOp> data = reader.Decode();
        if (!data) return;
        // Drops the data op's type byte, leaving just the path bytes for the next clip.
        pending_data = data->Data.subspan(1);
        pending_key.key = data->Key;
        break;
      }
      case OpType::kStroke:
        // The stroke width is read as a float32 from bytes 1 to 4. It applies to the next clip.
        pending_key.stroke_width = ops::Float32(&d[1]);
        break;
      // Unrecognised op types are skipped.
      default:
        break;
    }
  }
}

}  // namespace qelui::gpu
