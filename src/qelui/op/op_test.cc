/*
 * Checks the bytes and played sequences of transform and macro ops, the keys `Play` gives each op,
 * and the messages printed when pushes, pops and recordings are misused. `Paint` writes a one-byte
 * paint op straight into the internal list, so the recordings have something to play.
 */
#include "qelui/op/op.h"

#include <gtest/gtest.h>

#include "qelui/internal/ops/testing/decode.h"

namespace qelui::op {
namespace {

using ops::OpType;
using ops::testing::Bytes;
using ops::testing::Play;
using ops::testing::Types;

void Paint(Ops& o) {
  ops::Write(o.Internal, 1)[0] = static_cast<uint8_t>(OpType::kPaint);
}

TEST(Transform, EncodesRealElements) {
  Ops o;
  Offset({3, -4}).Add(o);
  TransformStack s = Affine(f32::NewAffine2D(2, 0, 1, 0, 0.5f, 0)).Push(o);
  s.Pop();
  std::vector<uint8_t> want = {203, 0};
  // The offset (3, -4) is stored as the affine elements 1, 0, 3, 0, 1, -4, in the order sx, hx,
  // ox, hy, sy, oy.
  for (float v : {1.f, 0.f, 3.f, 0.f, 1.f, -4.f}) {
    uint8_t b[4];
    ops::PutFloat32(b, v);
    want.insert(want.end(), b, b + 4);
  }
  want.push_back(203);
  want.push_back(1);
  for (float v : {2.f, 0.f, 1.f, 0.f, 0.5f, 0.f}) {
    uint8_t b[4];
    ops::PutFloat32(b, v);
    want.insert(want.end(), b, b + 4);
  }
  want.push_back(204);
  EXPECT_EQ(Bytes(o.Internal), want);

  const auto played = Play(o.Internal);
  ASSERT_EQ(played.size(), 3u);
  auto [t, push] = ops::DecodeTransform(played[1].Data);
  EXPECT_TRUE(push);
  EXPECT_EQ(t, f32::NewAffine2D(2, 0, 1, 0, 0.5f, 0));
}

TEST(Macro, RecordsForCallsOnly) {
  Ops o;
  MacroOp m = Record(o);
  Paint(o);
  Offset({1, 1}).Add(o);
  CallOp c = m.Stop();
  // The Macro op holds the end of the recording.
  const std::vector<uint8_t> bytes = Bytes(o.Internal);
  EXPECT_EQ(bytes[0], 200);
  // The recording ends at byte 36: the 9-byte macro op, 1 byte of paint and 26 of transform (2
  // header bytes and six floats).
  EXPECT_EQ(ops::Uint32(&bytes[1]), 9u + 1 + 26);
  EXPECT_EQ(ops::Uint32(&bytes[5]), 0u);
  EXPECT_TRUE(Types(o.Internal).empty()) << "a macro never called plays nothing";

  Ops frame;
  c.Add(frame);
  c.Add(frame);
  const auto played = Play(frame.Internal);
  ASSERT_EQ(played.size(), 4u);
  EXPECT_EQ(played[0].type(), OpType::kPaint);
  EXPECT_EQ(played[1].type(), OpType::kTransform);
  // Both calls replay the same recorded ops, so their keys point into the macro's list at the
  // paint's offset 9, not into `frame`.
  EXPECT_EQ(played[0].Key, played[2].Key) << "same op, same key";
  EXPECT_EQ(played[0].Key.ops, &o.Internal);
  EXPECT_EQ(played[0].Key.pc, 9u);

  CallOp{}.Add(frame);
  EXPECT_EQ(frame.Internal.data().size(), 2u * 17) << "an empty call writes nothing";
}

TEST(Macro, NestsAndPlaysThroughCalls) {
  Ops o;
  MacroOp outer = Record(o);
  Paint(o);
  MacroOp inner = Record(o);
  Offset({1, 0}).Add(o);
  CallOp ci = inner.Stop();
  ci.Add(o);
  CallOp co = outer.Stop();
  co.Add(o);
  // Only calls play: the outer call gives the paint and, through the nested call, the inner
  // transform.
  EXPECT_EQ(Types(o.Internal), (std::vector<OpType>{OpType::kPaint, OpType::kTransform}));
}

TEST(Macro, UnstoppedRecordingHidesTheRest) {
  Ops o;
  Paint(o);
  Record(o);
  Paint(o);
  Paint(o);
  // Without Stop, everything after Record stays inside the recording and plays nothing.
  EXPECT_EQ(Types(o.Internal).size(), 1u);
}

TEST(Ops, ResetChangesTheKeys) {
  Ops o;
  Paint(o);
  const ops::Key k1 = Play(o.Internal)[0].Key;
  o.Reset();
  Paint(o);
  const ops::Key k2 = Play(o.Internal)[0].Key;
  // Reset keeps the offsets but advances the version, so a key from before the reset no longer
  // matches.
  EXPECT_EQ(k1.pc, k2.pc);
  EXPECT_NE(k1, k2);
  EXPECT_EQ(k2.version, k1.version + 1);
}

void PopAcrossMacro() {
  Ops o;
  MacroOp m = Record(o);
  TransformStack s = Offset({1, 1}).Push(o);
  m.Stop();
  s.Pop();
}

void PopTransformTwice() {
  Ops o;
  TransformStack s = Offset({1, 1}).Push(o);
  s.Pop();
  s.Pop();
}

void StopOuterFirst() {
  Ops o;
  MacroOp a = Record(o);
  Record(o);
  a.Stop();
}

void RecordDuringPath() {
  Ops o;
  ops::BeginMulti(o.Internal);
  Record(o);
}

TEST(OpDeathTest, StopsOnMisuse) {
  EXPECT_DEATH(PopAcrossMacro(), "stack push and pop must not cross macro boundary");
  EXPECT_DEATH(PopTransformTwice(), "unbalanced operation");
  EXPECT_DEATH(StopOuterFirst(), "unbalanced operation");
  EXPECT_DEATH(RecordDuringPath(), "cannot mix multi ops with single ones");
}

}  // namespace
}  // namespace qelui::op
