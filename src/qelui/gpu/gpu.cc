/*
 * Creates the GPU object on a driver device and runs each frame. Frame collects the ops into
 * draw_ops, then DrawFrame wraps FrameSteps between BeginFrame and EndFrame. FrameSteps builds and
 * stencils the paths, intersects clips, uploads images through TextureCache, draws layers and then
 * draws the image ops into the output. After that it ages the texture and path caches. The clear
 * flag set by Clear is consumed by the next drawn frame.
 */
#include "qelui/gpu/gpu.h"

#include <chrono>

#include "base/check.h"
#include "qelui/gpu/internal/opengl/opengl.h"
#include "qelui/gpu/renderer.h"

namespace qelui::gpu {
namespace {

using Clock = std::chrono::steady_clock;

// The static local's initializer runs once, so backends are registered only once however often New
// is called.
void RegisterBackends() {
  static const bool done = [] {
    opengl::Register();
    return true;
  }();
  (void)done;
}

}  // namespace

Result<std::unique_ptr<GPU>> New(const driver::API& api) {
  RegisterBackends();
  Result<std::unique_ptr<driver::Device>> d = driver::NewDevice(api);
  if (!d) return d.error();
  return NewWithDevice(std::move(*d));
}

Result<std::unique_ptr<GPU>> NewWithDevice(std::unique_ptr<driver::Device> device) {
  Result<std::unique_ptr<GPUImpl>> g = GPUImpl::New(std::move(device));
  if (!g) return g.error();
  return std::unique_ptr<GPU>(std::move(*g));
}

Result<std::unique_ptr<GPUImpl>> GPUImpl::New(std::unique_ptr<driver::Device> d) {
  // The start-up bracket: objects are made between BeginFrame and EndFrame.
  Result<driver::Texture*> begin = d->BeginFrame(std::monostate{}, false, {0, 0});
  // If the start-up BeginFrame fails, creation returns before GPUImpl takes the device.
  if (!begin) return begin.error();
  auto g = std::make_unique<GPUImpl>();
  g->ctx = std::move(d);
  const driver::Features f = g->ctx->GetCaps().Feats;
  // The lambda lets EndFrame run whether or not creation succeeded. A creation error is reported
  // ahead of an EndFrame error.
  Status made = [&]() -> Status {
    // Both float and sRGB render targets are required.
    if (!driver::Has(f, driver::kFeatureFloatTargets | driver::kFeatureSRGBTargets))
      return plovik::Errorf("no available GPU driver");
    Result<std::unique_ptr<Renderer>> r = Renderer::New(*g->ctx);
    if (!r) return r.error();
    g->renderer = std::move(*r);
    return {};
  }();
  Status end = g->ctx->EndFrame();
  if (!made) return made.error();
  if (!end) return end.error();
  return g;
}

// The renderer is released before the path cache, rather than left to member destruction order.
GPUImpl::~GPUImpl() {
  renderer.reset();
  draw_ops.path_cache.Release();
}

void GPUImpl::Clear(color::NRGBA c) {
  draw_ops.clear = true;
  // The colour is stored as linear, and the flag is read and reset by FrameSteps.
  draw_ops.clear_color = f32color::LinearFromSRGB(c);
}

Status GPUImpl::Frame(const op::Ops& ops, const driver::RenderTarget& target,
                      image::Point viewport) {
  const Clock::time_point t0 = Clock::now();
  // timings.collect covers only the collection step.
  Collect(ops.Internal, viewport);
  timings.collect = Clock::now() - t0;
  return DrawFrame(target, viewport);
}

void GPUImpl::Collect(const ops::Ops& ops, image::Point viewport) {
  renderer->blitter->viewport = viewport;
  renderer->viewport = viewport;
  draw_ops.Reset(viewport);
  draw_ops.Collect(ops);
}

Status GPUImpl::DrawFrame(const driver::RenderTarget& target, image::Point viewport) {
  Result<driver::Texture*> out = ctx->BeginFrame(target, draw_ops.clear, viewport);
  if (!out) return out.error();
  const Status steps = FrameSteps(*out, viewport);
  // EndFrame runs even when the steps fail, and the steps' error takes precedence.
  const Status end = ctx->EndFrame();
  if (!steps) return steps;
  return end;
}

Status GPUImpl::FrameSteps(driver::Texture* output, image::Point viewport) {
  const Clock::time_point t0 = Clock::now();
  Renderer& r = *renderer;
  // These steps run in this order and stop at the first failure. PackIntersections and
  // PrepareIntersections return no status.
  if (Status s = r.BuildPaths(draw_ops); !s) return s;
  for (ImageOp& op : draw_ops.image_ops)
    r.ExpandPathOp(op.path, op.clip);
  if (Status s = r.PackStencils(draw_ops.path_ops); !s) return s;
  if (Status s = r.StencilClips(draw_ops.path_cache, draw_ops.path_ops); !s) return s;
  r.PackIntersections(draw_ops.image_ops);
  r.PrepareIntersections(draw_ops.image_ops);
  if (Status s = r.Intersect(draw_ops.image_ops); !s) return s;
  const Clock::time_point t1 = Clock::now();
  if (Status s = UploadImages(); !s) return s;
  const Clock::time_point t2 = Clock::now();
  PrepareDrawOps();
  if (Status s = r.PackLayers(draw_ops.layers); !s) return s;
  if (Status s = r.DrawLayers(draw_ops.layers, draw_ops.image_ops); !s) return s;
  // exchange reads and resets the flag, so only this frame clears.
  const bool clear = std::exchange(draw_ops.clear, false);
  // With a null output, paths, layers and caches are still processed but nothing is drawn to a
  // target.
  if (output != nullptr) {
    ctx->BeginRenderPass(output,
                         {clear ? driver::LoadAction::kClearColor : driver::LoadAction::kPreserve,
                          draw_ops.clear_color});
    ctx->Viewport(0, 0, viewport.X, viewport.Y);
    r.DrawOps(false, {0, 0}, viewport, draw_ops.image_ops);
    ctx->EndRenderPass();
  }
  cache.Frame();
  draw_ops.path_cache.Frame();
  const Clock::time_point t3 = Clock::now();
  timings.upload = t2 - t1;
  // The draw time is the work on both sides of the upload, with the upload excluded.
  timings.draw = (t1 - t0) + (t3 - t2);
  return {};
}

Status GPUImpl::UploadImages() {
  for (ImageOp& op : draw_ops.image_ops) {
    Material& m = op.material;
    if (m.material != MaterialType::kTexture) continue;
    Result<driver::Texture*> t = cache.TexHandle(*ctx, m.data);
    if (!t) return t.error();
    m.tex = *t;
    // When the cache gives no texture (no source image), the op's material is reset to a default
    // Material.
    if (m.tex == nullptr) m = Material{};
  }
  return {};
}

// Calls PrepareTexture for every texture an op will sample: its image, and its mask page when it
// has one.
void GPUImpl::PrepareDrawOps() {
  Renderer& r = *renderer;
  for (ImageOp& op : draw_ops.image_ops) {
    if (op.material.material == MaterialType::kTexture) ctx->PrepareTexture(op.material.tex);
    switch (op.clip_type) {
      case ClipType::kStencil:
        ctx->PrepareTexture(r.stenciler->fbos.fbos[static_cast<size_t>(op.place.Idx)].tex.get());
        break;
      case ClipType::kIntersected:
        ctx->PrepareTexture(
            r.stenciler->intersections.fbos[static_cast<size_t>(op.place.Idx)].tex.get());
        break;
      case ClipType::kNone:
        break;
    }
  }
}

// Returns the first spare of matching size and filter. It removes the spare by moving the last
// entry into its slot, so spare_'s order is not kept.
std::unique_ptr<CachedTexture> TextureCache::TakeSpare(image::Point size, uint8_t filter) {
  for (size_t i = 0; i < spare_.size(); ++i) {
    if (spare_[i]->size == size && spare_[i]->filter == filter) {
      std::unique_ptr<CachedTexture> t = std::move(spare_[i]);
      spare_[i] = std::move(spare_.back());
      spare_.pop_back();
      return t;
    }
  }
  return nullptr;
}

// The key combines filter and handle, so one image under two filters gets two textures. A hit
// marks the entry used and skips the upload. A null source returns a null texture, not an error. A
// miss reuses a spare or creates a texture, using mipmapped linear minification for the linear
// filter.
Result<driver::Texture*> TextureCache::TexHandle(driver::Device& d, const ImageOpData& data) {
  if (data.shared) return plovik::Errorf("gpu: shared images are not supported by this renderer");
  if (data.src == nullptr) return nullptr;
  const TextureCacheKey key{data.filter, data.handle};
  if (auto it = res_.find(key); it != res_.end()) {
    it->second.used = true;
    return it->second.tex->tex.get();
  }
  const image::Point size = data.Size();
  std::unique_ptr<CachedTexture> t = TakeSpare(size, data.filter);
  if (t == nullptr) {
    const bool linear = data.filter == static_cast<uint8_t>(paint::ImageFilter::kFilterLinear);
    Result<std::unique_ptr<driver::Texture>> nt = d.NewTexture(
        driver::TextureFormat::kSRGBA8, size.X, size.Y,
        linear ? driver::TextureFilter::kMipmapLinear : driver::TextureFilter::kNearest,
        linear ? driver::TextureFilter::kLinear : driver::TextureFilter::kNearest,
        driver::kBindSampled);
    if (!nt) return nt.error();
    t = std::make_unique<CachedTexture>();
    t->tex = std::move(*nt);
    t->size = size;
    t->filter = data.filter;
  }
  // has_src marks a texture that holds uploaded pixels. Frame keeps only such textures as spares.
  t->has_src = true;
  driver::UploadImage(t->tex.get(), {0, 0}, *data.src);
  driver::Texture* tex = t->tex.get();
  res_.emplace(key, Value{true, std::move(t)});
  return tex;
}

// Frame first drops last frame's unused spares. Entries used this frame stay, with their flag
// reset. The rest are erased, and at most two of them are kept as spares for the next frame.
void TextureCache::Frame() {
  spare_.clear();
  for (auto it = res_.begin(); it != res_.end();) {
    if (it->second.used) {
      it->second.used = false;
      ++it;
      continue;
    }
    std::unique_ptr<CachedTexture> t = std::move(it->second.tex);
    it = res_.erase(it);
    if (t->has_src && spare_.size() < 2) {
      t->has_src = false;
      spare_.push_back(std::move(t));
    }
  }
}

}  // namespace qelui::gpu
