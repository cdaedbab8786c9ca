// The blit and cover programs and the loop that draws a list of image ops.
#include "base/check.h"
#include "qelui/gpu/renderer.h"
#include "qelui/gpu/shaders.h"

namespace qelui::gpu {
namespace {

using driver::BlendFactor;
using driver::ShaderDataType;

// Each vertex holds two position floats at byte 0 and two texture-coordinate floats at byte 8,
// with a 16-byte stride. This matches the quad built in Blitter::New.
constexpr driver::InputDesc kQuadLayout[] = {{ShaderDataType::kFloat, 2, 0},
                                             {ShaderDataType::kFloat, 2, 8}};

// Copies v into the front of dst. The list must not be longer than N, since i is never checked
// against it.
template <size_t N>
void Put(float (&dst)[N], std::initializer_list<float> v) {
  size_t i = 0;
  for (float f : v)
    dst[i++] = f;
}

// Writes the affine's two rows, (sx, hx, ox) and (hy, sy, oy), each padded with a zero to four
// floats.
void PutUVTrans(float (&r1)[4], float (&r2)[4], const f32::Affine2D& t) {
  const f32::Affine2D::ElemsT e = t.Elems();
  Put(r1, {e.sx, e.hx, e.ox, 0});
  Put(r2, {e.hy, e.sy, e.oy, 0});
}

void PutColor(float (&dst)[4], const f32color::RGBA& c) {
  Put(dst, {c.R, c.G, c.B, c.A});
}

Result<std::unique_ptr<driver::Buffer>> UniformBuffer(driver::Device& d, int size) {
  return d.NewBuffer(driver::kBindUniformData, size);
}

// The six (target, material) pipelines of one program family.
Result<PipeSet> CreateColorPrograms(driver::Device& d, const driver::ShaderSources& vsrc,
                                    const driver::ShaderSources* const (&fsrc)[3],
                                    const int (&blocks)[3]) {
  // One vertex shader is shared by all six pipelines. A fragment shader is built per pipeline, so
  // each material's source is compiled once per target.
  Result<std::unique_ptr<driver::VertexShader>> vs = d.NewVertexShader(vsrc);
  if (!vs) return vs.error();
  PipeSet set;
  // Row 0 targets the native output format and row 1 targets 8-bit sRGB textures. Blit, Cover and
  // DrawOps pick the row with into_layer.
  for (int i = 0; i < 2; ++i) {
    for (int m = 0; m < 3; ++m) {
      Result<std::unique_ptr<driver::FragmentShader>> fs = d.NewFragmentShader(*fsrc[m]);
      if (!fs) return fs.error();
      driver::PipelineDesc desc;
      desc.VertexShader = vs->get();
      desc.FragmentShader = fs->get();
      desc.VertexLayout = {kQuadLayout, 16};
      // One and OneMinusSrcAlpha is "over" blending for premultiplied source colour.
      desc.BlendDesc = {BlendFactor::kOne, BlendFactor::kOneMinusSrcAlpha};
      desc.PixelFormat =
          i == 0 ? driver::TextureFormat::kTargetNative : driver::TextureFormat::kSRGBA8;
      desc.Topology = driver::Topology::kTriangleStrip;
      Result<std::unique_ptr<driver::Pipeline>> p = d.NewPipeline(desc);
      if (!p) return p.error();
      // Each pipeline gets its own uniform buffer, sized to its material's uniform block.
      Result<std::unique_ptr<driver::Buffer>> u = UniformBuffer(d, blocks[m]);
      if (!u) return u.error();
      set[static_cast<size_t>(i)][static_cast<size_t>(m)] = {std::move(*p), std::move(*u)};
    }
  }
  return set;
}

// Maps a material to 0..2. The check keeps any other value from indexing the three-entry pipeline
// rows.
size_t Index(MaterialType m) {
  const auto i = static_cast<size_t>(m);
  PLOVIK_CHECK(i < 3, "gpu: unknown material");
  return i;
}

}  // namespace

// Finds the scale and centre that map the -1..1 quad onto r in normalized device coordinates. The
// NDC width is 2*Dx/vw, so the scale is Dx/vw, and the centre is 2*Min/vw - 1 plus that scale. The
// viewport must be non-zero.
std::pair<f32::Point, f32::Point> ClipSpaceTransform(const image::Rectangle& r,
                                                     image::Point viewport) {
  const float vw = static_cast<float>(viewport.X), vh = static_cast<float>(viewport.Y);
  const f32::Point scale{static_cast<float>(r.Dx()) / vw, static_cast<float>(r.Dy()) / vh};
  const f32::Point off{2 * static_cast<float>(r.Min.X) / vw - 1 + scale.X,
                       2 * static_cast<float>(r.Min.Y) / vh - 1 + scale.Y};
  return {scale, off};
}

// Maps 0..1 onto r within a texture of the given size. For example, r spanning x 8..24 in a
// 64-wide texture gives scale 0.25 and offset 0.125.
std::pair<f32::Point, f32::Point> TexSpaceTransform(const f32::Rectangle& r, image::Point size) {
  const f32::Point s = f32::FPt(size);
  return {{r.Dx() / s.X, r.Dy() / s.Y}, {r.Min.X / s.X, r.Min.Y / s.Y}};
}

Result<std::unique_ptr<Blitter>> Blitter::New(driver::Device& d) {
  auto b = std::make_unique<Blitter>();
  b->ctx = &d;
  // Four (x, y, u, v) vertices in triangle-strip order: bottom-left, bottom-right, top-left,
  // top-right. u and v run 0..1, with v = 0 at y = -1.
  const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
  Result<std::unique_ptr<driver::Buffer>> q = d.NewImmutableBuffer(
      driver::kBindVertexData, std::span(reinterpret_cast<const uint8_t*>(quad), sizeof(quad)));
  if (!q) return q.error();
  b->quad_verts = std::move(*q);
  // The entries follow the numeric order of MaterialType, because Index uses that value to pick
  // the pipeline.
  static const driver::ShaderSources* const kFrags[3] = {
      &shaders::kBlitFragColor, &shaders::kBlitFragGradient, &shaders::kBlitFragTexture};
  static constexpr int kBlocks[3] = {sizeof(BlitColUniforms), sizeof(BlitGradientUniforms),
                                     sizeof(BlitTexUniforms)};
  Result<PipeSet> p = CreateColorPrograms(d, shaders::kBlitVert, kFrags, kBlocks);
  if (!p) return p.error();
  b->pipelines = std::move(*p);
  return b;
}

// Fills the material-specific uniforms, then the shared block, binds the pipeline, uploads the
// uniforms and draws the four-vertex strip. b is set in each of the three cases, since Index has
// already rejected any other material. The caller must bind the quad vertex buffer and any texture
// first.
void Blitter::Blit(MaterialType m, bool into_layer, const Material& mat, f32::Point scale,
                   f32::Point off) {
  const size_t t = into_layer ? 1 : 0;
  Pipe& p = pipelines[t][Index(m)];
  BlitUniforms* b = nullptr;
  switch (m) {
    case MaterialType::kColor:
      PutColor(col_uniforms.color, mat.color);
      b = &col_uniforms.b;
      break;
    case MaterialType::kGradient:
      PutColor(gradient_uniforms.color1, mat.color1);
      PutColor(gradient_uniforms.color2, mat.color2);
      PutUVTrans(gradient_uniforms.b.uv_transform_r1, gradient_uniforms.b.uv_transform_r2,
                 mat.uv_trans);
      b = &gradient_uniforms.b;
      break;
    case MaterialType::kTexture:
      PutUVTrans(tex_uniforms.b.uv_transform_r1, tex_uniforms.b.uv_transform_r2, mat.uv_trans);
      b = &tex_uniforms.b;
      break;
  }
  // fbo stores into_layer as 1 or 0 in the uniform block.
  b->fbo = into_layer ? 1 : 0;
  b->opacity = mat.opacity;
  Put(b->transform, {scale.X, scale.Y, off.X, off.Y});
  ctx->BindPipeline(p.pipeline.get());
  switch (m) {
    case MaterialType::kColor:
      p.UploadUniforms(*ctx, col_uniforms);
      break;
    case MaterialType::kGradient:
      p.UploadUniforms(*ctx, gradient_uniforms);
      break;
    case MaterialType::kTexture:
      p.UploadUniforms(*ctx, tex_uniforms);
      break;
  }
  ctx->DrawArrays(0, 4);
}

Result<std::unique_ptr<Coverer>> Coverer::New(driver::Device& d) {
  auto c = std::make_unique<Coverer>();
  c->ctx = &d;
  static const driver::ShaderSources* const kFrags[3] = {
      &shaders::kCoverFragColor, &shaders::kCoverFragGradient, &shaders::kCoverFragTexture};
  static constexpr int kBlocks[3] = {sizeof(CoverColUniforms), sizeof(CoverGradientUniforms),
                                     sizeof(CoverTexUniforms)};
  Result<PipeSet> p = CreateColorPrograms(d, shaders::kCoverVert, kFrags, kBlocks);
  if (!p) return p.error();
  c->pipelines = std::move(*p);
  return c;
}

// Works like Blit but also writes uv_cover_transform, which places the quad within a mask page,
// and writes no opacity. It does not bind a pipeline; DrawOps binds it before calling.
void Coverer::Cover(MaterialType m, bool into_layer, const Material& mat, f32::Point scale,
                    f32::Point off, f32::Point cover_scale, f32::Point cover_off) {
  Pipe& p = pipelines[into_layer ? 1 : 0][Index(m)];
  CoverUniforms* c = nullptr;
  switch (m) {
    case MaterialType::kColor:
      PutColor(col_uniforms.color, mat.color);
      c = &col_uniforms.c;
      break;
    case MaterialType::kGradient:
      PutColor(gradient_uniforms.color1, mat.color1);
      PutColor(gradient_uniforms.color2, mat.color2);
      PutUVTrans(gradient_uniforms.c.uv_transform_r1, gradient_uniforms.c.uv_transform_r2,
                 mat.uv_trans);
      c = &gradient_uniforms.c;
      break;
    case MaterialType::kTexture:
      PutUVTrans(tex_uniforms.c.uv_transform_r1, tex_uniforms.c.uv_transform_r2, mat.uv_trans);
      c = &tex_uniforms.c;
      break;
  }
  c->fbo = into_layer ? 1 : 0;
  Put(c->transform, {scale.X, scale.Y, off.X, off.Y});
  Put(c->uv_cover_transform, {cover_scale.X, cover_scale.Y, cover_off.X, cover_off.Y});
  switch (m) {
    case MaterialType::kColor:
      p.UploadUniforms(*ctx, col_uniforms);
      break;
    case MaterialType::kGradient:
      p.UploadUniforms(*ctx, gradient_uniforms);
      break;
    case MaterialType::kTexture:
      p.UploadUniforms(*ctx, tex_uniforms);
      break;
  }
  ctx->DrawArrays(0, 4);
}

// Each step advances by 1 + layer_ops, so the layer_ops entries after an op are skipped here.
// cover_tex remembers the texture on unit 1, so consecutive ops on the same page do not rebind it.
void Renderer::DrawOps(bool into_layer, image::Point offset, image::Point vp,
                       std::span<ImageOp> ops) {
  driver::Texture* cover_tex = nullptr;
  for (size_t i = 0; i < ops.size(); i += 1 + static_cast<size_t>(ops[i].layer_ops)) {
    ImageOp& op = ops[i];
    const Material& m = op.material;
    if (m.material == MaterialType::kTexture) {
      // A texture material without a texture draws nothing.
      if (m.tex == nullptr) continue;
      ctx->BindTexture(0, m.tex);
    }
    // offset moves the op's clip into target coordinates, and vp is the target size.
    const image::Rectangle r = op.clip.Add(offset);
    const auto [scale, off] = ClipSpaceTransform(r, vp);
    // An op with no mask is drawn as a plain quad by the blitter.
    if (op.clip_type == ClipType::kNone) {
      ctx->BindVertexBuffer(blitter->quad_verts.get(), 0);
      blitter->Blit(m.material, into_layer, m, scale, off);
      continue;
    }
    // Stencil ops read their mask from the stenciler's path pages and intersected ops from its
    // intersection pages. place.Idx selects the page and place.Pos is the op's corner in it.
    const FBO& page = op.clip_type == ClipType::kStencil
                          ? stenciler->fbos.fbos[static_cast<size_t>(op.place.Idx)]
                          : stenciler->intersections.fbos[static_cast<size_t>(op.place.Idx)];
    if (page.tex.get() != cover_tex) {
      ctx->BindTexture(1, page.tex.get());
      cover_tex = page.tex.get();
    }
    // cr is a rectangle the size of the op's clip at place.Pos in the page, converted below to
    // 0..1 coordinates.
    const f32::Rectangle cr{f32::FPt(op.place.Pos), f32::FPt(op.place.Pos.Add(r.Size()))};
    const auto [cover_scale, cover_off] = TexSpaceTransform(cr, page.size);
    ctx->BindPipeline(coverer->pipelines[into_layer ? 1 : 0][Index(m.material)].pipeline.get());
    ctx->BindVertexBuffer(blitter->quad_verts.get(), 0);
    coverer->Cover(m.material, into_layer, m, scale, off, cover_scale, cover_off);
  }
}

Result<std::unique_ptr<Renderer>> Renderer::New(driver::Device& d) {
  auto r = std::make_unique<Renderer>();
  r->ctx = &d;
  // The blitter, stenciler and coverer are built in order, and creation stops at the first error.
  Result<std::unique_ptr<Blitter>> b = Blitter::New(d);
  if (!b) return b.error();
  r->blitter = std::move(*b);
  Result<std::unique_ptr<Stenciler>> s = Stenciler::New(d);
  if (!s) return s.error();
  r->stenciler = std::move(*s);
  Result<std::unique_ptr<Coverer>> c = Coverer::New(d);
  if (!c) return c.error();
  r->coverer = std::move(*c);
  // Atlas sides are the device's maximum texture size, capped at 8192. The packer, intersections
  // and layers all share this limit.
  const int side = std::min(d.GetCaps().MaxTextureSize, 8192);
  r->packer.max_dims = r->intersections.max_dims = r->layers.max_dims = {side, side};
  return r;
}

}  // namespace qelui::gpu
