/*
 * Encodes and decodes a byte-coded op stream. An `Ops` holds a byte buffer and a parallel vector
 * of refs; each op starts with its `OpType` byte, and `kOpProps` gives its fixed byte size and ref
 * count. A `PC` is a position in both: a data offset and a refs index. Writers append ops, macros
 * reserve a header that `FillMacro` later patches with the end PC, and `Stack` ids enforce
 * balanced push/pop pairs within one macro. `Reader::Decode` walks a stream, enters calls through
 * a return stack, skips macro bodies and replays deferred calls once after the main stream ends.
 */
#include "qelui/internal/ops/ops.h"

#include "base/check.h"

namespace qelui::ops {
namespace {

struct OpProps {
  uint8_t size;
  uint8_t num_refs;
};

// Indexed by opcode byte; codes not set here stay {0, 0}, which `Decode` rejects as invalid.
constexpr std::array<OpProps, 256> MakeTable() {
  std::array<OpProps, 256> t{};
  auto set = [&t](OpType op, uint8_t size, uint8_t refs) {
    t[static_cast<uint8_t>(op)] = {size, refs};
  };
  set(OpType::kMacro, kTypeMacroLen, 0);
  set(OpType::kCall, kTypeCallLen, 1);
  set(OpType::kDefer, 1, 0);
  set(OpType::kTransform, kTypeTransformLen, 0);
  set(OpType::kPopTransform, 1, 0);
  set(OpType::kPushOpacity, 5, 0);
  set(OpType::kPopOpacity, 1, 0);
  set(OpType::kImage, kTypeImageLen, 2);
  set(OpType::kPaint, 1, 0);
  set(OpType::kColor, kTypeColorLen, 0);
  set(OpType::kLinearGradient, kTypeLinearGradientLen, 0);
  set(OpType::kPass, 1, 0);
  set(OpType::kPopPass, 1, 0);
  set(OpType::kInput, 1, 1);
  set(OpType::kKeyInputHint, 2, 1);
  set(OpType::kSave, 5, 0);
  set(OpType::kLoad, 5, 0);
  set(OpType::kAux, 1, 0);
  set(OpType::kClip, kTypeClipLen, 0);
  set(OpType::kPopClip, 1, 0);
  set(OpType::kCursor, 2, 0);
  set(OpType::kPath, kTypePathLen, 0);
  set(OpType::kStroke, kTypeStrokeLen, 0);
  set(OpType::kSemanticLabel, 1, 1);
  set(OpType::kSemanticDesc, 1, 1);
  set(OpType::kSemanticClass, 2, 0);
  set(OpType::kSemanticSelected, 2, 0);
  set(OpType::kSemanticEnabled, 2, 0);
  set(OpType::kActionInput, 2, 0);
  return t;
}

constexpr std::array<OpProps, 256> kOpProps = MakeTable();

// Listed in opcode order starting at kMacro, because `String` indexes this array by the opcode's
// distance from kMacro.
constexpr std::string_view kNames[] = {
    "Macro",
    "Call",
    "Defer",
    "Transform",
    "PopTransform",
    "PushOpacity",
    "PopOpacity",
    "Image",
    "Paint",
    "Color",
    "LinearGradient",
    "Pass",
    "PopPass",
    "Input",
    "KeyInputHint",
    "Save",
    "Load",
    "Aux",
    "Clip",
    "PopClip",
    "Cursor",
    "Path",
    "Stroke",
    "SemanticLabel",
    "SemanticDesc",
    "SemanticClass",
    "SemanticSelected",
    "SemanticEnabled",
    "ActionInput",
};

// Reads an 8-byte PC: the data offset at p, then the refs index at p + 4.
PC DecodePC(const uint8_t* p) {
  return {Uint32(p), Uint32(p + 4)};
}

}  // namespace

int Size(OpType t) {
  return kOpProps[static_cast<uint8_t>(t)].size;
}
int NumRefs(OpType t) {
  return kOpProps[static_cast<uint8_t>(t)].num_refs;
}

std::string_view String(OpType t) {
  const int i = static_cast<int>(t) - static_cast<int>(OpType::kMacro);
  // Values below kMacro or past the last name abort rather than index outside `kNames`.
  if (i < 0 || i >= static_cast<int>(std::size(kNames))) PLOVIK_PANIC("unknown OpType");
  return kNames[i];
}

// Steps past one op of type t; for example, a kCall advances data by kTypeCallLen and refs by 1.
PC PC::Add(OpType t) const {
  return {data + static_cast<uint32_t>(Size(t)), refs + static_cast<uint32_t>(NumRefs(t))};
}

// Each push takes a fresh id from `next` and remembers the previous `current` in the returned id,
// so pops must come in reverse order of pushes.
StackID Ops::Stack::Push() {
  ++next;
  StackID sid{next, current};
  current = next;
  return sid;
}

void Ops::Stack::Pop(StackID sid) {
  PLOVIK_CHECK(current == sid.id, "unbalanced operation");
  current = sid.prev;
}

// The returned span points into `data_`, so a later `Grow` may move it; callers fill it before the
// next write.
std::span<uint8_t> Ops::Grow(int n) {
  const size_t start = data_.size();
  data_.resize(start + static_cast<size_t>(n));
  return {data_.data() + start, static_cast<size_t>(n)};
}

std::span<uint8_t> Write(Ops& o, int n) {
  PLOVIK_CHECK(!o.multip_, "cannot mix multi ops with single ones");
  return o.Grow(n);
}

std::span<uint8_t> Write1(Ops& o, int n, Ref ref) {
  // The refs go in before the bytes, keeping each op's refs at its PC's refs index as `Reader`
  // expects.
  o.refs_.push_back(std::move(ref));
  return o.Grow(n);
}

std::span<uint8_t> Write2(Ops& o, int n, Ref ref1, Ref ref2) {
  o.refs_.push_back(std::move(ref1));
  o.refs_.push_back(std::move(ref2));
  return o.Grow(n);
}

std::span<uint8_t> Write1String(Ops& o, int n, std::string s) {
  o.string_refs_.push_back(std::move(s));
  // The string is kept in the `Ops`, so the borrowed ref stays valid until `Reset` clears
  // `string_refs_`.
  o.refs_.push_back(Ref::Borrow(&o.string_refs_.back()));
  return o.Grow(n);
}

void BeginMulti(Ops& o) {
  // Multi mode cannot nest, and while it is on, `Write` refuses single ops.
  PLOVIK_CHECK(!o.multip_, "cannot interleave multi ops");
  o.multip_ = true;
}

std::span<uint8_t> WriteMulti(Ops& o, int n) {
  PLOVIK_CHECK(o.multip_, "cannot use multi ops in single ops");
  return o.Grow(n);
}

void EndMulti(Ops& o) {
  PLOVIK_CHECK(o.multip_, "cannot end non multi ops");
  o.multip_ = false;
}

PC PCFor(const Ops& o) {
  return {static_cast<uint32_t>(o.data_.size()), static_cast<uint32_t>(o.refs_.size())};
}

StackID PushMacro(Ops& o) {
  return o.macro_stack_.Push();
}

void PopMacro(Ops& o, StackID id) {
  o.macro_stack_.Pop(id);
}

void FillMacro(Ops& o, PC pc) {
  const PC end = PCFor(o);
  uint8_t* p = &o.data_[pc.data];
  p[0] = static_cast<uint8_t>(OpType::kMacro);
  PutUint32(p + 1, end.data);
  PutUint32(p + 5, end.refs);
}

std::pair<StackID, uint32_t> PushOp(Ops& o, StackKind kind) {
  // The macro id current at push time is returned so `PopOp` can refuse a pop made inside a
  // different macro.
  return {o.stacks_[static_cast<int>(kind)].Push(), o.macro_stack_.current};
}

void PopOp(Ops& o, StackKind kind, StackID sid, uint32_t macro_id) {
  PLOVIK_CHECK(o.macro_stack_.current == macro_id,
               "stack push and pop must not cross macro boundary");
  o.stacks_[static_cast<int>(kind)].Pop(sid);
}

void AddCall(Ops& o, const Ops* call_ops, PC start, PC end) {
  // Layout: byte 0 is kCall, bytes 1..8 the start PC and bytes 9..16 the end PC within `call_ops`,
  // which is held as the op's single ref.
  std::span<uint8_t> d = Write1(o, kTypeCallLen, Ref::Borrow(call_ops));
  d[0] = static_cast<uint8_t>(OpType::kCall);
  PutUint32(&d[1], start.data);
  PutUint32(&d[5], start.refs);
  PutUint32(&d[9], end.data);
  PutUint32(&d[13], end.refs);
}

void Reset(Ops& o) {
  o.macro_stack_ = {};
  o.stacks_ = {};
  o.refs_.clear();
  o.string_refs_.clear();
  o.data_.clear();
  o.next_state_id_ = 0;
  // Bumping the version makes a `Key` taken before the reset differ from any key for the new
  // content at the same offset.
  ++o.version_;
}

void Reader::ResetAt(const Ops* ops, PC pc) {
  // Clearing the return stack and the deferred ops means a reused reader starts with no pending
  // deferred calls.
  stack_.clear();
  ops::Reset(defer_ops_);
  defer_done_ = false;
  ops_ = ops;
  pc_ = pc;
}

std::optional<EncodedOp> Reader::Decode() {
  if (ops_ == nullptr) return std::nullopt;
  bool deferring = false;
  for (;;) {
    // Reaching the end PC of a called range resumes the caller just after its kCall.
    if (!stack_.empty() && pc_ == stack_.back().end_pc) {
      ops_ = stack_.back().ops;
      pc_ = stack_.back().ret_pc;
      stack_.pop_back();
      continue;
    }
    std::span<const uint8_t> data = ops_->data();
    // At the end of the top-level stream the reader switches once to the deferred ops collected so
    // far; the second time it reaches an end, it stops.
    if (pc_.data >= data.size()) {
      if (defer_done_) return std::nullopt;
      defer_done_ = true;
      ops_ = &defer_ops_;
      pc_ = PC{};
      continue;
    }
    data = data.subspan(pc_.data);
    const auto t = static_cast<OpType>(data[0]);
    size_t n = static_cast<size_t>(Size(t));
    const size_t nrefs = static_cast<size_t>(NumRefs(t));
    // A code outside the table has size 0 and would never advance.
    PLOVIK_CHECK(n > 0 && n <= data.size(), "invalid op");
    PLOVIK_CHECK(pc_.refs + nrefs <= ops_->refs().size(), "invalid op");
    std::span<const Ref> refs = ops_->refs().subspan(pc_.refs, nrefs);
    const Key key{ops_, pc_.data, ops_->version()};
    switch (t) {
      case OpType::kDefer:
        // This flag makes the next kCall reached in this `Decode` call be copied into `defer_ops_`
        // instead of entered; skipped macros and returns from calls keep the flag set.
        deferring = true;
        pc_ = pc_.Add(t);
        continue;
      case OpType::kCall: {
        if (deferring) {
          deferring = false;
          PLOVIK_CHECK(nrefs == 1, "internal error: unexpected number of macro refs");
          // The copied bytes and ref form a complete call op, which is replayed when the main
          // stream ends.
          std::span<uint8_t> d = Write1(defer_ops_, static_cast<int>(n), refs[0]);
          std::memcpy(d.data(), data.data(), n);
          pc_ = pc_.Add(t);
          continue;
        }
        PLOVIK_CHECK(data.size() >= kTypeCallLen && !refs.empty(), "invalid op");
        const Ops* called = refs[0].Get<Ops>();
        PLOVIK_CHECK(called != nullptr, "invalid op");
        // The frame holds the caller's ops, the return PC past this op, and the end PC from bytes
        // 9..16.
        stack_.push_back({ops_, pc_.Add(t), DecodePC(&data[9])});
        ops_ = called;
        pc_ = DecodePC(&data[1]);
        continue;
      }
      case OpType::kMacro: {
        PLOVIK_CHECK(data.size() >= kTypeMacroLen, "invalid op");
        const PC end = DecodePC(&data[1]);
        // An unfilled macro header has a zero end PC, so the skip runs to the current end of the
        // ops; macro bodies are only read when a kCall enters them.
        pc_ = end == PC{} ? PCFor(*ops_) : end;
        continue;
      }
      case OpType::kAux:
        PLOVIK_CHECK(!stack_.empty(), "invalid op");
        // An aux op runs to the end of the current call frame, so all remaining bytes of the
        // called range are returned as its data.
        n = stack_.back().end_pc.data - pc_.data;
        break;
      default:
        break;
    }
    pc_.data += static_cast<uint32_t>(n);
    pc_.refs += static_cast<uint32_t>(nrefs);
    return EncodedOp{key, data.first(n), refs};
  }
}

std::pair<f32::Affine2D, bool> DecodeTransform(std::span<const uint8_t> data) {
  PLOVIK_CHECK(data.size() >= kTypeTransformLen && data[0] == uint8_t(OpType::kTransform),
               "invalid op");
  // Byte 1 is a flag and bytes 2..25 hold the six floats of the affine transform.
  const uint8_t* p = &data[2];
  const f32::Affine2D t = f32::NewAffine2D(Float32(p), Float32(p + 4), Float32(p + 8),
                                           Float32(p + 12), Float32(p + 16), Float32(p + 20));
  return {t, data[1] != 0};
}

ClipOp ClipOp::Decode(std::span<const uint8_t> data) {
  PLOVIK_CHECK(data.size() >= kTypeClipLen && data[0] == uint8_t(OpType::kClip), "invalid op");
  auto i32 = [&](int off) { return static_cast<int32_t>(Uint32(&data[off])); };
  ClipOp c;
  // The four 32-bit integers at bytes 1, 5, 9 and 13 form the bounds; only the value 1 at byte 17
  // counts as an outline, and byte 18 is the shape.
  c.Bounds = {{i32(1), i32(5)}, {i32(9), i32(13)}};
  c.Outline = data[17] == 1;
  c.Shape = static_cast<ops::Shape>(data[18]);
  return c;
}

uint32_t DecodeSave(std::span<const uint8_t> data) {
  PLOVIK_CHECK(data.size() >= 5, "invalid op");
  // The 32-bit value stored at bytes 1..4 is returned.
  return Uint32(&data[1]);
}

uint32_t DecodeLoad(std::span<const uint8_t> data) {
  PLOVIK_CHECK(data.size() >= 5 && data[0] == uint8_t(OpType::kLoad), "invalid op");
  return Uint32(&data[1]);
}

float DecodeOpacity(std::span<const uint8_t> data) {
  PLOVIK_CHECK(data.size() >= 5, "invalid op");
  return Float32(&data[1]);
}

scene::Command DecodeCommand(std::span<const uint8_t> data) {
  PLOVIK_CHECK(data.size() >= scene::kCommandSize, "invalid command");
  scene::Command c;
  // A command is nine 32-bit words laid out from offset 0; `EncodeCommand` writes the same layout.
  for (int i = 0; i < 9; ++i)
    c[i] = Uint32(&data[4 * i]);
  return c;
}

void EncodeCommand(std::span<uint8_t> out, const scene::Command& cmd) {
  PLOVIK_CHECK(out.size() >= scene::kCommandSize, "invalid command");
  for (int i = 0; i < 9; ++i)
    PutUint32(&out[4 * i], cmd[i]);
}

}  // namespace qelui::ops
