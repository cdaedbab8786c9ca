// The renderer's internal records and steps, shared by its source files: atlas packing,
// path vertex encoding, the op collector with its draw state and path vertex cache,
// path coverage (stencil and intersection passes), opacity layers, the blit and cover
// programs, and the image texture cache. Everything runs on the window's frame thread.
#ifndef PLOVIK_QELUI_GPU_RENDERER_H_
#define PLOVIK_QELUI_GPU_RENDERER_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "qelui/f32/f32.h"
#include "qelui/gpu/gpu.h"
#include "qelui/gpu/internal/driver/driver.h"
#include "qelui/image/color/color.h"
#include "qelui/image/geom.h"
#include "qelui/internal/f32/rect.h"
#include "qelui/internal/f32color/f32color.h"
#include "qelui/internal/ops/ops.h"
#include "qelui/internal/stroke/stroke.h"
#include "qelui/op/paint/paint.h"

namespace qelui::gpu {

using plovik::Result;
using plovik::Status;

// [Atlas packing]

struct Placement {
  int Idx = 0;
  image::Point Pos{};
  friend constexpr bool operator==(const Placement&, const Placement&) = default;
};

// Guillotine packing of rectangles into pages, best area fit; pages only grow, up to
// `max_dims`.
class Packer {
 public:
  void Clear();
  void NewPage();
  // `TryAdd`, then once more on a new page.
  std::optional<Placement> Add(image::Point size);
  std::optional<Placement> TryAdd(image::Point size);

  image::Point max_dims{};
  std::vector<image::Rectangle> spaces;
  // The extent used so far of every page; the last page is the current one.
  std::vector<image::Point> sizes;
};

struct FBO {
  image::Point size{};
  std::unique_ptr<driver::Texture> tex;
};

// One texture per page, recreated only when too small in either direction.
class FBOSet {
 public:
  Status Resize(driver::Device& d, driver::TextureFormat format,
                std::span<const image::Point> sizes);
  // Releases the textures of pages `from` onwards.
  void Delete(size_t from);

  std::vector<FBO> fbos;
};

// [Collected records]

enum class MaterialType : uint8_t { kColor = 0, kGradient = 1, kTexture = 2 };

struct ImageOpData {
  const image::RGBA* src = nullptr;
  std::optional<paint::SharedImage> shared;
  ops::Ref handle;
  uint8_t filter = 0;
  image::Point Size() const;
};

// The key of a path's vertices in the path vertex cache.
struct OpKey {
  bool outline = false;
  float stroke_width = 0;
  float sx = 0, hx = 0, sy = 0, hy = 0;
  ops::Key key{};
  friend constexpr bool operator==(const OpKey&, const OpKey&) = default;
};

struct OpKeyHash {
  size_t operator()(const OpKey& k) const;
};

// A clip node.
struct PathOp {
  f32::Point off{};
  bool rect = false;
  image::Rectangle clip{};
  f32::Rectangle bounds{};
  f32::Rectangle intersect{};
  OpKey path_key{};
  bool path = false;
  // The clip's vertices in the collector's vertex bytes; empty when they were found in
  // the vertex cache.
  size_t verts_off = 0, verts_len = 0;
  PathOp* parent = nullptr;
  Placement place{};
};

struct Material {
  MaterialType material = MaterialType::kColor;
  bool opaque = false;
  f32color::RGBA color{}, color1{}, color2{};
  float opacity = 0;
  ImageOpData data{};
  driver::Texture* tex = nullptr;
  f32::Affine2D uv_trans{};
};

enum class ClipType : uint8_t { kNone = 0, kStencil = 1, kIntersected = 2 };

struct ImageOp {
  PathOp* path = nullptr;
  image::Rectangle clip{};
  Material material{};
  ClipType clip_type = ClipType::kNone;
  Placement place{};
  int layer_ops = 0;
};

struct OpacityLayer {
  float opacity = 1;
  int parent = -1;
  int depth = 0;
  int op_start = 0, op_end = 0;
  image::Rectangle clip{};
  Placement place{};
};

// [Path vertex encoding]

inline constexpr int kVertexSize = 32;
inline constexpr int kPieceSize = 4 * kVertexSize;

// Writes one piece (four vertices) into the 128 bytes at `dst`.
void EncodeQuadTo(uint8_t* dst, uint32_t contour, f32::Point from, f32::Point ctrl, f32::Point to);
// Writes each contour's largest y into `maxy` of its vertices.
void FillMaxY(std::span<uint8_t> verts);

// Splits quadratic segments at their x extremum and appends the pieces to `out`.
struct QuadSplitter {
  f32::Rectangle bounds{};
  uint32_t contour = 0;
  std::vector<uint8_t>* out = nullptr;
  std::vector<stroke::QuadSegment> scratch;

  void EncodeQuadTo(f32::Point from, f32::Point ctrl, f32::Point to);
  void SplitAndEncode(const stroke::QuadSegment& q);
};

// The path `data` (40-byte segment records) as pieces in pixel space. Stops with
// "unsupported scene command" on a record of another kind.
void DecodeToOutlineQuads(QuadSplitter& qs, const f32::Affine2D& t, std::span<const uint8_t> data);

// [Path vertex cache]

struct PathData {
  int ncurves = 0;
  std::unique_ptr<driver::Buffer> data;
};

class OpCache {
 public:
  struct View {
    int ncurves = 0;
    driver::Buffer* data = nullptr;
    f32::Rectangle bounds{};
  };
  // Marks the entry kept for this frame.
  std::optional<View> Get(const OpKey& key);
  void Put(const OpKey& key, PathData data, f32::Rectangle bounds);
  // Frees every entry neither looked up nor stored during the frame.
  void Frame();
  void Release();

  size_t live() const { return index_.size(); }

 private:
  struct Value {
    PathData data;
    f32::Rectangle bounds{};
    OpKey key{};
    bool keep = false;
  };
  std::unordered_map<OpKey, size_t, OpKeyHash> index_;
  std::vector<size_t> freelist_;
  std::vector<Value> cache_;
};

// [Op collection]

class DrawOps {
 public:
  // Empties the per-frame lists, keeping their storage.
  void Reset(image::Point viewport);
  // Reads the whole list into the frame's records.
  void Collect(const ops::Ops& ops);

  // (vertices, bounds) of the path `data` under `t`; the vertices are appended to
  // `vert_cache` and returned as (offset, length).
  struct Verts {
    size_t off = 0, len = 0;
    f32::Rectangle bounds{};
  };
  Verts BuildVerts(std::span<const uint8_t> data, const f32::Affine2D& t, bool outline,
                   float width);
  struct TransformedRect {
    size_t off = 0, len = 0;
    f32::Rectangle bounds{};
    f32::Affine2D part_trans{};
  };
  TransformedRect BoundsForTransformedRect(const f32::Rectangle& r, const f32::Affine2D& t);

  std::span<const uint8_t> verts(const PathOp& p) const {
    return std::span<const uint8_t>(vert_cache_).subspan(p.verts_off, p.verts_len);
  }

  ops::Reader reader;
  std::vector<f32::Affine2D> states;
  std::vector<f32::Affine2D> trans_stack;
  std::vector<OpacityLayer> layers;
  std::vector<int> opacity_stack;
  image::Point viewport{};
  bool clear = false;
  f32color::RGBA clear_color{};
  std::vector<ImageOp> image_ops;
  std::vector<PathOp*> path_ops;
  OpCache path_cache;

 private:
  struct State {
    f32::Affine2D trans{};
    PathOp* clip_path = nullptr;
    MaterialType kind = MaterialType::kColor;
    ImageOpData image{};
    color::NRGBA color{0, 0, 0, 255};
    f32::Point grad_stop1{}, grad_stop2{};
    color::NRGBA grad_color1{}, grad_color2{};
  };

  PathOp* NewPathOp();
  void AddClipPath(State& s, size_t off, size_t len, bool has_verts, const OpKey& key,
                   const f32::Rectangle& bounds, f32::Point off_px);
  void Clip(State& s, const ops::EncodedOp& op, std::span<const uint8_t>& pending_data,
            OpKey& pending_key);
  void Paint(State& s, const ops::EncodedOp& op, const f32::Rectangle& collect_rect);
  Material MaterialFor(const State& s, const f32::Rectangle& rect, f32::Point off,
                       const f32::Affine2D& part_trans, const image::Rectangle& clip) const;

  std::vector<uint8_t> vert_cache_;
  std::vector<std::unique_ptr<PathOp>> path_op_pool_;
  size_t path_ops_used_ = 0;
  QuadSplitter qs_;
};

// (t′, off): the translation split into whole pixels `off` and the fraction left in t′.
std::pair<f32::Affine2D, f32::Point> TransformOffset(const f32::Affine2D& t);
f32::Affine2D GradientSpaceTransform(const image::Rectangle& clip, f32::Point off, f32::Point s1,
                                     f32::Point s2);

// [Programs]

struct BlitUniforms {
  float transform[4];
  float uv_transform_r1[4];
  float uv_transform_r2[4];
  float opacity;
  float fbo;
  float pad[2];
};
struct BlitColUniforms {
  BlitUniforms b;
  float pad[12];
  float color[4];
};
struct BlitGradientUniforms {
  BlitUniforms b;
  float pad[8];
  float color1[4];
  float color2[4];
};
struct BlitTexUniforms {
  BlitUniforms b;
};
struct CoverUniforms {
  float transform[4];
  float uv_cover_transform[4];
  float uv_transform_r1[4];
  float uv_transform_r2[4];
  float fbo;
};
struct CoverColUniforms {
  CoverUniforms c;
  float pad[11];
  float color[4];
};
struct CoverGradientUniforms {
  CoverUniforms c;
  float pad[7];
  float color1[4];
  float color2[4];
};
struct CoverTexUniforms {
  CoverUniforms c;
  float pad[3];
};
struct StencilUniforms {
  float transform[4];
  float path_offset[2];
  float pad[2];
};
struct IntersectUniforms {
  float uv_transform[4];
  float sub_uv_transform[4];
};

// A driver pipeline with the uniform buffer it reads.
struct Pipe {
  std::unique_ptr<driver::Pipeline> pipeline;
  std::unique_ptr<driver::Buffer> uniforms;
  // Uploads `block` and binds it; after `BindPipeline`.
  template <typename T>
  void UploadUniforms(driver::Device& d, const T& block) {
    uniforms->Upload(std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(T)));
    d.BindUniforms(uniforms.get());
  }
};

// [0 output, 1 layer page][material].
using PipeSet = std::array<std::array<Pipe, 3>, 2>;

class Blitter {
 public:
  static Result<std::unique_ptr<Blitter>> New(driver::Device& d);
  void Blit(MaterialType m, bool into_layer, const Material& mat, f32::Point scale, f32::Point off);

  driver::Device* ctx = nullptr;
  image::Point viewport{};
  PipeSet pipelines;
  BlitColUniforms col_uniforms{};
  BlitTexUniforms tex_uniforms{};
  BlitGradientUniforms gradient_uniforms{};
  std::unique_ptr<driver::Buffer> quad_verts;
};

class Coverer {
 public:
  static Result<std::unique_ptr<Coverer>> New(driver::Device& d);
  void Cover(MaterialType m, bool into_layer, const Material& mat, f32::Point scale, f32::Point off,
             f32::Point cover_scale, f32::Point cover_off);

  driver::Device* ctx = nullptr;
  PipeSet pipelines;
  CoverColUniforms col_uniforms{};
  CoverTexUniforms tex_uniforms{};
  CoverGradientUniforms gradient_uniforms{};
};

class Stenciler {
 public:
  static Result<std::unique_ptr<Stenciler>> New(driver::Device& d);
  // Draws a path's pieces, at most 10000 per draw call.
  void StencilPath(const image::Rectangle& clip, f32::Point off, image::Point pos,
                   const OpCache::View& data);

  driver::Device* ctx = nullptr;
  Pipe pipeline;
  Pipe ipipeline;
  FBOSet fbos;
  FBOSet intersections;
  std::unique_ptr<driver::Buffer> index_buf;
};

inline constexpr int kMaxPiecesPerDraw = 10000;

// (scale, offset) mapping the unit quad onto `r` in normalised coordinates, y down.
std::pair<f32::Point, f32::Point> ClipSpaceTransform(const image::Rectangle& r,
                                                     image::Point viewport);
std::pair<f32::Point, f32::Point> TexSpaceTransform(const f32::Rectangle& r, image::Point size);

class Renderer {
 public:
  static Result<std::unique_ptr<Renderer>> New(driver::Device& d);

  // The frame steps, in the order `Frame` calls them.
  Status BuildPaths(DrawOps& d);
  void ExpandPathOp(PathOp* p, const image::Rectangle& clip);
  Status PackStencils(std::vector<PathOp*>& ops);
  Status StencilClips(OpCache& cache, const std::vector<PathOp*>& ops);
  void PackIntersections(std::vector<ImageOp>& ops);
  void PrepareIntersections(std::vector<ImageOp>& ops);
  Status Intersect(std::vector<ImageOp>& ops);
  Status PackLayers(std::vector<OpacityLayer>& layers);
  Status DrawLayers(std::vector<OpacityLayer>& layers, std::vector<ImageOp>& ops);
  void DrawOps(bool into_layer, image::Point offset, image::Point viewport, std::span<ImageOp> ops);

  driver::Device* ctx = nullptr;
  std::unique_ptr<Blitter> blitter;
  image::Point viewport{};
  std::unique_ptr<Stenciler> stenciler;
  std::unique_ptr<Coverer> coverer;
  Packer packer, intersections, layers;
  FBOSet layer_fbos;

 private:
  void IntersectPath(PathOp* p, const image::Rectangle& clip);
};

// [Image texture cache]

struct TextureCacheKey {
  uint8_t filter = 0;
  ops::Ref handle;
  friend bool operator==(const TextureCacheKey&, const TextureCacheKey&) = default;
};

struct TextureCacheKeyHash {
  size_t operator()(const TextureCacheKey& k) const { return k.handle.Hash() * 31 + k.filter; }
};

struct CachedTexture {
  bool has_src = false;
  std::unique_ptr<driver::Texture> tex;
  image::Point size{};
  uint8_t filter = 0;
};

class TextureCache {
 public:
  // The texture of the image, uploading it when the key is new.
  Result<driver::Texture*> TexHandle(driver::Device& d, const ImageOpData& data);
  // End of frame: spares are released; textures unused this frame become spares (at
  // most two) or are released.
  void Frame();

  size_t size() const { return res_.size(); }
  size_t spares() const { return spare_.size(); }

 private:
  struct Value {
    bool used = false;
    std::unique_ptr<CachedTexture> tex;
  };
  std::unique_ptr<CachedTexture> TakeSpare(image::Point size, uint8_t filter);

  std::unordered_map<TextureCacheKey, Value, TextureCacheKeyHash> res_;
  std::vector<std::unique_ptr<CachedTexture>> spare_;
};

// Wall-clock split of the last frame, for benchmarks.
struct FrameTimings {
  std::chrono::nanoseconds collect{}, upload{}, draw{};
};

// The one implementation of `GPU`. Members are declared parent first: the device goes
// last, after every object made from it.
class GPUImpl final : public GPU {
 public:
  static Result<std::unique_ptr<GPUImpl>> New(std::unique_ptr<driver::Device> d);
  ~GPUImpl() override;

  void Clear(color::NRGBA c) override;
  Status Frame(const op::Ops& ops, const driver::RenderTarget& target,
               image::Point viewport) override;

  // The two halves of `Frame`.
  void Collect(const ops::Ops& ops, image::Point viewport);
  Status DrawFrame(const driver::RenderTarget& target, image::Point viewport);

  std::unique_ptr<driver::Device> ctx;
  TextureCache cache;
  DrawOps draw_ops;
  std::unique_ptr<Renderer> renderer;
  FrameTimings timings;

 private:
  Status FrameSteps(driver::Texture* output, image::Point viewport);
  Status UploadImages();
  void PrepareDrawOps();
};

}  // namespace qelui::gpu

#endif  // PLOVIK_QELUI_GPU_RENDERER_H_
