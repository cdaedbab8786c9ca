// The encoded operation list: an append-only byte array of ops with a side array of
// references, its low-level writers and stack checks, and the `Reader` that plays a
// list in order (following calls, skipping macro bodies, playing deferred calls last).
// Misuse is a programming error and stops the program with a fixed text.
#ifndef PLOVIK_QELUI_INTERNAL_OPS_OPS_H_
#define PLOVIK_QELUI_INTERNAL_OPS_OPS_H_

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qelui/f32/f32.h"
#include "qelui/image/geom.h"
#include "qelui/internal/ops/ref.h"
#include "qelui/internal/scene/scene.h"

namespace qelui::ops {

enum class OpType : uint8_t {
  kMacro = 200,
  kCall,
  kDefer,
  kTransform,
  kPopTransform,
  kPushOpacity,
  kPopOpacity,
  kImage,
  kPaint,
  kColor,
  kLinearGradient,
  kPass,
  kPopPass,
  kInput,
  kKeyInputHint,
  kSave,
  kLoad,
  kAux,
  kClip,
  kPopClip,
  kCursor,
  kPath,
  kStroke,
  kSemanticLabel,
  kSemanticDesc,
  kSemanticClass,
  kSemanticSelected,
  kSemanticEnabled,
  kActionInput,
};

// Encoded size (code byte included) and reference count of each code; 0 and 0 for
// codes outside 200..228.
int Size(OpType t);
int NumRefs(OpType t);
// The op's name; stops with "unknown OpType" outside 200..228.
std::string_view String(OpType t);

// Sizes used by writers.
inline constexpr int kTypeMacroLen = 9;
inline constexpr int kTypeCallLen = 17;
inline constexpr int kTypeTransformLen = 26;
inline constexpr int kTypeClipLen = 19;
inline constexpr int kTypePathLen = 9;
inline constexpr int kTypeStrokeLen = 5;
inline constexpr int kTypeColorLen = 5;
inline constexpr int kTypeLinearGradientLen = 25;
inline constexpr int kTypeImageLen = 2;

enum class Shape : uint8_t { kPath = 0, kEllipse = 1, kRect = 2 };

// The push/pop stacks: 0 clip, 1 transform, 2 pass; 3 has no user.
enum class StackKind : uint8_t { kClip = 0, kTransform = 1, kPass = 2, kUnused = 3 };

// A position in a list: byte offset and reference index.
struct PC {
  uint32_t data = 0;
  uint32_t refs = 0;
  // Advanced past one op of type `t`.
  PC Add(OpType t) const;
  friend constexpr bool operator==(const PC&, const PC&) = default;
};

struct StackID {
  uint32_t id = 0;
  uint32_t prev = 0;
  friend constexpr bool operator==(const StackID&, const StackID&) = default;
};

class Ops;

// The identity under which the renderer caches per-op results: list, data offset and
// the list's version at reading.
struct Key {
  const Ops* ops = nullptr;
  uint32_t pc = 0;
  uint32_t version = 0;
  friend constexpr bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
  size_t operator()(const Key& k) const {
    return std::hash<const void*>()(k.ops) ^ (size_t{k.pc} * 0x9E3779B97F4A7C15ull) ^
           (size_t{k.version} << 32);
  }
};

// One decoded op. `Data` (code byte first) and `Refs` point into the list they were read
// from and stay valid until that list is written again or reset.
struct EncodedOp {
  ops::Key Key{};
  std::span<const uint8_t> Data{};
  std::span<const Ref> Refs{};
};

class Ops {
 public:
  Ops() = default;
  Ops(const Ops&) = delete;
  Ops& operator=(const Ops&) = delete;
  Ops(Ops&&) = default;
  Ops& operator=(Ops&&) = default;

  uint32_t version() const { return version_; }
  std::span<const uint8_t> data() const { return data_; }
  std::span<const Ref> refs() const { return refs_; }
  bool multip() const { return multip_; }

 private:
  struct Stack {
    uint32_t current = 0;
    uint32_t next = 0;
    StackID Push();
    void Pop(StackID sid);
  };

  friend std::span<uint8_t> Write(Ops& o, int n);
  friend std::span<uint8_t> Write1(Ops& o, int n, Ref ref);
  friend std::span<uint8_t> Write2(Ops& o, int n, Ref ref1, Ref ref2);
  friend std::span<uint8_t> Write1String(Ops& o, int n, std::string s);
  friend void BeginMulti(Ops& o);
  friend std::span<uint8_t> WriteMulti(Ops& o, int n);
  friend void EndMulti(Ops& o);
  friend PC PCFor(const Ops& o);
  friend StackID PushMacro(Ops& o);
  friend void PopMacro(Ops& o, StackID id);
  friend void FillMacro(Ops& o, PC pc);
  friend std::pair<StackID, uint32_t> PushOp(Ops& o, StackKind kind);
  friend void PopOp(Ops& o, StackKind kind, StackID sid, uint32_t macro_id);
  friend void Reset(Ops& o);
  std::span<uint8_t> Grow(int n);

  uint32_t version_ = 0;
  std::vector<uint8_t> data_{};
  std::vector<Ref> refs_{};
  // A deque keeps the stored strings in place while more are added.
  std::deque<std::string> string_refs_{};
  uint32_t next_state_id_ = 0;
  bool multip_ = false;
  Stack macro_stack_{};
  std::array<Stack, 4> stacks_{};
};

// Appends `n` zero bytes and returns them; stops with "cannot mix multi ops with single
// ones" while a multi-op is open.
std::span<uint8_t> Write(Ops& o, int n);
// Appends `n` bytes and one reference (no multi-op check).
std::span<uint8_t> Write1(Ops& o, int n, Ref ref);
// Appends `n` bytes and two references in that order (no multi-op check).
std::span<uint8_t> Write2(Ops& o, int n, Ref ref1, Ref ref2);
// Appends `n` bytes, stores `s` and appends a reference to the stored `std::string`.
std::span<uint8_t> Write1String(Ops& o, int n, std::string s);
// Opens a multi-op; stops with "cannot interleave multi ops" when one is open.
void BeginMulti(Ops& o);
// Appends to the open multi-op; stops with "cannot use multi ops in single ops" when none.
std::span<uint8_t> WriteMulti(Ops& o, int n);
// Closes the multi-op; stops with "cannot end non multi ops" when none is open.
void EndMulti(Ops& o);
// The end of the list.
PC PCFor(const Ops& o);
StackID PushMacro(Ops& o);
// Stops with "unbalanced operation" unless `id` is the innermost open macro.
void PopMacro(Ops& o, StackID id);
// Writes, at `pc.data`, a Macro op whose end is the current end of the list.
void FillMacro(Ops& o, PC pc);
// Pushes on stack `kind`; returns the new id and the current macro id.
std::pair<StackID, uint32_t> PushOp(Ops& o, StackKind kind);
// Stops with "stack push and pop must not cross macro boundary" when the current macro
// differs from `macro_id`, and with "unbalanced operation" when `sid` is not current.
void PopOp(Ops& o, StackKind kind, StackID sid, uint32_t macro_id);
// Appends a Call op playing [start, end) of `call_ops`, which must outlive this list's
// readers.
void AddCall(Ops& o, const Ops* call_ops, PC start, PC end);
// Empties the list and its stacks and advances its version; the multi-op flag stays.
void Reset(Ops& o);

// Plays a list in order. Not copyable: it owns the list of deferred calls that its
// positions may point into.
class Reader {
 public:
  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void Reset(const Ops* ops) { ResetAt(ops, PC{}); }
  void ResetAt(const Ops* ops, PC pc);
  // The next op in playing order, or nothing at the end.
  std::optional<EncodedOp> Decode();

 private:
  struct Macro {
    const Ops* ops{};
    PC ret_pc{};
    PC end_pc{};
  };

  PC pc_{};
  std::vector<Macro> stack_{};
  const Ops* ops_ = nullptr;
  Ops defer_ops_{};
  bool defer_done_ = false;
};

// Little-endian field access for op payloads.
inline void PutUint32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutUint64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutFloat32(uint8_t* p, float v) {
  PutUint32(p, std::bit_cast<uint32_t>(v));
}
inline uint32_t Uint32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t Uint64(const uint8_t* p) {
  return uint64_t{Uint32(p)} | uint64_t{Uint32(p + 4)} << 32;
}
inline float Float32(const uint8_t* p) {
  return std::bit_cast<float>(Uint32(p));
}

// Transform op payload to (transform, push flag); stops with "invalid op" unless the
// data is a Transform op.
std::pair<f32::Affine2D, bool> DecodeTransform(std::span<const uint8_t> data);

struct ClipOp {
  image::Rectangle Bounds{};
  bool Outline = false;
  ops::Shape Shape = ops::Shape::kPath;
  // Stops with "invalid op" unless `data` is a Clip op of 19 bytes or more.
  static ClipOp Decode(std::span<const uint8_t> data);
};

uint32_t DecodeSave(std::span<const uint8_t> data);
// Stops with "invalid op" unless the data is a Load op.
uint32_t DecodeLoad(std::span<const uint8_t> data);
float DecodeOpacity(std::span<const uint8_t> data);

// A command to and from its 36 bytes (nine little-endian words).
scene::Command DecodeCommand(std::span<const uint8_t> data);
void EncodeCommand(std::span<uint8_t> out, const scene::Command& cmd);

}  // namespace qelui::ops

#endif  // PLOVIK_QELUI_INTERNAL_OPS_OPS_H_
