/*
 * Checks the text of window actions and text directions, the axis and progression bits, the bytes
 * of the action and semantic ops, and the stop on an unknown semantic class.
 */
#include "qelui/io/system/system.h"

#include <gtest/gtest.h>

#include "qelui/internal/ops/testing/decode.h"
#include "qelui/io/semantic/semantic.h"

namespace qelui::system {
namespace {

TEST(Action, FormsText) {
  // Raise (bit 4) comes before any named bit and adds nothing, so Move starts the text.
  EXPECT_EQ((kActionRaise | kActionMove).String(), "ActionMove")
      << "unnamed bits add nothing first";
  EXPECT_EQ(Action{}.String(), "");
  EXPECT_EQ((kActionMinimize | kActionClose).String(), "ActionMinimize|ActionClose");
  EXPECT_EQ((kActionMinimize | kActionFullscreen).String(), "ActionMinimize|")
      << "an unnamed bit after a named one leaves a lone separator";
}

TEST(TextDirection, SplitsAxisAndProgression) {
  EXPECT_EQ(kRTL.String(), "RTL");
  EXPECT_EQ(kLTR.String(), "LTR");
  // 3 is vertical and toward the origin, but only exactly 2 reads "RTL".
  EXPECT_EQ(TextDirection{3}.String(), "LTR");
  EXPECT_EQ(kRTL.Progression(), TextProgression::kTowardOrigin);
  EXPECT_EQ(kRTL.Axis(), TextAxis::kHorizontal);
  EXPECT_EQ(TextDirection{1}.Axis(), TextAxis::kVertical);
}

TEST(ActionAndSemanticOps, EncodeTheirBytes) {
  op::Ops o;
  ActionInputOp{kActionMove}.Add(o);
  semantic::EnabledOp{false}.Add(o);
  semantic::SelectedOp{true}.Add(o);
  semantic::kSwitch.Add(o);
  semantic::LabelOp{"label"}.Add(o);
  semantic::DescriptionOp{"描述"}.Add(o);
  EXPECT_EQ(ops::testing::Bytes(o.Internal),
            (std::vector<uint8_t>{228, 128, 227, 0, 226, 1, 225, 5, 223, 224}));
  // Two references, label first and description second.
  ASSERT_EQ(o.Internal.refs().size(), 2u);
  EXPECT_EQ(*o.Internal.refs()[1].Get<std::string>(), "描述");
  EXPECT_EQ(semantic::kRadioButton.String(), "RadioButton");
}

TEST(SemanticDeathTest, RejectsUnknownClasses) {
  EXPECT_DEATH((void)semantic::ClassOp{6}.String(), "invalid ClassOp");
}

}  // namespace
}  // namespace qelui::system
