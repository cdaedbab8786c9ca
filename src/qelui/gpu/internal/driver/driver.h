// The GPU driver interface between the renderer and a graphics API: the API values and
// render targets the window system hands over, the `Device` with its objects, the plain
// description records and enumerations, the compiled-shader record `ShaderSources`, the
// device-lost error, and the backend registry behind `NewDevice`.
#ifndef PLOVIK_QELUI_GPU_INTERNAL_DRIVER_DRIVER_H_
#define PLOVIK_QELUI_GPU_INTERNAL_DRIVER_DRIVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/result.h"
#include "qelui/image/geom.h"
#include "qelui/image/image.h"
#include "qelui/internal/f32color/f32color.h"

namespace qelui::driver {

using plovik::Result;
using plovik::Status;

// Returned (possibly wrapped) when the GPU device or context is gone; the window system
// rebuilds its GPU objects when a frame fails with it.
inline constexpr plovik::Sentinel kErrLostDevice{"GPU device lost"};
// Returned by `Buffer::Download` when the contents were lost while mapped.
inline constexpr plovik::Sentinel kErrLostContent{"buffer content lost"};

// API values: which graphics API and context the device is made for.
struct OpenGL {
  // The context is OpenGL ES; the backend goes by the context's version string instead.
  bool ES = false;
  // Must be null: the backend works on the context current on the calling thread.
  void* Context = nullptr;
  // The context is also used by other code. The window system's contexts leave it unset.
  bool Shared = false;
};

struct Vulkan {
  void* PhysDevice = nullptr;
  void* Device = nullptr;
  int QueueFamily = 0;
  int QueueIndex = 0;
  // VkFormat of the presentation images.
  int Format = 0;
};

using API = std::variant<OpenGL, Vulkan>;

// The type name of an API value, as error texts print it ("driver::OpenGL").
std::string_view APITypeName(const API& api);

// A GL framebuffer object name; 0 is the context's default framebuffer.
struct OpenGLRenderTarget {
  unsigned V = 0;
};

// One presentation image with its synchronisation handles.
struct VulkanRenderTarget {
  uint64_t WaitSem = 0;
  uint64_t SignalSem = 0;
  uint64_t Fence = 0;
  uint64_t Image = 0;
  uint64_t Framebuffer = 0;
};

class Texture;

// A frame's target: nothing, a GL framebuffer, a Vulkan image, or a texture of the
// same device.
using RenderTarget = std::variant<std::monostate, OpenGLRenderTarget, VulkanRenderTarget, Texture*>;

// The type name of a render target, as error texts print it.
std::string_view RenderTargetTypeName(const RenderTarget& t);

enum Features : unsigned {
  kFeatureNone = 0,
  kFeatureGPUTimers = 1,
  kFeatureFloatTargets = 2,
  kFeatureComputeShaders = 4,
  kFeatureSRGBTargets = 8,
};

constexpr Features operator|(Features a, Features b) {
  return static_cast<Features>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// True when every bit of `f` is set in `v`; the empty set is always held.
constexpr bool Has(Features v, Features f) {
  return (static_cast<unsigned>(v) & static_cast<unsigned>(f)) == static_cast<unsigned>(f);
}

struct Caps {
  // Row 0 of textures and framebuffers is the bottom row (OpenGL).
  bool BottomLeftOrigin = false;
  Features Feats = kFeatureNone;
  int MaxTextureSize = 0;
};

enum class TextureFormat : uint8_t {
  kSRGBA8 = 0,        // 8-bit RGBA stored sRGB-encoded
  kFloatTarget = 1,   // a renderable float format; at least red carries the value
  kRGBA8Linear = 2,   // 8-bit RGBA without conversion
  kTargetNative = 3,  // the frame target's format; only as a pipeline's pixel format
};

enum class TextureFilter : uint8_t {
  kNearest = 0,
  kLinear = 1,
  kMipmapLinear = 2,  // trilinear over a mipmap chain; minifying filter only
};

enum class Topology : uint8_t { kTriangleStrip = 0, kTriangleList = 1 };

enum class BlendFactor : uint8_t {
  kOne = 0,
  kOneMinusSrcAlpha = 1,
  kZero = 2,
  kDstColor = 3,
};

enum class LoadAction : uint8_t { kPreserve = 0, kClearColor = 1, kDiscard = 2 };

enum BufferBinding : uint8_t {
  kBindIndexData = 1,
  kBindVertexData = 2,
  kBindUniformData = 4,  // never combined with another bit
  kBindSampled = 8,
  kBindRenderTarget = 16,
  kBindStorageRead = 32,
  kBindStorageWrite = 64,
};

constexpr BufferBinding operator|(BufferBinding a, BufferBinding b) {
  return static_cast<BufferBinding>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

enum class ShaderDataType : uint8_t { kFloat = 0, kInt = 1, kShort = 2 };

// result = source × SrcFactor + destination × DstFactor, for colour and alpha alike.
struct BlendDesc {
  BlendFactor SrcFactor = BlendFactor::kOne;
  BlendFactor DstFactor = BlendFactor::kZero;
  // Whether blending must be switched on: false when the source is written unchanged.
  constexpr bool IsEnabled() const {
    return static_cast<uint8_t>(SrcFactor) > static_cast<uint8_t>(BlendFactor::kZero) ||
           DstFactor != BlendFactor::kZero;
  }
};

struct InputDesc {
  ShaderDataType Type = ShaderDataType::kFloat;
  int Size = 0;    // components, 1 to 4
  int Offset = 0;  // bytes from the start of a vertex
};

// One entry per vertex-shader input, in the order of the shader's input list; all
// inputs come from the one bound vertex buffer.
struct VertexLayout {
  std::span<const InputDesc> Inputs{};
  int Stride = 0;
};

struct UniformInfo {
  std::string_view Name{};
  ShaderDataType Type = ShaderDataType::kFloat;
  int Size = 0;    // components
  int Offset = 0;  // bytes into the uniform buffer
};

struct UniformBlockInfo {
  std::span<const UniformInfo> Locations{};
  int Size = 0;  // bytes of the whole block
};

struct InputInfo {
  std::string_view Name{};
  int Location = 0;
  ShaderDataType Type = ShaderDataType::kFloat;
  int Size = 0;
};

struct TextureSlot {
  std::string_view Name{};  // the sampler uniform
  int Binding = 0;          // the texture unit
};

// One shader in the forms the backends need, with the reflection of its uniforms,
// inputs and textures. The renderer holds constant records generated at build time.
struct ShaderSources {
  std::string_view Name{};
  std::span<const uint8_t> SPIRV{};
  std::string_view GLSL100ES{};
  UniformBlockInfo Uniforms{};
  std::span<const InputInfo> Inputs{};
  std::span<const TextureSlot> Textures{};
};

class VertexShader;
class FragmentShader;

struct PipelineDesc {
  const driver::VertexShader* VertexShader = nullptr;
  const driver::FragmentShader* FragmentShader = nullptr;
  driver::VertexLayout VertexLayout{};
  driver::BlendDesc BlendDesc{};
  TextureFormat PixelFormat = TextureFormat::kSRGBA8;
  driver::Topology Topology = Topology::kTriangleStrip;
};

struct LoadDesc {
  LoadAction Action = LoadAction::kPreserve;
  f32color::RGBA ClearColor{};
};

// Device objects. Each belongs to the device that made it and is owned by the caller;
// destroying it frees the GPU object, which needs the device's context current. All
// objects go before their device.
class Texture {
 public:
  virtual ~Texture() = default;
  // Copies the RGBA8 pixels of `src` into `pixels`, row r at byte r × `stride`.
  virtual Status ReadPixels(const image::Rectangle& src, std::span<uint8_t> pixels, int stride) = 0;
  // Replaces the `size` rectangle at `offset` with RGBA8 pixels, row r starting at byte
  // r × `stride`, and regenerates the mipmap chain of a mipmapped texture.
  virtual void Upload(image::Point offset, image::Point size, std::span<const uint8_t> pixels,
                      int stride) = 0;
};

class Buffer {
 public:
  virtual ~Buffer() = default;
  // Copies the first `dst.size()` bytes of the buffer into `dst`.
  virtual Status Download(std::span<uint8_t> dst) = 0;
  // Replaces the first `data.size()` bytes; at most the buffer's size.
  virtual void Upload(std::span<const uint8_t> data) = 0;
};

class Timer {
 public:
  virtual ~Timer() = default;
  virtual void Begin() = 0;
  virtual void End() = 0;
  // The elapsed GPU time once available.
  virtual std::optional<std::chrono::nanoseconds> Duration() = 0;
};

class VertexShader {
 public:
  virtual ~VertexShader() = default;
};
class FragmentShader {
 public:
  virtual ~FragmentShader() = default;
};
class Pipeline {
 public:
  virtual ~Pipeline() = default;
};
// A compute program.
class Program {
 public:
  virtual ~Program() = default;
};

// A GPU backend. Not safe for concurrent use: every call comes from the window's frame
// loop with the device's context current. Misuse (an object of another backend, a
// buffer without the needed binding, an unknown enumeration value) stops the program.
// Calls without an error result that fail on the device record the failure; the next
// `EndFrame` returns it, so a frame that did not draw is never reported as drawn.
class Device {
 public:
  virtual ~Device() = default;

  virtual void BeginCompute() = 0;
  // Starts a frame that renders into `target` (or into nothing when it is empty). The
  // returned texture stands for the target; it is used only as a `BeginRenderPass`
  // target, stays owned by the device and is valid until `EndFrame`. It is null for an
  // empty target. `clear` says whether the frame's first pass on the target clears all
  // of it; `viewport` is the drawn size, (0, 0) only when nothing is drawn.
  virtual Result<Texture*> BeginFrame(const RenderTarget& target, bool clear,
                                      image::Point viewport) = 0;
  virtual void BeginRenderPass(Texture* t, const LoadDesc& d) = 0;
  virtual void BindImageTexture(int unit, Texture* t) = 0;
  virtual void BindIndexBuffer(Buffer* b) = 0;
  virtual void BindPipeline(Pipeline* p) = 0;
  virtual void BindProgram(Program* p) = 0;
  virtual void BindStorageBuffer(int binding, Buffer* b) = 0;
  // Units 0 and 1.
  virtual void BindTexture(int unit, Texture* t) = 0;
  // Supplies the uniform values of both stages of the bound pipeline.
  virtual void BindUniforms(Buffer* b) = 0;
  virtual void BindVertexBuffer(Buffer* b, int offset) = 0;
  virtual Caps GetCaps() const = 0;
  virtual void CopyTexture(Texture* dst, image::Point dst_origin, Texture* src,
                           const image::Rectangle& src_rect) = 0;
  virtual void DispatchCompute(int x, int y, int z) = 0;
  virtual void DrawArrays(int first, int count) = 0;
  virtual void DrawElements(int first, int count) = 0;
  virtual void EndCompute() = 0;
  // Completes the frame and returns any failure of the frame's device work, the
  // device-lost error (`kErrLostDevice`) included.
  virtual Status EndFrame() = 0;
  virtual void EndRenderPass() = 0;
  virtual bool IsTimeContinuous() = 0;
  virtual Result<std::unique_ptr<Buffer>> NewBuffer(BufferBinding typ, int size) = 0;
  virtual Result<std::unique_ptr<Program>> NewComputeProgram(const ShaderSources& src) = 0;
  virtual Result<std::unique_ptr<FragmentShader>> NewFragmentShader(const ShaderSources& src) = 0;
  virtual Result<std::unique_ptr<Buffer>> NewImmutableBuffer(BufferBinding typ,
                                                             std::span<const uint8_t> data) = 0;
  virtual Result<std::unique_ptr<Pipeline>> NewPipeline(const PipelineDesc& desc) = 0;
  virtual Result<std::unique_ptr<Texture>> NewTexture(TextureFormat format, int width, int height,
                                                      TextureFilter min_filter,
                                                      TextureFilter mag_filter,
                                                      BufferBinding bindings) = 0;
  // Only with `kFeatureGPUTimers`.
  virtual std::unique_ptr<Timer> NewTimer() = 0;
  virtual Result<std::unique_ptr<VertexShader>> NewVertexShader(const ShaderSources& src) = 0;
  // Called outside a render pass before `t`, written earlier in the frame, is sampled.
  virtual void PrepareTexture(Texture* t) = 0;
  virtual void Viewport(int x, int y, int width, int height) = 0;
};

using DeviceCtor = std::function<Result<std::unique_ptr<Device>>(const API&)>;

// Registers the constructor for API values of the variant alternative `index`
// (0 OpenGL, 1 Vulkan). A later registration replaces an earlier one.
void RegisterDevice(size_t index, DeviceCtor ctor);

// The device of the registered backend for `api`'s type, or "driver: no driver
// available for the API <type>".
Result<std::unique_ptr<Device>> NewDevice(const API& api);

// Uploads the RGBA image `img` into `t` at `offset`: the first (h − 1) × stride + w × 4
// bytes of its pixels.
void UploadImage(Texture* t, image::Point offset, const image::RGBA& img);

}  // namespace qelui::driver

#endif  // PLOVIK_QELUI_GPU_INTERNAL_DRIVER_DRIVER_H_
