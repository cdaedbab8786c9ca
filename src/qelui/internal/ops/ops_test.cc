/*
 * Checks the op list end to end: the code table, the stop texts for multi-op and stack misuse, how
 * writers lay out bytes and references, reference identity, the order in which a Reader plays
 * calls, deferred calls and Aux data, and the payload decoders. Death tests check only that the
 * process stops with the given text.
 */
#include "qelui/internal/ops/ops.h"

#include <gtest/gtest.h>

#include "qelui/internal/ops/testing/decode.h"

namespace qelui::ops {
namespace {

using testing::Bytes;
using testing::Play;
using testing::Types;

// Covers every code from 200 to 228; each size counts the code byte, so an op without payload is 1
// byte.
TEST(OpType, TableGivesSizesAndReferenceCounts) {
  struct Case {
    int code;
    int size, refs;
    std::string_view name;
  } cases[] = {
      {200, 9, 0, "Macro"},
      {201, 17, 1, "Call"},
      {202, 1, 0, "Defer"},
      {203, 26, 0, "Transform"},
      {204, 1, 0, "PopTransform"},
      {205, 5, 0, "PushOpacity"},
      {206, 1, 0, "PopOpacity"},
      {207, 2, 2, "Image"},
      {208, 1, 0, "Paint"},
      {209, 5, 0, "Color"},
      {210, 25, 0, "LinearGradient"},
      {211, 1, 0, "Pass"},
      {212, 1, 0, "PopPass"},
      {213, 1, 1, "Input"},
      {214, 2, 1, "KeyInputHint"},
      {215, 5, 0, "Save"},
      {216, 5, 0, "Load"},
      {217, 1, 0, "Aux"},
      {218, 19, 0, "Clip"},
      {219, 1, 0, "PopClip"},
      {220, 2, 0, "Cursor"},
      {221, 9, 0, "Path"},
      {222, 5, 0, "Stroke"},
      {223, 1, 1, "SemanticLabel"},
      {224, 1, 1, "SemanticDesc"},
      {225, 2, 0, "SemanticClass"},
      {226, 2, 0, "SemanticSelected"},
      {227, 2, 0, "SemanticEnabled"},
      {228, 2, 0, "ActionInput"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto t = static_cast<OpType>(c.code);
    EXPECT_EQ(Size(t), c.size);
    EXPECT_EQ(NumRefs(t), c.refs);
    EXPECT_EQ(String(t), c.name);
  }
  // Codes outside the table give 0 and 0 instead of stopping; only String stops on them.
  for (int code : {0, 1, 199, 229, 255}) {
    EXPECT_EQ(Size(static_cast<OpType>(code)), 0) << code;
    EXPECT_EQ(NumRefs(static_cast<OpType>(code)), 0) << code;
  }
  // A Call at the start ends at byte 17 and reference 1, its table size and reference count.
  EXPECT_EQ(PC{}.Add(OpType::kCall), (PC{17, 1}));
}

TEST(OpsDeathTest, StopsOnMisuse) {
  EXPECT_DEATH(String(static_cast<OpType>(199)), "unknown OpType");
  EXPECT_DEATH(String(static_cast<OpType>(229)), "unknown OpType");
  EXPECT_DEATH(
      {
        Ops o;
        BeginMulti(o);
        Write(o, 1);
      },
      "cannot mix multi ops with single ones");
  EXPECT_DEATH(
      {
        Ops o;
        BeginMulti(o);
        BeginMulti(o);
      },
      "cannot interleave multi ops");
  EXPECT_DEATH(
      {
        Ops o;
        WriteMulti(o, 1);
      },
      "cannot use multi ops in single ops");
  EXPECT_DEATH(
      {
        Ops o;
        EndMulti(o);
      },
      "cannot end non multi ops");
}

// The first clip is popped while the second is still current.
void PopOutOfOrder() {
  Ops o;
  const auto a = PushOp(o, StackKind::kClip);
  PushOp(o, StackKind::kClip);
  PopOp(o, StackKind::kClip, a.first, a.second);
}

void PopTwice() {
  Ops o;
  const auto a = PushOp(o, StackKind::kTransform);
  PopOp(o, StackKind::kTransform, a.first, a.second);
  PopOp(o, StackKind::kTransform, a.first, a.second);
}

// The pass is pushed outside the macro and popped inside it, so the recorded macro id no longer
// matches.
void PopInsideMacro() {
  Ops o;
  const auto a = PushOp(o, StackKind::kPass);
  PushMacro(o);
  PopOp(o, StackKind::kPass, a.first, a.second);
}

// Only the innermost macro may be popped, and m1 is the outer one.
void PopOuterMacro() {
  Ops o;
  const StackID m1 = PushMacro(o);
  PushMacro(o);
  PopMacro(o, m1);
}

TEST(OpsDeathTest, StackPopsAreChecked) {
  EXPECT_DEATH(PopOutOfOrder(), "unbalanced operation");
  EXPECT_DEATH(PopTwice(), "unbalanced operation");
  EXPECT_DEATH(PopInsideMacro(), "stack push and pop must not cross macro boundary");
  EXPECT_DEATH(PopOuterMacro(), "unbalanced operation");
}

// Each kind counts on its own: the first clip and the first transform both get id 1 with previous
// 0, and a clip pushed after popping 1 gets 2. No macro is open, so the macro id is 0.
TEST(Ops, StacksAreIndependentAndIdsAreNotReused) {
  Ops o;
  auto [c1, m1] = PushOp(o, StackKind::kClip);
  auto [t1, m2] = PushOp(o, StackKind::kTransform);
  EXPECT_EQ(c1, (StackID{1, 0}));
  EXPECT_EQ(t1, (StackID{1, 0}));
  PopOp(o, StackKind::kClip, c1, m1);  // kinds do not interleave
  auto [c2, m3] = PushOp(o, StackKind::kClip);
  EXPECT_EQ(c2, (StackID{2, 0}));
  PopOp(o, StackKind::kClip, c2, m3);
  PopOp(o, StackKind::kTransform, t1, m2);
  EXPECT_EQ(m1, 0u);
}

TEST(Ops, WritersAppendZeroedBytesAndReferences) {
  Ops o;
  int a = 0, b = 0;
  std::span<uint8_t> d = Write(o, 3);
  EXPECT_EQ(d.size(), 3u);
  d[0] = 7;
  Write2(o, 2, Ref::Borrow(&a), Ref::Borrow(&b));
  Write1String(o, 1, "label");
  EXPECT_EQ(Bytes(o), (std::vector<uint8_t>{7, 0, 0, 0, 0, 0}));
  ASSERT_EQ(o.refs().size(), 3u);
  EXPECT_EQ(o.refs()[0].Get<int>(), &a);
  EXPECT_EQ(o.refs()[1].Get<int>(), &b);
  ASSERT_NE(o.refs()[2].Get<std::string>(), nullptr);
  EXPECT_EQ(*o.refs()[2].Get<std::string>(), "label");
  // 3 + 2 + 1 = 6 bytes and 0 + 2 + 1 = 3 references.
  EXPECT_EQ(PCFor(o), (PC{6, 3}));

  const uint32_t v = o.version();
  // A multi-op open before Reset is still open after it and must still be ended; Reset bumps the
  // version by exactly one.
  BeginMulti(o);
  Reset(o);
  EXPECT_TRUE(o.multip()) << "Reset leaves the multi-op flag";
  EndMulti(o);
  EXPECT_EQ(o.version(), v + 1);
  EXPECT_EQ(PCFor(o), PC{});
}

// Inline values match only when both type and bytes match, so 5 as uint64_t and 5 as int64_t
// differ; pointer references match on the object, not its contents. Get with the wrong type gives
// null.
TEST(Ref, ComparesByIdentity) {
  int a = 1, b = 1;
  EXPECT_EQ(Ref::Borrow(&a), Ref::Borrow(&a));
  EXPECT_NE(Ref::Borrow(&a), Ref::Borrow(&b));
  EXPECT_EQ(Ref::Value(uint64_t{5}), Ref::Value(uint64_t{5}));
  EXPECT_NE(Ref::Value(uint64_t{5}), Ref::Value(int64_t{5})) << "types differ";
  EXPECT_EQ(Ref::Value(uint64_t{5}).Hash(), Ref::Value(uint64_t{5}).Hash());
  EXPECT_EQ(Ref::Value(uint64_t{5}).Get<int64_t>(), nullptr);
  auto owned = std::make_shared<const int>(3);
  Ref r = Ref::Own(owned);
  EXPECT_EQ(r.Shared<int>(), owned);
  EXPECT_EQ(*r.Get<int>(), 3);
  EXPECT_TRUE(Ref().empty());
  EXPECT_EQ(Ref(), Ref());
}

// Writes a Call op into `o` playing all of `callee`.
void CallAll(Ops& o, const Ops& callee) {
  AddCall(o, &callee, PC{}, PCFor(callee));
}

void WriteCode(Ops& o, OpType t) {
  Write(o, Size(t))[0] = static_cast<uint8_t>(t);
}

// The list is Defer, Call, PopClip, Defer, PopPass. The first Defer moves the call after the end
// of the list, so the callee's Paint plays last, keyed by the callee and its offset 0 there.
TEST(Reader, PlaysDeferredCallsAfterTheList) {
  Ops callee;
  WriteCode(callee, OpType::kPaint);
  Ops o;
  WriteCode(o, OpType::kDefer);
  CallAll(o, callee);
  WriteCode(o, OpType::kPopClip);
  WriteCode(o, OpType::kDefer);  // a Defer before a non-Call op does nothing
  WriteCode(o, OpType::kPopPass);
  EXPECT_EQ(Types(o), (std::vector<OpType>{OpType::kPopClip, OpType::kPopPass, OpType::kPaint}));
  std::vector<testing::PlayedOp> played = Play(o);
  EXPECT_EQ(played[2].Key.ops, &callee);
  EXPECT_EQ(played[2].Key.pc, 0u);
}

// Inside a call an Aux op runs to the end of the called range, here 1 + 80 bytes, not its table
// size of 1; playing then resumes in the caller.
TEST(Reader, AuxExtendsToTheEndOfTheCall) {
  Ops path;
  WriteCode(path, OpType::kAux);
  Write(path, 80);  // two segment records
  Ops o;
  CallAll(o, path);
  WriteCode(o, OpType::kPaint);
  std::vector<testing::PlayedOp> played = Play(o);
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].type(), OpType::kAux);
  EXPECT_EQ(played[0].Data.size(), 81u);
  EXPECT_EQ(played[1].type(), OpType::kPaint);
}

// An Aux outside any call has no range end to run to, code 7 has no table entry, and a Call whose
// reference holds an int has no list to follow.
TEST(ReaderDeathTest, StopsOnMalformedLists) {
  EXPECT_DEATH(
      {
        Ops o;
        WriteCode(o, OpType::kAux);
        Play(o);
      },
      "invalid op");
  EXPECT_DEATH(
      {
        Ops o;
        Write(o, 1)[0] = 7;  // outside the table
        Play(o);
      },
      "invalid op");
  EXPECT_DEATH(
      {
        Ops o;
        Write1(o, 17, Ref::Value(1))[0] = static_cast<uint8_t>(OpType::kCall);
        Play(o);
      },
      "invalid op");
}

// In the Transform, byte 1 set to 1 is the push flag and six floats from byte 2 follow in argument
// order. In the Clip, the words from byte 1 are min x, min y, max x and max y, read as signed so
// -5 comes back. Byte 17 is the outline flag and byte 18 the shape, where 1 means ellipse.
TEST(Decoders, ReadTheirPayloads) {
  uint8_t t[26] = {203, 1};
  const float v[6] = {2, 0.5f, 3, -1, 4, 5};
  for (int i = 0; i < 6; ++i)
    PutFloat32(&t[2 + 4 * i], v[i]);
  auto [m, push] = DecodeTransform(t);
  EXPECT_TRUE(push);
  EXPECT_EQ(m, f32::NewAffine2D(2, 0.5f, 3, -1, 4, 5));

  uint8_t c[19] = {218};
  PutUint32(&c[1], static_cast<uint32_t>(-5));
  PutUint32(&c[5], 6);
  PutUint32(&c[9], 7);
  PutUint32(&c[13], 8);
  c[17] = 1;
  c[18] = 1;
  const ClipOp clip = ClipOp::Decode(c);
  EXPECT_EQ(clip.Bounds, (image::Rectangle{{-5, 6}, {7, 8}}));
  EXPECT_TRUE(clip.Outline);
  EXPECT_EQ(clip.Shape, Shape::kEllipse);

  uint8_t l[5] = {216};
  PutUint32(&l[1], 42);
  EXPECT_EQ(DecodeLoad(l), 42u);
  EXPECT_EQ(DecodeSave(l), 42u);
  uint8_t op[5] = {205};
  PutFloat32(&op[1], 0.25f);
  EXPECT_EQ(DecodeOpacity(op), 0.25f);

  // Word 0 is the tag, so its low byte, 3, comes first; ctrl1 is the third point.
  const scene::Command cmd = scene::Cubic({1, 2}, {3, 4}, {5, 6}, {7, 8});
  uint8_t bytes[36];
  EncodeCommand(bytes, cmd);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(DecodeCommand(bytes), cmd);
  const scene::CubicPts pts = scene::DecodeCubic(DecodeCommand(bytes));
  EXPECT_EQ(pts.ctrl1, f32::Pt(5, 6));
}

// 204 is PopTransform, 18 bytes is one short of a Clip, and 215 is Save; the scene decoders check
// their tag in the same way.
TEST(DecodersDeathTest, RejectWrongCodes) {
  uint8_t t[26] = {204};
  EXPECT_DEATH(DecodeTransform(t), "invalid op");
  uint8_t c[18] = {218};
  EXPECT_DEATH(ClipOp::Decode(c), "invalid op");
  uint8_t l[5] = {215};
  EXPECT_DEATH(DecodeLoad(l), "invalid op");
  EXPECT_DEATH(scene::DecodeLine(scene::Gap({}, {1, 1})), "invalid command");
  EXPECT_DEATH(scene::DecodeQuad(scene::Line({}, {1, 1})), "invalid command");
}

}  // namespace
}  // namespace qelui::ops
