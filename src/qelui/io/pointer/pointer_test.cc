/*
 * Checks the text of pointer kinds, sources, priorities, cursors and buttons, button subsets and
 * scroll range union, the bytes of a cursor op inside a pass op, and the stops on unknown values
 * and a doubled pop.
 */
#include "qelui/io/pointer/pointer.h"

#include <gtest/gtest.h>

#include "qelui/internal/ops/testing/decode.h"

namespace qelui::pointer {
namespace {

TEST(Kind, FormsText) {
  EXPECT_EQ(kCancel.String(), "Cancel");
  EXPECT_EQ((kPress | kRelease).String(), "Press|Release");
  EXPECT_EQ((kCancel | kScroll).String(), "Cancel|Scroll");
  EXPECT_EQ(Kind{}.String(), "");
  EXPECT_EQ(kMouse.String(), "Mouse");
  EXPECT_EQ(kTouch.String(), "Touch");
  EXPECT_EQ(kShared.String(), "Shared");
  EXPECT_EQ(kGrabbed.String(), "Grabbed");
  EXPECT_EQ(kCursorDefault.String(), "Default");
  EXPECT_EQ(kCursorPointer.String(), "Pointer");
  EXPECT_EQ(kCursorNorthWestSouthEastResize.String(), "NorthWestSouthEastResize");
  EXPECT_EQ((kButtonPrimary | kButtonTertiary).String(), "ButtonPrimary|ButtonTertiary");
}

TEST(Buttons, ContainSubsets) {
  EXPECT_TRUE((kButtonPrimary | kButtonSecondary).Contain(kButtonPrimary));
  EXPECT_FALSE(kButtonPrimary.Contain(kButtonPrimary | kButtonSecondary));
  // Union takes the smaller minimum (-3) and the larger maximum (9).
  EXPECT_EQ((ScrollRange{-3, 5}).Union({0, 9}), (ScrollRange{-3, 9}));
}

TEST(PointerOps, EncodeCursorAndPass) {
  op::Ops o;
  PassStack p = PassOp{}.Push(o);
  kCursorText.Add(o);
  p.Pop();
  // One type byte each for the push and the pop, around the two-byte cursor op whose value 2 is
  // Text.
  EXPECT_EQ(ops::testing::Bytes(o.Internal), (std::vector<uint8_t>{211, 220, 2, 212}));
}

// Wrapped in a function so the death test can run the whole push, pop, pop sequence as one
// statement.
void PopPassTwice() {
  op::Ops o;
  PassStack p = PassOp{}.Push(o);
  p.Pop();
  p.Pop();
}

TEST(PointerDeathTest, RejectsUnknownValues) {
  // 256 is bit 8, the first above Scroll, and 26 is one past the last cursor.
  EXPECT_DEATH((void)Kind{256}.String(), "unknown Type");
  EXPECT_DEATH((void)Cursor{26}.String(), "unknown Type");
  EXPECT_DEATH((void)Source{2}.String(), "unknown source");
  EXPECT_DEATH((void)Priority{2}.String(), "unknown priority");
  EXPECT_DEATH(PopPassTwice(), "unbalanced operation");
}

}  // namespace
}  // namespace qelui::pointer
