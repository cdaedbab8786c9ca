// Path coverage: path vertex buffers, mask sizes, packing into float pages and the
// stencil pass; then clip intersections and opacity layers.
#include <cstring>

#include "base/check.h"
#include "qelui/gpu/renderer.h"
#include "qelui/gpu/shaders.h"

namespace qelui::gpu {
namespace {

using driver::BlendFactor;
using driver::ShaderDataType;

// Turns the frame's clip paths into coverage masks and its opacity layers into textures.
// BuildPaths uploads each clip's vertices into the path cache, PackStencils places every non-empty
// clip rectangle on float atlas pages, and StencilClips draws each path's pieces additively into
// its slot. PackIntersections and Intersect then give each op under two or more masked clips its
// own slot, holding the product of those masks. PackLayers and DrawLayers render each layer's ops
// into sRGB pages and put a texture op in place of the layer's first op. A path vertex is 32 bytes
// holding five float attributes at offsets 0, 4, 8, 16 and 24.
constexpr driver::InputDesc kPathLayout[] = {{ShaderDataType::kFloat, 1, 0},
                                             {ShaderDataType::kFloat, 1, 4},
                                             {ShaderDataType::kFloat, 2, 8},
                                             {ShaderDataType::kFloat, 2, 16},
                                             {ShaderDataType::kFloat, 2, 24}};
// Two two-float attributes in a 16-byte vertex; the intersection pass reads the blitter's quad
// vertices with this layout.
constexpr driver::InputDesc kQuadLayout[] = {{ShaderDataType::kFloat, 2, 0},
                                             {ShaderDataType::kFloat, 2, 8}};

// Every pipeline made here renders into a float target, and its uniform buffer holds `block`
// bytes; the first failing creation step's error is returned.
Result<Pipe> NewPipe(driver::Device& d, const driver::ShaderSources& vsrc,
                     const driver::ShaderSources& fsrc, std::span<const driver::InputDesc> layout,
                     int stride, driver::BlendDesc blend, driver::Topology topo, int block) {
  Result<std::unique_ptr<driver::VertexShader>> vs = d.NewVertexShader(vsrc);
  if (!vs) return vs.error();
  Result<std::unique_ptr<driver::FragmentShader>> fs = d.NewFragmentShader(fsrc);
  if (!fs) return fs.error();
  driver::PipelineDesc desc;
  desc.VertexShader = vs->get();
  desc.FragmentShader = fs->get();
  desc.VertexLayout = {layout, stride};
  desc.BlendDesc = blend;
  desc.PixelFormat = driver::TextureFormat::kFloatTarget;
  desc.Topology = topo;
  Result<std::unique_ptr<driver::Pipeline>> p = d.NewPipeline(desc);
  if (!p) return p.error();
  Result<std::unique_ptr<driver::Buffer>> u = d.NewBuffer(driver::kBindUniformData, block);
  if (!u) return u.error();
  return Pipe{std::move(*p), std::move(*u)};
}

std::string SizeText(image::Point p) {
  return p.String();
}

}  // namespace

Result<std::unique_ptr<Stenciler>> Stenciler::New(driver::Device& d) {
  auto s = std::make_unique<Stenciler>();
  s->ctx = &d;
  // Six 16-bit indices (12 bytes) per piece form two triangles over its four vertices; piece 2
  // uses 8,9,10,10,9,11. The highest index, 4*9999+3, still fits in 16 bits.
  std::vector<uint8_t> idx(static_cast<size_t>(kMaxPiecesPerDraw) * 6 * 2);
  for (int i = 0; i < kMaxPiecesPerDraw; ++i) {
    const uint16_t b = static_cast<uint16_t>(4 * i);
    const uint16_t v[6] = {b,
                           static_cast<uint16_t>(b + 1),
                           static_cast<uint16_t>(b + 2),
                           static_cast<uint16_t>(b + 2),
                           static_cast<uint16_t>(b + 1),
                           static_cast<uint16_t>(b + 3)};
    std::memcpy(&idx[static_cast<size_t>(i) * 12], v, sizeof(v));
  }
  Result<std::unique_ptr<driver::Buffer>> ib = d.NewImmutableBuffer(driver::kBindIndexData, idx);
  if (!ib) return ib.error();
  s->index_buf = std::move(*ib);
  // One/One blending adds the coverage of overlapping pieces.
  Result<Pipe> p = NewPipe(d, shaders::kStencilVert, shaders::kStencilFrag, kPathLayout,
                           kVertexSize, {BlendFactor::kOne, BlendFactor::kOne},
                           driver::Topology::kTriangleList, sizeof(StencilUniforms));
  if (!p) return p.error();
  s->pipeline = std::move(*p);
  // DstColor/Zero blending multiplies the slot by each drawn mask.
  Result<Pipe> ip = NewPipe(d, shaders::kIntersectVert, shaders::kIntersectFrag, kQuadLayout, 16,
                            {BlendFactor::kDstColor, BlendFactor::kZero},
                            driver::Topology::kTriangleStrip, sizeof(IntersectUniforms));
  if (!ip) return ip.error();
  s->ipipeline = std::move(*ip);
  return s;
}

// The transform maps a pixel x to 2*(x-clip.Min.X)/w-1: with Min.X 10 and w 20, x 10 gives -1 and
// x 30 gives 1.
void Stenciler::StencilPath(const image::Rectangle& clip, f32::Point off, image::Point pos,
                            const OpCache::View& data) {
  const int w = clip.Dx(), h = clip.Dy();
  ctx->Viewport(pos.X, pos.Y, w, h);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  StencilUniforms u{};
  u.transform[0] = 2 / fw;
  u.transform[1] = 2 / fh;
  u.transform[2] = -1 - 2 * static_cast<float>(clip.Min.X) / fw;
  u.transform[3] = -1 - 2 * static_cast<float>(clip.Min.Y) / fh;
  u.path_offset[0] = off.X;
  u.path_offset[1] = off.Y;
  pipeline.UploadUniforms(*ctx, u);
  // `ncurves` counts vertices (BuildPaths stores bytes/kVertexSize), four per piece. Rebinding the
  // vertex buffer at each batch's first piece lets the one index buffer, which starts at vertex 0,
  // serve every batch: 25000 pieces draw as 10000, 10000 and 5000.
  const int pieces = data.ncurves / 4;
  for (int start = 0; start < pieces;) {
    ctx->BindVertexBuffer(data.data, start * kPieceSize);
    const int n = std::min(pieces - start, kMaxPiecesPerDraw);
    ctx->DrawElements(0, 6 * n);
    start += n;
  }
}

// Only a cache miss, or an entry without a buffer, uploads the vertices collected this frame;
// either way the op's offsets are then cleared, so later passes read its vertices only from the
// cache.
Status Renderer::BuildPaths(gpu::DrawOps& d) {
  for (PathOp* p : d.path_ops) {
    std::optional<OpCache::View> v = d.path_cache.Get(p->path_key);
    if (!v || v->data == nullptr) {
      const std::span<const uint8_t> verts = d.verts(*p);
      Result<std::unique_ptr<driver::Buffer>> b =
          ctx->NewImmutableBuffer(driver::kBindVertexData, verts);
      if (!b) return b.error();
      d.path_cache.Put(p->path_key, {static_cast<int>(verts.size() / kVertexSize), std::move(*b)},
                       p->bounds);
    }
    p->verts_off = p->verts_len = 0;
  }
  return {};
}

// From `p` up to the root, each node's clip becomes the running union of its own non-empty clip
// and everything below, so every parent's mask covers the areas of its descendants.
void Renderer::ExpandPathOp(PathOp* p, const image::Rectangle& clip) {
  image::Rectangle r = clip;
  for (; p != nullptr; p = p->parent) {
    if (!p->clip.Empty()) r = r.Union(p->clip);
    p->clip = r;
  }
}

// An empty clip is removed by moving the last op into its index, which is then checked without
// advancing; this changes the order of `ops`.
Status Renderer::PackStencils(std::vector<PathOp*>& ops) {
  packer.Clear();
  for (size_t i = 0; i < ops.size();) {
    PathOp* p = ops[i];
    if (p->clip.Empty()) {
      ops[i] = ops.back();
      ops.pop_back();
      continue;
    }
    // Packing fails only when a clip does not fit on a page of `max_dims`.
    std::optional<Placement> place = packer.Add(p->clip.Size());
    if (!place)
      return plovik::Errorf("clip area {} is larger than maximum texture size {}", p->clip.String(),
                            SizeText(packer.max_dims));
    p->place = *place;
    ++i;
  }
  return {};
}

Status Renderer::StencilClips(OpCache& cache, const std::vector<PathOp*>& ops) {
  if (packer.sizes.empty()) return {};
  if (Status s = stenciler->fbos.Resize(*ctx, driver::TextureFormat::kFloatTarget, packer.sizes);
      !s)
    return s;
  int page = -1;
  // A new render pass, cleared to zero, starts whenever the page changes, and the pipeline and
  // index buffer are bound again for it.
  for (PathOp* p : ops) {
    if (p->place.Idx != page) {
      if (page >= 0) ctx->EndRenderPass();
      page = p->place.Idx;
      ctx->BeginRenderPass(stenciler->fbos.fbos[static_cast<size_t>(page)].tex.get(),
                           {driver::LoadAction::kClearColor, {0, 0, 0, 0}});
      ctx->BindPipeline(stenciler->pipeline.pipeline.get());
      ctx->BindIndexBuffer(stenciler->index_buf.get());
    }
    std::optional<OpCache::View> v = cache.Get(p->path_key);
    // A clip whose cache entry has no buffer is left at zero coverage.
    if (!v || v->data == nullptr) continue;
    stenciler->StencilPath(p->clip, p->off, p->place.Pos, *v);
  }
  if (page >= 0) ctx->EndRenderPass();
  return {};
}

// Only clips with `path` set have a mask; rectangle clips are not counted.
void Renderer::PackIntersections(std::vector<ImageOp>& ops) {
  intersections.Clear();
  for (ImageOp& op : ops) {
    int n = 0;
    PathOp* outer = nullptr;
    for (PathOp* p = op.path; p != nullptr; p = p->parent) {
      if (!p->path) continue;
      ++n;
      outer = p;
    }
    if (n == 0) continue;
    // With one mask, the op reads the stencil page directly at its offset inside that clip: outer
    // clip Min (100,50) placed at (0,0) and op clip Min (120,60) give (20,10).
    if (n == 1) {
      op.clip_type = ClipType::kStencil;
      op.place = {outer->place.Idx, outer->place.Pos.Add(op.clip.Min.Sub(outer->clip.Min))};
      continue;
    }
    op.clip_type = ClipType::kIntersected;
    std::optional<Placement> place = intersections.Add(op.clip.Size());
    PLOVIK_CHECK(place.has_value(),
                 "internal error: if the intersection fit, the intersection should fit as well");
    op.place = *place;
  }
}

// Each intersected op's innermost masked clip has its stencil page prepared for sampling before
// the intersection pass.
void Renderer::PrepareIntersections(std::vector<ImageOp>& ops) {
  for (ImageOp& op : ops) {
    if (op.clip_type != ClipType::kIntersected) continue;
    // The innermost clip with a mask: rectangle clips have no page.
    PathOp* p = op.path;
    while (!p->path)
      p = p->parent;
    ctx->PrepareTexture(stenciler->fbos.fbos[static_cast<size_t>(p->place.Idx)].tex.get());
  }
}

Status Renderer::Intersect(std::vector<ImageOp>& ops) {
  if (intersections.sizes.empty()) return {};
  if (Status s = stenciler->intersections.Resize(*ctx, driver::TextureFormat::kFloatTarget,
                                                 intersections.sizes);
      !s)
    return s;
  int page = -1;
  for (ImageOp& op : ops) {
    if (op.clip_type != ClipType::kIntersected) continue;
    if (op.place.Idx != page) {
      if (page >= 0) ctx->EndRenderPass();
      page = op.place.Idx;
      ctx->BeginRenderPass(stenciler->intersections.fbos[static_cast<size_t>(page)].tex.get(),
                           {driver::LoadAction::kClearColor, {1, 0, 0, 0}});
      ctx->BindPipeline(stenciler->ipipeline.pipeline.get());
      ctx->BindVertexBuffer(blitter->quad_verts.get(), 0);
    }
    // The viewport limits drawing to the op's slot on the intersection page.
    ctx->Viewport(op.place.Pos.X, op.place.Pos.Y, op.clip.Dx(), op.clip.Dy());
    IntersectPath(op.path, op.clip);
  }
  if (page >= 0) ctx->EndRenderPass();
  return {};
}

// Recursing to the parent first multiplies the masks in from the root inward; rectangle nodes draw
// nothing. `uv_transform` maps the unit quad onto p's slot in its page, and `sub_uv_transform`
// picks the op's rectangle inside p's clip: p clip 100 wide from x 0 and op clip 20..60 give scale
// 0.4 and offset 0.2.
void Renderer::IntersectPath(PathOp* p, const image::Rectangle& clip) {
  if (p->parent != nullptr) IntersectPath(p->parent, clip);
  if (!p->path) return;
  const FBO& page = stenciler->fbos.fbos[static_cast<size_t>(p->place.Idx)];
  ctx->BindTexture(0, page.tex.get());
  const float pw = static_cast<float>(page.size.X), ph = static_cast<float>(page.size.Y);
  const float cw = static_cast<float>(p->clip.Dx()), ch = static_cast<float>(p->clip.Dy());
  IntersectUniforms u{};
  u.uv_transform[0] = cw / pw;
  u.uv_transform[1] = ch / ph;
  u.uv_transform[2] = static_cast<float>(p->place.Pos.X) / pw;
  u.uv_transform[3] = static_cast<float>(p->place.Pos.Y) / ph;
  u.sub_uv_transform[0] = static_cast<float>(clip.Dx()) / cw;
  u.sub_uv_transform[1] = static_cast<float>(clip.Dy()) / ch;
  u.sub_uv_transform[2] = static_cast<float>(clip.Min.X - p->clip.Min.X) / cw;
  u.sub_uv_transform[3] = static_cast<float>(clip.Min.Y - p->clip.Min.Y) / ch;
  stenciler->ipipeline.UploadUniforms(*ctx, u);
  ctx->DrawArrays(0, 4);
}

Status Renderer::PackLayers(std::vector<OpacityLayer>& ls) {
  // Walking from last to first unions each layer's clip into its parent before the parent is
  // itself examined.
  for (int i = static_cast<int>(ls.size()) - 1; i >= 0; --i) {
    OpacityLayer& l = ls[static_cast<size_t>(i)];
    if (l.parent >= 0) {
      OpacityLayer& parent = ls[static_cast<size_t>(l.parent)];
      parent.clip = parent.clip.Union(l.clip);
    }
    if (l.clip.Empty()) {
      // Later layers move down by one: fix their parent indices.
      ls.erase(ls.begin() + i);
      for (size_t j = static_cast<size_t>(i); j < ls.size(); ++j) {
        if (ls[j].parent > i) --ls[j].parent;
      }
    }
  }
  layers.Clear();
  for (OpacityLayer& l : ls) {
    // Each layer of non-zero depth is placed after opening a new page.
    if (l.depth != 0) layers.NewPage();
    std::optional<Placement> place = layers.Add(l.clip.Size());
    if (!place)
      return plovik::Errorf("layer size {} is larger than maximum texture size {}",
                            SizeText(l.clip.Size()), SizeText(layers.max_dims));
    l.place = *place;
  }
  return {};
}

Status Renderer::DrawLayers(std::vector<OpacityLayer>& ls, std::vector<ImageOp>& ops) {
  if (layers.sizes.empty()) return {};
  if (Status s = layer_fbos.Resize(*ctx, driver::TextureFormat::kSRGBA8, layers.sizes); !s)
    return s;
  int page = -1;
  // Walking from last to first replaces each later layer's first op before any earlier layer draws
  // its op range.
  for (int i = static_cast<int>(ls.size()) - 1; i >= 0; --i) {
    OpacityLayer& l = ls[static_cast<size_t>(i)];
    const FBO& f = layer_fbos.fbos[static_cast<size_t>(l.place.Idx)];
    if (l.place.Idx != page) {
      if (page >= 0) {
        ctx->EndRenderPass();
        // A finished page is prepared for sampling once its pass ends, before the texture ops that
        // read it are drawn.
        ctx->PrepareTexture(layer_fbos.fbos[static_cast<size_t>(page)].tex.get());
      }
      page = l.place.Idx;
      ctx->BeginRenderPass(f.tex.get(), {driver::LoadAction::kClearColor, {0, 0, 0, 0}});
    }
    const image::Point sz = l.clip.Size();
    ctx->Viewport(l.place.Pos.X, l.place.Pos.Y, sz.X, sz.Y);
    // Offsetting by -clip.Min puts the layer's top-left at the origin of its slot.
    DrawOps(true, {-l.clip.Min.X, -l.clip.Min.Y}, sz,
            std::span(ops).subspan(static_cast<size_t>(l.op_start),
                                   static_cast<size_t>(l.op_end - l.op_start)));
    ImageOp lop;
    lop.clip = l.clip;
    lop.material.material = MaterialType::kTexture;
    lop.material.tex = f.tex.get();
    const float pw = static_cast<float>(f.size.X), ph = static_cast<float>(f.size.Y);
    // With a 64x32 layer at (128,0) in a 256x256 page, the scale is (0.25,0.125) and the offset
    // (0.5,0).
    lop.material.uv_trans =
        f32::AffineId()
            .Scale({}, {static_cast<float>(sz.X) / pw, static_cast<float>(sz.Y) / ph})
            .Offset(
                {static_cast<float>(l.place.Pos.X) / pw, static_cast<float>(l.place.Pos.Y) / ph});
    lop.material.opacity = l.opacity;
    // `layer_ops` counts the ops in the layer's range after the replaced first one.
    lop.layer_ops = l.op_end - l.op_start - 1;
    ops[static_cast<size_t>(l.op_start)] = lop;
  }
  // The last page's pass stays open after the loop, so it is ended and prepared here.
  ctx->EndRenderPass();
  ctx->PrepareTexture(layer_fbos.fbos[static_cast<size_t>(page)].tex.get());
  return {};
}

}  // namespace qelui::gpu
